#!/usr/bin/env bash
# Set-up, build and every test, in the sanitizer build: the README's test command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
step() {
  local title="$1" start=$SECONDS
  shift
  "$@"
  echo "=== test.sh: $title: $((SECONDS - start)) s"
}
step "set-up" bash scripts/setup.sh
step "preset ci, build" bash -c 'cmake --preset ci && cmake --build --preset ci -j "$(nproc)"'
step "preset ci, tests" ctest --preset ci "$@"

# Threaded parts again under ThreadSanitizer (tests labelled "threads").
step "preset tsan, build" bash -c 'cmake --preset tsan && cmake --build --preset tsan -j "$(nproc)"'
step "preset tsan, tests" ctest --preset tsan "$@"
