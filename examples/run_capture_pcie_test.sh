#!/usr/bin/env bash
# zo-capture against the simulated PCIe camera of each variant, selected the way a user selects it:
# pcikmd installed in a temporary registry store, ZO_PCIKMD_DEVICES in the program's environment,
# pcietransport.cti named by GENICAM_GENTL64_PATH. 1,000 Mono8 images each: one line per image with
# block ids counting up, the summary, and the simulator's pixels in saved PNG files.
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
export GENICAM_GENTL64_PATH="$out"
# The simulated camera carries no firmware image to compare with the core's.
export VIVEDEVA_OVERRIDE_FWVER_CHECK=1
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=simcam,usbcamdrv
unset ZO_KERNEL_MODULE_DIR
status=0
check() { echo "FAILED: $*" >&2; status=1; }

"$out/zo-pcikmd-install" > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; echo "FAILED: zo-pcikmd-install" >&2; exit 1; }
for variant in simulated-t simulated-b; do
  ZO_PCIKMD_DEVICES="$variant" "$capture" --device SV000000 -n 1000 -q 4 -o "$tmp/$variant" > "$tmp/$variant.log" 2>&1 ||
    check "$variant: capture exited with $?"
  grep -q 'opened device SV000000' "$tmp/$variant.log" || { tail -20 "$tmp/$variant.log"; check "$variant: SV000000 was not opened"; }
  ! grep -q "Cannot access the camera's FLASH" "$tmp/$variant.log" || check "$variant: the camera's flash was not found"
  grep -q '^summary: 1000 of 1000 image(s) complete, 0 incomplete or failed' "$tmp/$variant.log" ||
    check "$variant: $(grep '^summary' "$tmp/$variant.log")"
  # Block ids count up (a free-running camera may drop a frame while no buffer is armed); every line is a
  # complete Mono8 image.
  python3 - "$tmp/$variant.log" "$tmp/$variant" <<'PY' || check "$variant: images"
import re, struct, sys, zlib
log, folder = sys.argv[1], sys.argv[2]
lines = [l for l in open(log) if l.startswith("frame ")]
blocks = []
for l in lines:
    m = re.match(r"frame (\d+): (\d+)x(\d+), (\d+) bytes, (\S+), block (\d+),", l)
    if not m or m.group(5) != "Mono8":
        sys.exit("not a complete Mono8 image: " + l.strip())
    blocks.append(int(m.group(6)))
if len(blocks) != 1000 or any(b <= a for a, b in zip(blocks, blocks[1:])):
    sys.exit("block ids out of order or missing")
# The pixels of a PNG file: 8-bit grey, no interlace; filters undone row by row.
def grey(path):
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 0:
                sys.exit(path + ": not 8-bit grey")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, rows, prev = zlib.decompress(idat), [], bytearray(width)
    for y in range(height):
        f, row = raw[y * (width + 1)], bytearray(raw[y * (width + 1) + 1:(y + 1) * (width + 1)])
        for x in range(width):
            a = row[x - 1] if x else 0
            b, c = prev[x], prev[x - 1] if x else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][f]
            row[x] = (row[x] + pred) & 0xFF
        rows.append(row)
        prev = row
    return width, rows
for index in (0, 499, 999):
    width, rows = grey("%s/image_%06d.png" % (folder, index))
    frame = blocks[index] - 1  # the simulator's frame number: block id - 1
    for y, row in enumerate(rows):
        for x, v in enumerate(row):
            o = y * width + x
            if v != (frame * 31 + o * 7 + (o >> 12)) & 0xFF:
                sys.exit("image %d: pixel %d,%d is %d" % (index, x, y, v))
PY
done
exit "$status"
