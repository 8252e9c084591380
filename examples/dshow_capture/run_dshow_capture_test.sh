#!/usr/bin/env bash
# Runs dshow_capture against the virtual device in a temporary data directory; checks the frames it
# reports, the pixels of a saved frame, and that an unknown device gives a clear message and status 2.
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

"$capture" -n 1 --device NO-SUCH-1 > "$tmp/log" 2>&1
got=$?
[[ "$got" == 2 ]] || check "an unknown device exited with $got, not 2"
grep -q "opening device 'NO-SUCH-1' failed" "$tmp/log" || check "no clear message for an unknown device"
# The saved first frame: the virtual device's moving ramp (bars of 32 columns, value c * 256 / width at
# column c from the ramp's offset, the outermost rows and columns inverted), grey in every type.
ramp_check() {  # file: exit 0 when every pixel is the ramp's at one offset
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, size, depth, pixels = data.split(b'\n', 3)
w, h = map(int, size.split())
channels = 3 if magic == b'P6' else 1
assert depth == b'255' and len(pixels) == w * h * channels, 'not a whole %dx%d frame' % (w, h)
def value(offset, x, y):
    c = (offset + x) % w
    v = min(255, ((c - c % 32) << 8) // w)
    return 255 - v if y in (0, h - 1) or x in (0, w - 1) else v
def at(x, y):
    return pixels[(y * w + x) * channels:(y * w + x + 1) * channels]
offsets = [o for o in range(w) if all(at(x, h // 2) == bytes([value(o, x, h // 2)] * channels) for x in range(w))]
assert offsets, 'row %d is no ramp: %s' % (h // 2, list(pixels[(h // 2) * w * channels:][:12]))
wrong = sum(at(x, y) != bytes([value(offsets[0], x, y)] * channels) for y in range(h) for x in range(w))
assert wrong == 0, '%d pixels differ from the ramp at offset %d' % (wrong, offsets[0])
print('%s %dx%d: the ramp at offset %d' % (magic.decode(), w, h, offsets[0]))
PY
}
for type in RGB24 RGB32 RGB8 YUY2; do
  rm -f "$tmp/frame.pnm"
  "$capture" -n 2 -f "$type" -o "$tmp/frame.pnm" > "$tmp/log" 2>&1 || check "-f $type -o exited with $?: $(cat "$tmp/log")"
  ramp_check "$tmp/frame.pnm" || check "the saved $type frame is not the virtual device's ramp"
done

if "$capture" -x > /dev/null 2>&1; then check "a bad option succeeded"; fi
exit $status
