#!/usr/bin/env bash
# zo-capture when the camera is not found, cause by cause (and when it goes away during a run): a simulator not started and a misspelt value
# of each variable that selects a simulated camera. Each gives its own message: the layer that reads the
# value says once, on stderr and in the debug output, that it is not understood and which values it
# accepts, and zo-capture names where it searched and what it found (exit status 2 for the serial).
# Runs in a network namespace of its own (producerlink searches GigE Vision cameras); skips without root.
set -u
capture="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
out="$(cd "$(dirname "$capture")" && pwd)"
support="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support" && pwd)"
source "$support/skip_missing.sh"
if [[ "${ZO_NO_CAMERA_NETNS:-}" != 1 ]]; then
  unshare --net --mount true 2> /dev/null || skip_missing "no network and mount namespaces (unshare --net --mount, needs root)"
  why="$(bash "$support/run_as_user.sh" --check 2>&1)" || skip_missing "$why"
  ZO_NO_CAMERA_NETNS=1 exec unshare --net -- bash "$0" "$@"
fi
ip link set lo up
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data/Logs"
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data" ZO_PLATFORM_IPC_DIR="$tmp/ipc" ZO_REGISTRY_ROOT="$tmp/registry"
export ZO_DEBUG_OUTPUT_FILE="$tmp/debug_output.txt" GENICAM_GENTL64_PATH="$out"
unset ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS ZO_USBK_BACKEND ZO_USB2DRV_BACKEND \
  ZO_PCIKMD_DEVICES ZO_KERNEL_MODULE_DIR
status=0
check() { echo "FAILED: $*" >&2; status=1; }
"$out/zo-pcikmd-install" -h > "$tmp/install.log" 2>&1 || check "zo-pcikmd-install -h exited with $?"
grep -q "^usage: zo-pcikmd-install \[-h\] \[--remove\] \[INF\]" "$tmp/install.log" || check "zo-pcikmd-install -h: no usage"
"$out/zo-pcikmd-install" --bogus > "$tmp/install.log" 2>&1
[[ $? == 2 ]] || check "zo-pcikmd-install --bogus did not exit with 2"
"$out/zo-pcikmd-install" > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; check "zo-pcikmd-install"; }

# run NAME SERIAL [VARIABLE=VALUE...]: zo-capture --device SERIAL in that environment; exit status 2 and
# the search named. The output is in $tmp/NAME.log.
run() {
  local name="$1" serial="$2"
  shift 2
  : > "$ZO_DEBUG_OUTPUT_FILE"
  (cd "$tmp" && env "$@" "$capture" --device "$serial" -n 1 --no-save) > "$tmp/$name.log" 2>&1
  local got=$?
  [[ "$got" == 2 ]] || check "$name: exited with $got, not 2: $(cat "$tmp/$name.log")"
  grep -q "^zo-capture: no device with the serial '$serial' was found: DMR_DEV_NOT_FOUND (-2100)$" "$tmp/$name.log" ||
    check "$name: no message for the serial"
  grep -q "^    producerlink, GigE Vision, USB3 Vision and PCIe cameras through GenTL producers: .*libproducerlink.so" \
    "$tmp/$name.log" || check "$name: producerlink is not named"
  grep -q "^      GenTL producer $out/camtransport.cti; interfaces: " "$tmp/$name.log" ||
    check "$name: camtransport.cti is not named"
  grep -q "^    usbcamdrv, USB2 cameras: .*libusbcamdrv.so; devices: none$" "$tmp/$name.log" ||
    check "$name: usbcamdrv is not named"
  grep -q "^  devices that can be opened: VD000001, VD000002$" "$tmp/$name.log" ||
    check "$name: the devices that can be opened are not named: $(grep 'opened:' "$tmp/$name.log")"
}
# once NAME TEXT: TEXT is on stderr and in the debug output exactly once.
once() {
  [[ "$(grep -cF -- "$2" "$tmp/$1.log")" == 1 ]] || check "$1: '$2' is not said once: $(cat "$tmp/$1.log")"
  [[ "$(grep -cF -- "$2" "$ZO_DEBUG_OUTPUT_FILE")" == 1 ]] || check "$1: '$2' is not in the debug output once"
}

