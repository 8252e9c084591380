#!/usr/bin/env bash
# Runs capture against the test driver library in a temporary data directory; checks its images
# and that a failure gives a clear message and a non-zero status.
set -u
capture="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data/Logs"
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data"
export ZO_PLATFORM_IPC_DIR="$tmp/ipc"
export ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS=zoTestDriver
# Only the test driver's devices, so the choice of the first device is known (producerlink would also
# search GenTL devices on every network interface).
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=simcam,producerlink
export zoTestDriver_DEVICES="EX-TEST-1,FamE,ProdE,1;EX-TEST-2,FamE,ProdF,2"
status=0
check() { echo "FAILED: $*" >&2; status=1; }

"$capture" -n 3 -o "$tmp/out" > "$tmp/log" 2>&1 || check "capture -n 3 exited with $?"
cat "$tmp/log"
pngs=0
for file in "$tmp"/out/*.png; do
  [[ -f "$file" ]] || continue
  [[ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" == "211PNG" ]] || check "$file is not a PNG file"
  pngs=$((pngs + 1))
done
[[ "$pngs" == 3 ]] || check "expected 3 PNG files, found $pngs"
[[ "$(grep -c '^frame ' "$tmp/log")" == 3 ]] || check "expected one line per image"
grep -q 'opened device EX-TEST-1' "$tmp/log" || check "the first device was not opened"

"$capture" -n 1 --device EX-TEST-2 -o "$tmp/second" > "$tmp/log" 2>&1 || check "--device EX-TEST-2 failed"
grep -q 'opened device EX-TEST-2' "$tmp/log" || check "--device did not pick EX-TEST-2"

zoTestDriver_DEVICES="EX-TEST-1,FamE,ProdE,1;EX-TEST-3,FamE,VirtualDevice,3" \
  "$capture" -n 1 -o "$tmp/virtual" > "$tmp/log" 2>&1 || check "capture with a virtual device failed"
grep -q 'opened device EX-TEST-3' "$tmp/log" || check "the virtual device was not preferred"

if "$capture" -n 1 --device NO-SUCH -o "$tmp/none" > "$tmp/log" 2>&1; then check "an unknown device succeeded"; fi
grep -q "DMR_DEV_NOT_FOUND" "$tmp/log" || check "no error name for an unknown device"
if "$capture" -n 1 -f Mono8 -o "$tmp/none" > "$tmp/log" 2>&1; then check "a missing pixel format succeeded"; fi
grep -q "PixelFormat\|'Base'" "$tmp/log" || check "no message for the pixel format"
if "$capture" -n 0 > "$tmp/log" 2>&1; then check "-n 0 was accepted"; fi
exit "$status"
