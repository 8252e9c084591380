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

# A serial that is not there is a wrong value (2); the message says what was searched and what is there.
"$capture" -n 1 --device NO-SUCH -o "$tmp/none" > "$tmp/log" 2>&1
got=$?
[[ "$got" == 2 ]] || check "an unknown device exited with $got, not 2"
grep -q "zo-capture: no device with the serial 'NO-SUCH' was found: DMR_DEV_NOT_FOUND (-2100)" "$tmp/log" ||
  check "no error name for an unknown device"
grep -q "zoTestDriver.*devices: EX-TEST-1, EX-TEST-2" "$tmp/log" || check "the search does not name the library and its devices"
grep -q "devices that can be opened: EX-TEST-1, EX-TEST-2" "$tmp/log" || check "the devices that can be opened are not named"
grep -q "environment: .*zoTestDriver_DEVICES\|environment: .*ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS=zoTestDriver" "$tmp/log" ||
  check "the kit's environment variables are not named"
# A serial in the wrong case names the one that is there.
"$capture" -n 1 --device ex-test-2 -o "$tmp/none" > "$tmp/log" 2>&1
got=$?
[[ "$got" == 2 ]] || check "a serial in the wrong case exited with $got, not 2"
grep -q "zo-capture: no device with the serial 'ex-test-2' was found: DMR_DEV_NOT_FOUND (-2100); serials are compared case by case: EX-TEST-2 is there (--device EX-TEST-2)" "$tmp/log" ||
  check "a serial in the wrong case does not name the one that is there: $(grep 'no device' "$tmp/log")"
if "$capture" -n 1 -f Mono8 -o "$tmp/none" > "$tmp/log" 2>&1; then check "a missing pixel format succeeded"; fi
grep -q "PixelFormat\|'Base'" "$tmp/log" || check "no message for the pixel format"

# Without -o each run saves into a folder of its own in the current directory.
mkdir -p "$tmp/cwd"
(cd "$tmp/cwd" && "$capture" -n 2 > "$tmp/log" 2>&1 && "$capture" -n 1 >> "$tmp/log" 2>&1) || check "capture without -o failed"
folders=("$tmp"/cwd/capture-*)
[[ "${#folders[@]}" == 2 && -f "${folders[0]}/image_000000.png" && -f "${folders[1]}/image_000000.png" ]] ||
  check "two runs without -o did not make two folders: ${folders[*]}"
[[ -z "$(find "$tmp/cwd" -maxdepth 1 -name '*.png')" ]] || check "PNG files were saved in the current directory"

# --save-every N saves every N-th complete image, --no-save none; both count them all, with the rate.
"$capture" -n 6 --save-every 3 -o "$tmp/every" > "$tmp/log" 2>&1 || check "--save-every 3 failed"
[[ "$(ls "$tmp/every" | tr '\n' ' ')" == "image_000000.png image_000003.png " ]] ||
  check "--save-every 3 saved $(ls "$tmp/every" | tr '\n' ' ')"
grep -q "^summary: 6 of 6 image(s) complete, 0 incomplete or failed, 0 lost; 2 saved in $tmp/every$" "$tmp/log" ||
  check "no summary for --save-every"
grep -Eq "^rate: [0-9.]+ frames/s by the device's time stamps, [0-9.]+ frames/s by the host clock" "$tmp/log" ||
  check "no rate line"
(cd "$tmp/cwd" && "$capture" -n 3 --no-save > "$tmp/log" 2>&1) || check "--no-save failed"
[[ "$(ls "$tmp/cwd" | wc -l)" == 2 ]] || check "--no-save made a folder"
grep -q "^summary: 3 of 3 image(s) complete, .*; none saved (--no-save)$" "$tmp/log" || check "no summary for --no-save"

# -n 0 acquires until Ctrl+C, which ends the run with the summary, also when stdout is a file.
"$capture" -n 0 --no-save > "$tmp/log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^frame ' "$tmp/log" && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
got=$?
[[ "$got" == 0 ]] || check "Ctrl+C after images exited with $got"
grep -q "stopped by Ctrl+C" "$tmp/log" || check "Ctrl+C is not reported"
grep -Eq "^summary: ([0-9]+) of \1 image\(s\) complete" "$tmp/log" || check "no summary after Ctrl+C: $(tail -3 "$tmp/log")"