run no-simulator GS000001
grep -q "not understood" "$tmp/no-simulator.log" && check "no-simulator: a value was said to be wrong"
grep -q "^      no GigE Vision camera answered the discovery on the interfaces [^ ]" "$tmp/no-simulator.log" ||
  check "no-simulator: the interfaces that discovery searched are not named: $(grep -A3 producerlink "$tmp/no-simulator.log")"

run usbk SIM0001 ZO_USBK_BACKEND=simm
once usbk "libusbK: ZO_USBK_BACKEND='simm' is not understood (accepted: sim, the simulated USB3 Vision camera; libusb, the USB bus; unset: libusb)"
grep -q "^  environment: .*ZO_USBK_BACKEND=simm" "$tmp/usbk.log" || check "usbk: the environment is not named"

run usb2drv U2SIM01 ZO_USB2DRV_BACKEND=Sim ZO_USB2_SIM_CAMERAS=U2SIM01
once usb2drv "usb2drv: ZO_USB2DRV_BACKEND='Sim' is not understood (accepted: sim, the simulated USB2 bus; libusb, the USB bus; unset: libusb)"

run pcikmd SV000000 ZO_PCIKMD_DEVICES=simulatedt
once pcikmd "pcikmd: 'simulatedt' of ZO_PCIKMD_DEVICES is not understood (accepted: simulated, simulated-t, simulated-b, each optionally followed by @unplug=N@replug=MS, or PCI locations such as 0000:03:00.0 separated by commas)"
grep -q "^      GenTL producer .*pcietransport.cti.*; interfaces: PCIe Interface$" "$tmp/pcikmd.log" ||
  check "pcikmd: pcietransport.cti is not named"

# The PCIe camera driver not installed, and a registry store the user cannot read: each is said.
run no-pcikmd SV000000 ZO_REGISTRY_ROOT="$tmp/empty-registry" ZO_PCIKMD_DEVICES=simulated-t
grep -q "^      the PCIe camera driver pcikmd is not installed in the registry store $tmp/empty-registry: zo-pcikmd-install installs it" \
  "$tmp/no-pcikmd.log" || check "no-pcikmd: the missing driver is not named: $(grep -A4 producerlink "$tmp/no-pcikmd.log")"
grep -q "pcikmd is not installed" "$tmp/no-simulator.log" && check "no-simulator: the installed driver is said to be missing"
mkdir -p "$tmp/user/data/Logs" "$tmp/locked-registry/system"
chmod 755 "$tmp" && chmod 700 "$tmp/locked-registry" && chown -R 65534:65534 "$tmp/user"
# The programs as the user sees them: the build tree may lie below a folder that user cannot enter.
(cd "$tmp/user" && env HOME="$tmp/user" ZOORVANT_DUZUDAV_DATA_DIR="$tmp/user/data" ZO_PLATFORM_IPC_DIR="$tmp/user/ipc" \
   ZO_REGISTRY_ROOT="$tmp/locked-registry" ZO_DEBUG_OUTPUT_FILE="$tmp/user/debug.txt" ZO_PCIKMD_DEVICES=simulated-t \
   GENICAM_GENTL64_PATH="$tmp/kit" bash "$support/run_as_user.sh" "$out" "$tmp/kit" \
   "$tmp/kit/$(basename "$capture")" --device SV000000 -n 1 --no-save) > "$tmp/locked.log" 2>&1
grep -q "^      the registry store folder $tmp/locked-registry could not be read (Permission denied), so the PCIe camera driver pcikmd cannot start$" \
  "$tmp/locked.log" || check "locked: the unreadable registry store is not named: $(grep -A4 producerlink "$tmp/locked.log")"

# A producer file that does not load is named with the reason.
mkdir -p "$tmp/producers"
echo "not a library" > "$tmp/producers/broken.cti"
run broken-producer GS000001 GENICAM_GENTL64_PATH="$out:$tmp/producers"
grep -q "^      GenTL producer that could not be loaded: $tmp/producers/broken.cti: " "$tmp/broken-producer.log" ||
  check "broken-producer: the producer that failed to load is not named: $(grep -i producer "$tmp/broken-producer.log")"

