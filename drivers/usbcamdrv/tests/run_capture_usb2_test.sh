#!/usr/bin/env bash
# zo-capture on a simulated USB2 camera of each sensor type at its default settings, and on each colour A1000 in
# each binning mode it offers: 20 of 20 images; and a camera item it does not understand is named once, with
# what is wrong, while the good one is used.
set -u
capture="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data/Logs"
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data" ZO_PLATFORM_IPC_DIR="$tmp/ipc" ZO_REGISTRY_ROOT="$tmp/registry"
export ZO_DEBUG_OUTPUT_FILE="$tmp/debug_output.txt" ZO_USB2DRV_BACKEND=sim
# USB2 cameras only: producerlink would search GigE Vision cameras on the network interfaces.
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=simcam,producerlink
unset ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS
status=0
check() { echo "FAILED: $*" >&2; status=1; }

for type in 0x10 0x28 0x2C 0x3C 0x5C 0x6C 0x7C 0x80 0xCC; do
  serial="U2T${type#0x}"
  ZO_USB2_SIM_CAMERAS="$serial:$type" "$capture" --device "$serial" -n 20 --no-save > "$tmp/$serial.log" 2>&1 ||
    check "$serial (type $type): exited with $?: $(tail -5 "$tmp/$serial.log")"
  grep -q "^summary: 20 of 20 image(s) complete, 0 incomplete or failed, 0 lost" "$tmp/$serial.log" ||
    check "$serial (type $type): $(grep -E '^summary|USB Error' "$tmp/$serial.log" | head -3)"
done

# The colour A1000s bin pixels of one colour: the window the driver asks for is two columns (rows) wider.
for type in 0x6D 0x7D 0xED 0xFD; do
  for binning in BinningH BinningHV; do
    serial="U2C${type#0x}"
    ZO_USB2_SIM_CAMERAS="$serial:$type" "$capture" --device "$serial" -n 20 --no-save \
      -s "Camera/BinningMode=$binning" > "$tmp/$serial-$binning.log" 2>&1 ||
      check "$serial (type $type, $binning): exited with $?: $(tail -5 "$tmp/$serial-$binning.log")"
    grep -q "^summary: 20 of 20 image(s) complete, 0 incomplete or failed, 0 lost" "$tmp/$serial-$binning.log" ||
      check "$serial (type $type, $binning): $(grep -E '^summary|USB Error' "$tmp/$serial-$binning.log" | head -3)"
  done
done

: > "$ZO_DEBUG_OUTPUT_FILE"
ZO_USB2_SIM_CAMERAS="U2BAD:0x3Q,U2GOOD" "$capture" --device U2GOOD -n 1 --no-save > "$tmp/bad.log" 2>&1 ||
  check "a bad item beside a good one: exited with $?"
text="usbcamdrv: the item 'U2BAD:0x3Q' of ZO_USB2_SIM_CAMERAS is not understood: TYPE \"0x3Q\" is not a number from 0 to 0xFFFF"
[[ "$(grep -cF -- "$text" "$tmp/bad.log")" == 1 ]] || check "the bad item is not named once on stderr: $(cat "$tmp/bad.log")"
[[ "$(grep -cF -- "$text" "$ZO_DEBUG_OUTPUT_FILE")" == 1 ]] || check "the bad item is not named once in the debug output"
exit $status