# -o into the folder of an earlier run keeps its images: the second run numbers on after them and says so.
"$capture" -n 3 -o "$tmp/again" > "$tmp/log" 2>&1 || check "the first run into $tmp/again failed"
"$capture" -n 2 -o "$tmp/again" > "$tmp/log" 2>&1 || check "the second run into $tmp/again failed"
[[ "$(ls "$tmp/again" | tr '\n' ' ')" == "image_000000.png image_000001.png image_000002.png image_000003.png image_000004.png " ]] ||
  check "two runs into one folder left $(ls "$tmp/again" | tr '\n' ' ')"
grep -q "^$tmp/again holds images of an earlier run (up to image_000002.png): they are kept, and this run's images are numbered on from image_000003.png$" "$tmp/log" ||
  check "the second run does not say that it numbers on: $(head -3 "$tmp/log")"

# Two runs into one folder at the same time, and one half a second behind the other: neither replaces an
# image of the other, both say what they saved, and every image is there once (the virtual devices).
for delay in 0 0.5; do
  rm -rf "$tmp/shared"
  ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS= ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink \
    "$capture" --device VD000001 -n 50 -o "$tmp/shared" > "$tmp/first.log" 2>&1 &
  first=$!
  sleep "$delay"
  ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS= ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink \
    "$capture" --device VD000002 -n 50 -o "$tmp/shared" -f RGB888Packed > "$tmp/second.log" 2>&1
  second=$?
  wait "$first"
  [[ "$?" == 0 && "$second" == 0 ]] || check "two runs into one folder ($delay s apart) failed: $(tail -3 "$tmp/first.log" "$tmp/second.log")"
  for log in "$tmp/first.log" "$tmp/second.log"; do
    grep -q "^summary: 50 of 50 image(s) complete, 0 incomplete or failed, 0 lost; 50 saved in $tmp/shared$" "$log" ||
      check "a run into the shared folder ($delay s apart) does not say it saved 50: $(grep '^summary' "$log")"
  done
  files="$(ls -A "$tmp/shared")"
  [[ "$(grep -c '^image_[0-9]\{6\}\.png$' <<< "$files")" == 100 && "$(wc -l <<< "$files")" == 100 ]] ||
    check "two runs into one folder ($delay s apart) left $(wc -l <<< "$files") files: $(tr '\n' ' ' <<< "$files")"
  # Each file is the one its run's line names: the mono images of the first run, the colour ones of the second.
  named="$(sed -n 's/^frame .* -> \(.*\.png\)$/\1/p' "$tmp/first.log" "$tmp/second.log" | sort -u | wc -l)"
  [[ "$named" == 100 ]] || check "the two runs named $named distinct files, not 100"
  for run in "first Mono8 0" "second RGB888Packed 2"; do
    read -r name format colourType <<< "$run"
    for file in $(sed -n "s/^frame .*, $format, .* -> \(.*\.png\)\$/\1/p" "$tmp/$name.log"); do
      [[ "$(od -An -tu1 -j25 -N1 "$file" | tr -d ' ')" == "$colourType" ]] ||
        check "$file, saved by the $name run, is not its $format image"
    done
  done
done

# -q above the driver's request count raises its RequestCount (the virtual device starts with 4).
ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS= ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink \
  "$capture" --device VD000001 -n 20 -q 16 --no-save > "$tmp/log" 2>&1 || check "-q 16 failed: $(cat "$tmp/log")"
grep -q "^request count: RequestCount raised from [0-9]* to 16 for -q 16$" "$tmp/log" ||
  check "-q 16 did not raise RequestCount: $(grep -v '^frame' "$tmp/log")"
grep -q "^queued: 16 request(s)$" "$tmp/log" || check "-q 16 did not queue 16 requests: $(grep -v '^frame' "$tmp/log")"
grep -q "could be queued" "$tmp/log" && check "-q 16 could not queue them all: $(grep -v '^frame' "$tmp/log")"
exit "$status"
