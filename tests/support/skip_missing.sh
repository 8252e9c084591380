# Sourced by test scripts. skip_missing TEXT ends the script for a missing environment as ctest's
# skip (77), or as a failure (1) when ZO_TESTS_MUST_RUN is set, as ZO_SKIP_MISSING() does in a test
# program.
skip_missing() {
  echo "missing environment: $*" >&2
  if [[ -n "${ZO_TESTS_MUST_RUN:-}" && "${ZO_TESTS_MUST_RUN}" != 0 ]]; then
    echo "ZO_TESTS_MUST_RUN is set: a skipped test fails" >&2
    exit 1
  fi
  exit 77
}
