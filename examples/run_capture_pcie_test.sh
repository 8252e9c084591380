#!/usr/bin/env bash
# zo-capture against the simulated PCIe camera of each variant, selected the way a user selects it:
# pcikmd installed in a temporary registry store, ZO_PCIKMD_DEVICES in the program's environment,
# pcietransport.cti found beside the kit's libraries (no search path). The camera comes with the firmware the core carries
# (no override) and a colour sensor, which offers Bayer and RGB formats only. 1,000 images each of the
# camera's BayerRG8 taken as it comes (destination Raw: 8 bits a pixel, shown as Mono8) and of its RGB8
# (as RGB888Packed): one line per image with block ids counting up, the summary, and the simulator's
# pixels in saved PNG files. Then a camera pulled out while 1,000 images stream and put back.
set -u
capture="$1"
out="$(cd "$(dirname "$capture")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data/Logs"
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data"
export ZO_PLATFORM_IPC_DIR="$tmp/ipc"
export ZO_REGISTRY_ROOT="$tmp/registry"
export ZO_DEBUG_OUTPUT_FILE="$tmp/debug_output.txt"
unset GENICAM_GENTL64_PATH
# The camera core's messages go to the kit's log, here the debug output file, never to the program's output.
cat > "$tmp/data/Logs/zoDebugFlags.zod" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<DebugWriterList>
  <DebugWriter name="camcore" flags="111110" outputmask="10"/>
</DebugWriterList>
XML
unset VIVEDEVA_OVERRIDE_FWVER_CHECK
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=simcam,usbcamdrv
unset ZO_KERNEL_MODULE_DIR
status=0
check() { echo "FAILED: $*" >&2; status=1; }

"$out/zo-pcikmd-install" > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; echo "FAILED: zo-pcikmd-install" >&2; exit 1; }
geometry="-s Camera/GenICam/ImageFormatControl/Width=256 -s Camera/GenICam/ImageFormatControl/Height=256"
for variant in simulated-t simulated-b; do
 for run in BayerRG8:Raw:Mono8 RGB8:RGB888Packed:RGB888Packed; do
  IFS=: read -r camera destination format <<< "$run"
  run="$variant-$camera"
  # shellcheck disable=SC2086
  ZO_PCIKMD_DEVICES="$variant" "$capture" --device SV000000 -n 1000 -q 4 -o "$tmp/$run" $geometry \
    -s "Camera/GenICam/ImageFormatControl/PixelFormat=$camera" -f "$destination" > "$tmp/$run.log" 2>&1 ||
    check "$run: capture exited with $?"
  grep -q 'opened device SV000000' "$tmp/$run.log" || { tail -20 "$tmp/$run.log"; check "$run: SV000000 was not opened"; }
  ! grep -q "Cannot access the camera's FLASH" "$tmp/$run.log" || check "$run: the camera's flash was not found"
  grep -q "The camera's firmware is the same as the version being used here" "$tmp/debug_output.txt" ||
    check "$run: the camera's firmware is not the core's"
  ! grep -q "last updated using FW version" "$tmp/$run.log" || check "$run: the camera core printed to the program's output"
  ! grep -q "incorrect checksum" "$tmp/debug_output.txt" || check "$run: the flash image does not match the core's"
  grep -q '^summary: 1000 of 1000 image(s) complete, 0 incomplete or failed' "$tmp/$run.log" ||
    check "$run: $(grep '^summary' "$tmp/$run.log")"
  # Block ids count up (a free-running camera may drop a frame while no buffer is armed); every line is a
  # complete image of the format.
  python3 - "$tmp/$run.log" "$tmp/$run" "$format" <<'PY' || check "$run: images"
import re, struct, sys, zlib
log, folder, expected = sys.argv[1], sys.argv[2], sys.argv[3]
channels = 1 if expected == "Mono8" else 3
lines = [l for l in open(log) if l.startswith("frame ")]
blocks = []
for l in lines:
    m = re.match(r"frame (\d+): (\d+)x(\d+), (\d+) bytes, (\S+), block (\d+),", l)
    if not m or m.group(5) != expected or int(m.group(4)) != int(m.group(2)) * int(m.group(3)) * channels:
        sys.exit("not a complete %s image: %s" % (expected, l.strip()))
    blocks.append(int(m.group(6)))
