#!/usr/bin/env bash
# zo-gev-sim refuses bad options with a message naming them and exit status 2; -h exits 0.
set -u
sim="$1"
status=0
check() { echo "FAILED: $*" >&2; status=1; }
"$sim" -h | grep -q "^usage: zo-gev-sim" || check "-h printed no usage"
"$sim" -h > /dev/null || check "-h exited with $?"
for p in torvik torvik-s torvik-x; do "$sim" -h | grep -q -- "$p:" || check "-h does not describe --personality $p"; done
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086 # the arguments are a list
  out="$("$sim" $args 2>&1)"
  got=$?
  [[ "$got" == 2 ]] || check "$args exited with $got, not 2: $out"
  grep -qF -- "$message" <<< "$out" || check "$args: no '$message' in: $out"
done <<'CASES'
--address notanip|--address 'notanip' is not an IPv4 address
--address 0.0.0.0|--address '0.0.0.0' is not an IPv4 address
--address 300.1.1.1|--address '300.1.1.1' is not
--netmask 255.0.255.0|--netmask '255.0.255.0' is not a netmask
--heartbeat abc|--heartbeat 'abc' is not a whole number
--heartbeat 100|--heartbeat '100' is not a whole number of milliseconds from 500
--heartbeat 3000x|--heartbeat '3000x' is not
--personality nonsense|--personality 'nonsense' is not one of: plain, torvik
--mac 12345|--mac '12345' is not a MAC address
--serial ABCDEFGHIJKLMNOPQ|--serial 'ABCDEFGHIJKLMNOPQ' is not
--bogus 1|unknown option '--bogus'
--address|option '--address' needs a value
CASES
echo "done"
exit "$status"
