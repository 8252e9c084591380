#!/usr/bin/env bash
# zo-gev-sim as a user starts it, each personality against aravis' tools: its description validates against the
# GenApi 1.1 schema that arv-test bundles, arv-camera-test sets exposure and gain and streams, the packet size is
# negotiated by test packets, arv-tool with the access check writes the stream channel's features, and no register
# the description calls read-only takes a write (nor does a writable one refuse its own value). The plain camera's
# DeviceUptime counts seconds and its chunk-mode blocks carry the camera clock's time stamps (zo-capture's rate).
# Runs in a network namespace of its own; skips without root or without the tools.
# usage: run_gev_sim_peers_test.sh ZO_GEV_SIM ZO_CAPTURE
set -u
sim="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
capture="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tests/support/skip_missing.sh"
if [[ "${ZO_GEV_SIM_PEERS_NETNS:-}" != 1 ]]; then
  unshare --net true 2> /dev/null || skip_missing "no network namespace (unshare --net, needs root)"
  ZO_GEV_SIM_PEERS_NETNS=1 exec unshare --net -- bash "$0" "$@"
fi
for tool in arv-test-0.8 arv-camera-test-0.8 arv-tool-0.8 gresource xmllint python3; do
  command -v "$tool" > /dev/null || skip_missing "$tool is not installed (aravis-tools, libaravis-dev, libxml2-utils)"
done
ip link set lo up
tmp="$(mktemp -d)"
trap 'kill "$pid" 2> /dev/null; rm -rf "$tmp"' EXIT
pid=
status=0
check() { echo "FAILED: $personality: $*" >&2; status=1; }
tool() { timeout 60 arv-tool-0.8 -a 127.0.0.1 "$@" 2>&1; }
# The value arv-tool reads for a feature or R[address].
value() { tool control "$1" | sed -n 's/^[^=]* = \([^ ]*\).*/\1/p'; }

# arv-test 0.8 looks the 1.1 schema up under the 1.0 schema's name, so its own schema test fails every 1.1
# description; the schema is taken from its bundle and applied the way it applies it (libxml2).
gresource extract "$(command -v arv-test-0.8)" /org/aravis/GenApiSchema_Version_1_1.xsd > "$tmp/genapi.xsd" ||
  { echo "FAILED: arv-test-0.8 bundles no GenApi 1.1 schema" >&2; exit 1; }

start() {
  "$sim" --personality "$personality" > "$tmp/sim.log" 2>&1 &
  pid=$!
  for _ in $(seq 50); do [[ -n "$(value DeviceVendorName)" ]] && return; sleep 0.1; done
  check "zo-gev-sim does not answer: $(cat "$tmp/sim.log")"
}
stop() {
  kill "$pid"
  wait "$pid"
  pid=
}