# A camera that goes away after images arrived: the run ends with the summary, the reason and status 0;
# the requests that came back "Device access lost" have their lines and their count.
"$out/zo-gev-sim" > "$tmp/gev-sim.log" 2>&1 &
sim=$!
sleep 1
(cd "$tmp" && "$capture" --device GS000001 -n 0 --no-save) > "$tmp/gone.log" 2>&1 &
capture_pid=$!
for _ in $(seq 100); do grep -q '^frame ' "$tmp/gone.log" && break; sleep 0.1; done
kill "$sim"
wait "$sim"
wait "$capture_pid"
got=$?
[[ "$got" == 0 ]] || check "a camera that went away after images exited with $got: $(tail -5 "$tmp/gone.log")"
summary="$(sed -En 's/^summary: ([1-9][0-9]*) of ([0-9]+) image\(s\) complete, ([0-9]+) incomplete or failed, 0 lost; none saved.*/\1 \2 \3/p' "$tmp/gone.log")"
read -r complete finished failed <<< "$summary"
lost="$(grep -c '^frame .* result 5 rrDeviceAccessLost: ' "$tmp/gone.log")"
[[ -n "$summary" && "$((complete + failed))" == "$finished" && "$failed" == "$lost" ]] ||
  check "no summary after the camera went away, or one that leaves out the $lost requests lost: $(tail -5 "$tmp/gone.log")"
if [[ "$lost" != 0 ]]; then
  grep -q "^removal: the device went away 1 time(s); $lost request(s) came back \"Device access lost\", 0 never came back and were taken back$" \
    "$tmp/gone.log" || check "the summary does not count the requests lost at the removal: $(tail -5 "$tmp/gone.log")"
fi
# After 5 s without an image: a device-list update shows the camera absent, or not yet.
gone="the device went away \(its State is Absent\)|no image arrived within 5 s \(DEV_WAIT_FOR_REQUEST_FAILED, -2119\); the device's State is [A-Za-z]+"
grep -Eq "^zo-capture: ($gone)$" "$tmp/gone.log" || check "the end of the images is not reported"
grep -Eq "^ended early: ($gone)$" "$tmp/gone.log" || check "the summary does not say why the run ended"

# A USB3 Vision camera unplugged during a run and plugged in again: the removal is named, and the run
# goes on with its requests queued anew once the camera is back.
(cd "$tmp" && ZO_USBK_BACKEND=sim ZO_USBK_SIM_DEVICES=SIM0001@unplug=30@replug=1500 \
   "$capture" --device SIM0001 -n 60 --no-save) > "$tmp/replug.log" 2>&1
got=$?
[[ "$got" == 0 ]] || check "replug: exited with $got: $(grep -v '^frame' "$tmp/replug.log")"
grep -q "^zo-capture: the device went away (its State is Absent); waiting up to 10 s for it to come back$" "$tmp/replug.log" ||
  check "replug: the removal is not named: $(grep -v '^frame' "$tmp/replug.log")"
grep -q "^zo-capture: the device is back: its requests are queued again$" "$tmp/replug.log" ||
  check "replug: the return is not named"
# (The transfers the unplug cut off come back failed, one or a few.)
grep -Eq "^summary: (5[0-9]|60) of 60 image\(s\) complete, ([0-9]|10) incomplete or failed, 0 lost" "$tmp/replug.log" ||
  check "replug: the run did not go on after the camera came back: $(grep '^summary' "$tmp/replug.log")"

# RegisterErrorEvent=Yes: a GigE Vision camera that stops answering gives every queued request back as
# "Device access lost" to a program that only waits for them, without a device-list update.
if [[ $# -ge 2 ]]; then
  "$out/zo-gev-sim" > "$tmp/gev-sim-event.log" 2>&1 &
  sim=$!
  sleep 1
  (cd "$tmp" && "$2" GS000001) > "$tmp/event.log" 2>&1 &
  client=$!
  for _ in $(seq 100); do grep -q '^ready$' "$tmp/event.log" && break; sleep 0.1; done
  kill "$sim"
  wait "$sim"
  wait "$client"
  grep -q "^returned 8, lost 8, state 0$" "$tmp/event.log" ||
    check "error event: the queued requests did not all come back as Device access lost: $(cat "$tmp/event.log")"
fi

# The accepted values give no such message.
(cd "$tmp" && ZO_USBK_BACKEND=libusb ZO_USB2DRV_BACKEND=libusb "$capture" -n 1 --no-save) > "$tmp/accepted.log" 2>&1 ||
  check "capture with the accepted values failed: $(cat "$tmp/accepted.log")"
! grep -q "not understood" "$tmp/accepted.log" || check "an accepted value was said to be wrong"
exit "$status"
