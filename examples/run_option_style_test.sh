#!/usr/bin/env bash
# The option style every example program shares: -h prints the usage with status 0, a wrong
# option or value exits with 2 and a message that names it. Arguments: the programs.
set -u
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data" ZO_PLATFORM_IPC_DIR="$tmp/ipc"
status=0
check() { echo "FAILED: $*" >&2; status=1; }
expect() {  # status program args...: the exit status; the output is in $tmp/out
  local want="$1" program="$2"
  shift 2
  "$program" "$@" > "$tmp/out" 2>&1
  local got=$?
  [[ "$got" == "$want" ]] || check "$(basename "$program") $* exited with $got, not $want: $(cat "$tmp/out")"
}
for program in "$@"; do
  name="$(basename "$program")"
  expect 0 "$program" -h
  grep -q "^usage: $name " "$tmp/out" || check "$name -h printed no usage line"
  grep -q -- "--device SERIAL" "$tmp/out" || check "$name -h lists no --device SERIAL"
  expect 2 "$program" --no-such-option
  grep -q -- "^$name: unknown option '--no-such-option' ($name -h lists the options)" "$tmp/out" ||
    check "$name does not name the wrong option with its own name: $(cat "$tmp/out")"
  expect 2 "$program" -n many
  grep -q -- "-n .*'many'" "$tmp/out" || check "$name does not name the wrong value of -n"
  expect 2 "$program" --device
  grep -q -- "'--device' needs a value" "$tmp/out" || check "$name does not say that --device needs a value"
  # A serial that is not there is a wrong value too.
  # (zo-propgrid opens its window first: its own test runs it on an X server.)
  if [[ "$name" != zo-propgrid ]]; then
    expect 2 "$program" --device NO-SUCH-SERIAL -n 1
    grep -q "^$name: .*NO-SUCH-SERIAL" "$tmp/out" || check "$name does not name the serial that is not there"
  fi
  if "$program" -h | grep -q -- "-s PATH=VALUE"; then
    expect 2 "$program" -s NoEquals
    grep -q "PATH=VALUE, not 'NoEquals'" "$tmp/out" || check "$name does not name the wrong -s"
  fi
done
# A value out of a property's range is a wrong value too (zo-capture on the virtual device).
for program in "$@"; do
  [[ "$(basename "$program")" == zo-capture ]] || continue
  expect 2 "$program" -n 1 --no-save -s Camera/Aoi/W=99999999
  grep -q "PROPHANDLING_PROP_VAL_TOO_LARGE (-2017).*max. value" "$tmp/out" ||
    check "zo-capture does not say that the value is too large: $(cat "$tmp/out")"
done
echo "$# programs checked"
exit "$status"
