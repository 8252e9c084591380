#!/usr/bin/env bash
# Runs dshow_capture against the virtual device in a temporary data directory; checks the frames it
# reports and that an unknown device gives a clear message and a non-zero status.
set -u
capture="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data/Logs"
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data"
export ZO_PLATFORM_IPC_DIR="$tmp/ipc"
export ZO_REGISTRY_ROOT="$tmp/registry"
unset ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS
# GenTL devices are searched on every network interface: only tests in a namespace of their own load producerlink.
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink
status=0
check() { echo "FAILED: $*" >&2; status=1; }

"$capture" -n 3 > "$tmp/log" 2>&1 || check "dshow_capture -n 3 exited with $?"
cat "$tmp/log"
[[ "$(grep -c '^frame .* RGB24, ' "$tmp/log")" == 3 ]] || check "expected three RGB24 frames"
grep -q '^frame 0: .* start 0 ' "$tmp/log" || check "the first frame does not start at 0"

"$capture" -n 2 -f RGB8 > "$tmp/log" 2>&1 || check "-f RGB8 exited with $?"
[[ "$(grep -c '^frame .* RGB8, ' "$tmp/log")" == 2 ]] || check "expected two RGB8 frames"

if "$capture" -n 1 --device NO-SUCH-1 > "$tmp/log" 2>&1; then check "an unknown device succeeded"; fi
grep -q "opening device 'NO-SUCH-1' failed" "$tmp/log" || check "no clear message for an unknown device"
if "$capture" -x > /dev/null 2>&1; then check "a bad option succeeded"; fi
exit $status