for personality in plain torvik torvik-s torvik-x; do
  start
  tool genicam > "$tmp/$personality.xml"
  xmllint --noout --schema "$tmp/genapi.xsd" "$tmp/$personality.xml" > "$tmp/schema.log" 2>&1 ||
    check "the description does not validate: $(head -5 "$tmp/schema.log")"
  timeout 60 arv-test-0.8 -t Genicam > "$tmp/arv-test.log" 2>&1
  grep -q "^Genicam:Load *SUCCESS" "$tmp/arv-test.log" || check "arv-test does not load it: $(cat "$tmp/arv-test.log")"

  timeout 60 arv-camera-test-0.8 -e 5000 -g 3 --duration=2 > "$tmp/camera.log" 2>&1 ||
    check "arv-camera-test -e 5000 -g 3 exited with $?: $(tail -3 "$tmp/camera.log")"
  grep -q "^exposure *= 5000 µs" "$tmp/camera.log" || check "no exposure of 5000 µs: $(head -12 "$tmp/camera.log")"
  grep -q "^gain *= 3 dB" "$tmp/camera.log" || check "no gain of 3 dB"
  grep -Eq "^n_completed_buffers *= [1-9]" "$tmp/camera.log" || check "no image completed: $(grep '^n_' "$tmp/camera.log")"
  grep -q "^n_failures *= 0" "$tmp/camera.log" || check "failed images: $(grep '^n_failures' "$tmp/camera.log")"
  [[ "$(value ExposureTime)" == 5000 && "$(value Gain)" == 3 ]] ||
    check "the camera holds ExposureTime $(value ExposureTime) and Gain $(value Gain), not 5000 and 3"

  # Test packets find the largest packet the path carries: loopback carries the camera's largest, 9000 bytes.
  timeout 60 arv-camera-test-0.8 -j always --duration=1 > "$tmp/packets.log" 2>&1
  grep -q "^gv packet size *= 9000 bytes" "$tmp/packets.log" ||
    check "the packet size was not negotiated: $(grep 'packet size' "$tmp/packets.log")"

  writes="GevSCPSPacketSize=1400"
  [[ "$personality" != plain ]] && writes="GevSCPHostPort=40000 GevSCPSPacketSize=1400 GevSCPD=100 GevSCDA=2130706433"
  # shellcheck disable=SC2086 # a list of features
  out="$(tool --access-check=enable control $writes)"
  grep -qi "error" <<< "$out" && check "arv-tool with the access check refused: $out"
  for write in $writes; do
    [[ "$(value "${write%=*}")" == "${write#*=}" ]] || check "${write%=*} reads $(value "${write%=*}") after ${write}"
  done

  # Every register of the camera's port: a read-only one refuses a write, a writable one takes back its own value
  # (unless its feature is locked, as UserSetSave while the factory set is selected).
  python3 "$here/description_registers.py" "$tmp/$personality.xml" > "$tmp/registers.txt" ||
    check "the description's registers could not be listed"
  while read -r access address name; do
    case "$access" in
      RO)
        out="$(tool control "R[$address]=0x5a5a5a5a")"
        grep -q "write error" <<< "$out" || check "$name ($address) is read-only but takes a write: $out"
        ;;
      RW)
        word="$(value "R[$address]")"
        out="$(tool control "R[$address]=$word")"
        grep -q "error" <<< "$out" && check "$name ($address) is writable but refuses its own value $word: $out"
        ;;
    esac
  done < "$tmp/registers.txt"
  [[ -s "$tmp/registers.txt" ]] || check "no registers listed"

  if [[ "$personality" == plain ]]; then
    first="$(value DeviceUptime)"
    sleep 2
    second="$(value DeviceUptime)"
    (( second - first >= 2 && second - first <= 3 )) || check "DeviceUptime read $first and 2 s later $second"

    # Chunk mode: the rate by the leaders' time stamps agrees with the host's clock.
    mkdir -p "$tmp/capture/Logs"
    (cd "$tmp/capture" && env -u ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS -u ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS \
       ZOORVANT_DUZUDAV_DATA_DIR="$tmp/capture" ZO_PLATFORM_IPC_DIR="$tmp/ipc" ZO_REGISTRY_ROOT="$tmp/registry" \
       ZO_DEBUG_OUTPUT_FILE="$tmp/debug_output.txt" GENICAM_GENTL64_PATH="$(dirname "$capture")" \
       "$capture" --device GS000001 -n 40 --no-save -s Camera/GenICam/ChunkDataControl/ChunkModeActive=1) \
      > "$tmp/capture.log" 2>&1 || check "zo-capture exited with $?: $(tail -5 "$tmp/capture.log")"
    rates="$(sed -n 's/^rate: \([0-9.]*\) frames\/s by the device.s time stamps, \([0-9.]*\) frames\/s by the host clock.*/\1 \2/p' "$tmp/capture.log")"
    read -r device host <<< "$rates"
    python3 -c "import sys; d, h = map(float, sys.argv[1:3]); sys.exit(0 if abs(d - h) <= 0.2 * h else 1)" \
      "${device:-none}" "${host:-none}" 2> /dev/null ||
      check "the device's time stamps give another rate than the host clock: $(grep '^rate' "$tmp/capture.log")"
    [[ "$(value ChunkModeActive)" == true ]] || check "zo-capture did not switch chunk mode on"
  fi
  stop
done
exit "$status"