if len(blocks) != 1000 or any(b <= a for a, b in zip(blocks, blocks[1:])):
    sys.exit("block ids out of order or missing")
# The bytes of a PNG file: 8-bit grey or RGB, no interlace; filters undone row by row.
def pixels(path):
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != (0 if channels == 1 else 2):
                sys.exit(path + ": not 8-bit " + expected)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    stride, bpp = width * channels, channels
    raw, rows, prev = zlib.decompress(idat), [], bytearray(stride)
    for y in range(height):
        f, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][f]
            row[x] = (row[x] + pred) & 0xFF
        rows.append(row)
        prev = row
    return stride, rows
# The camera's bytes in order: grey pixels, or red, green, blue of each pixel.
for index in (0, 499, 999):
    stride, rows = pixels("%s/image_%06d.png" % (folder, index))
    frame = blocks[index] - 1  # the simulator's frame number: block id - 1
    for y, row in enumerate(rows):
        for x, v in enumerate(row):
            o = y * stride + x
            if v != (frame * 31 + o * 7 + (o >> 12)) & 0xFF:
                sys.exit("image %d: byte %d of row %d is %d" % (index, x, y, v))
PY
 done
done
# A user pulls the camera out after 300 frames and puts it back 1.5 s later: zo-capture names the removal,
# waits, and goes on with the camera back; the core says so in one line of the kit's log, never on stderr.
: > "$tmp/debug_output.txt"
# shellcheck disable=SC2086
ZO_PCIKMD_DEVICES="simulated-t@unplug=300@replug=1500" "$capture" --device SV000000 -n 1000 -q 4 --no-save $geometry \
  > "$tmp/unplug.log" 2> "$tmp/unplug.err" || check "unplug: capture exited with $?"
grep -q 'the device went away' "$tmp/unplug.err" || check "unplug: the removal was not named"
grep -q 'the device is back' "$tmp/unplug.err" || check "unplug: the camera did not come back"
[ "$(wc -l < "$tmp/unplug.err")" -le 4 ] || { head -5 "$tmp/unplug.err"; check "unplug: stderr holds more than the removal"; }
[ "$(grep -c 'Fail: ' "$tmp/debug_output.txt")" -le 2 ] || check "unplug: the core's failed reads flood the log"
grep -Eq '^summary: (99[0-9]|1000) of 1000 image\(s\) complete' "$tmp/unplug.log" ||
  check "unplug: $(grep '^summary' "$tmp/unplug.log")"
# Without -q as many requests are queued as the camera's driver keeps by default (RequestCount).
# shellcheck disable=SC2086
ZO_PCIKMD_DEVICES=simulated-t "$capture" --device SV000000 -n 50 --no-save $geometry > "$tmp/default-q.log" 2>&1 ||
  check "default -q: capture exited with $?"
grep -q '^queued: 32 request(s)$' "$tmp/default-q.log" ||
  check "default -q: not the driver's 32 requests: $(grep -v '^frame' "$tmp/default-q.log")"
grep -q 'RequestCount raised' "$tmp/default-q.log" && check "default -q: RequestCount was raised"
# At the camera's top rate (a 256 x 128 window at the shortest exposure, about 600 f/s) the driver raises
# its count at the first request to a fifth of a second of frames, and zo-capture queues that many.
fast="-s Camera/GenICam/ImageFormatControl/Width=256 -s Camera/GenICam/ImageFormatControl/Height=128
  -s Camera/GenICam/ImageFormatControl/PixelFormat=BayerRG8 -s Camera/GenICam/zoSensorControl/ExposureTime=10
  -s Camera/GenICam/zoSensorControl/AcquisitionFrameRate=100000"
# shellcheck disable=SC2086
ZO_PCIKMD_DEVICES=simulated-t "$capture" --device SV000000 -n 300 --no-save -f Raw $fast > "$tmp/fast-q.log" 2>&1 ||
  check "fast -q: capture exited with $?"
queued="$(sed -n 's/^queued: \([0-9]*\) request(s)$/\1/p' "$tmp/fast-q.log")"
[ "${queued:-0}" -gt 100 ] || check "fast -q: ${queued:-no} requests queued at the top rate: $(grep -v '^frame' "$tmp/fast-q.log")"
grep -q '^summary: 300 of 300 image(s) complete' "$tmp/fast-q.log" || check "fast -q: $(grep '^summary' "$tmp/fast-q.log")"
exit "$status"
