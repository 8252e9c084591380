#!/usr/bin/env bash
# Runs capture_cpp against the virtual device in a temporary data directory; checks the images it
# reports, that the destination format and the mirror mode change them, and that failures give a
# clear message and a non-zero status.
set -u
capture="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data/Logs"
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data"
export ZO_PLATFORM_IPC_DIR="$tmp/ipc"
unset ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS
# GenTL devices are searched on every network interface: only tests in a namespace of their own load producerlink.
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink
status=0
check() { echo "FAILED: $*" >&2; status=1; }
ramp="-s Camera/TestMode=HorizontalMonoRamp"

"$capture" > "$tmp/log" 2>&1 || check "capture_cpp exited with $?"
cat "$tmp/log"
grep -q '^2 device(s):' "$tmp/log" || check "the two virtual devices were not listed"
grep -q 'opened device VD000001' "$tmp/log" || check "the virtual device was not opened"
grep -q 'closed device VD000001' "$tmp/log" || check "the device was not closed"
[[ "$(grep -c '^frame .*: 640x480, Mono8, .* time stamp' "$tmp/log")" == 10 ]] || check "expected ten Mono8 frames"
frames="$(sed -n 's/^frame \([0-9]*\):.*/\1/p' "$tmp/log" | tr '\n' ' ')"
[[ "$frames" =~ ^([0-9]+\ ){10}$ ]] || check "frame numbers missing: $frames"
sort -n -c <(sed -n 's/^frame \([0-9]*\):.*/\1/p' "$tmp/log") 2>/dev/null || check "frame numbers not ascending"

"$capture" -n 2 $ramp --device VD000002 > "$tmp/plain" 2>&1 || check "the plain ramp run failed"
grep -q 'opened device VD000002' "$tmp/plain" || check "--device did not pick VD000002"
"$capture" -n 2 $ramp -m LeftRight --device VD000002 > "$tmp/mirror" 2>&1 || check "the mirrored run failed"
plain="$(sed -n 's/.*first line \([0-9]*\) \.\. \([0-9]*\)$/\1 \2/p' "$tmp/plain" | head -1)"
mirror="$(sed -n 's/.*first line \([0-9]*\) \.\. \([0-9]*\)$/\2 \1/p' "$tmp/mirror" | head -1)"
[[ -n "$plain" && "$plain" == "$mirror" && "${plain% *}" != "${plain#* }" ]] ||
  check "mirroring did not swap the line ends ('$plain' and swapped '$mirror')"

"$capture" -n 1 -f RGB888Packed > "$tmp/rgb" 2>&1 || check "the RGB888Packed run failed"
grep -q '^frame .*: 640x480, RGB888Packed, 921600 bytes' "$tmp/rgb" || check "the destination format did not arrive"

if "$capture" -n 1 --device NO-SUCH > "$tmp/log" 2>&1; then check "an unknown device succeeded"; fi
grep -q "DMR_DEV_NOT_FOUND" "$tmp/log" || check "no error name for an unknown device"
"$capture" -n 1 -f NoSuchFormat > "$tmp/log" 2>&1
[[ $? == 2 ]] || check "an unknown pixel format did not exit with 2"
grep -q "zo-capture-cpp: 'NoSuchFormat' is not a valid value of -f; valid values: .*Mono8" "$tmp/log" ||
  check "no list of the valid pixel formats: $(cat "$tmp/log")"
if "$capture" -n 1 -s Camera/NoSuchProperty=1 > "$tmp/log" 2>&1; then check "an unknown property succeeded"; fi
grep -q "has no property 'Camera/NoSuchProperty'" "$tmp/log" || check "no message for an unknown property"
if "$capture" -n 0 > "$tmp/log" 2>&1; then check "-n 0 was accepted"; fi

# Ctrl+C ends the run as zo-capture's does: the summary, the device closed, status 0 after complete images.
"$capture" -n 100000 > "$tmp/log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^frame ' "$tmp/log" && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
got=$?
[[ "$got" == 0 ]] || check "Ctrl+C after images exited with $got: $(tail -3 "$tmp/log")"
grep -q "^zo-capture-cpp: stopped by Ctrl+C after [0-9]* image(s)$" "$tmp/log" || check "Ctrl+C is not reported"
grep -q '^closed device VD000001$' "$tmp/log" || check "the device was not closed after Ctrl+C"
grep -Eq '^acquired [1-9][0-9]* of 100000 image\(s\) complete$' "$tmp/log" || check "no summary after Ctrl+C: $(tail -3 "$tmp/log")"
exit "$status"
