#!/usr/bin/env bash
# The C and C++ lines changed since a commit follow .clang-format; the tree as a whole keeps its
# hand-laid tables. The commit is the argument, else the one in .ci/format-base (moved on now and
# then). To format what differs: git clang-format BASE
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
base="${1:-$(cat .ci/format-base)}"
if ! git cat-file -e "${base}^{commit}" 2>/dev/null; then
  echo "check-format: $base is not a commit of this clone (a shallow clone lacks it)" >&2
  exit 1
fi
out="$(git clang-format --diff --extensions c,cc,cpp,cxx,h,hpp "$base" HEAD 2>&1)" || true
case "$out" in
  "" | *"did not modify any files"* | *"no modified files to format"*)
    echo "check-format: the lines changed since ${base:0:8} follow .clang-format"
    exit 0 ;;
esac
printf '%s\n' "$out"
echo "check-format: the lines above, changed since ${base:0:8}, differ from .clang-format;" \
  "run: git clang-format $base" >&2
exit 1
