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
# With ZO_TESTS_MUST_RUN set (CI sets it), a test program that was skipped fails the run: a skip for a
# missing environment already fails the program itself, and this catches the scripts' own skips.
run_tests() {
  local log
  log="$(mktemp)"
  local rc=0
  ctest "$@" 2>&1 | tee "$log" || rc=$?
  if [[ -n "${ZO_TESTS_MUST_RUN:-}" && "${ZO_TESTS_MUST_RUN}" != 0 ]] && grep -q '(Skipped)' "$log"; then
    echo "test.sh: ZO_TESTS_MUST_RUN is set and these tests were skipped:" >&2
    grep '(Skipped)' "$log" >&2
    rc=1
  fi
  rm -f "$log"
  return "$rc"
}
step "preset ci, tests" run_tests --preset ci "$@"

# Threaded parts again under ThreadSanitizer (tests labelled "threads").
step "preset tsan, build" bash -c 'cmake --preset tsan && cmake --build --preset tsan -j "$(nproc)"'
step "preset tsan, tests" run_tests --preset tsan "$@"
