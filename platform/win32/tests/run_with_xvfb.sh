#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb picks a free display number (-displayfd),
# so tests never touch the user's display and never collide with each other.
set -u
tmp="$(mktemp -d)"
# The server's output goes to its log: a server slow to end must not hold the test's output open.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 </dev/null &
server=$!
# A server that has not ended 5 s after SIGTERM is killed (it is reaped only then, so its pid
# cannot have gone to another process).
cleanup() {
  kill "$server" 2>/dev/null
  for _ in $(seq 1 50); do
    state="$(cut -d' ' -f3 "/proc/$server/stat" 2>/dev/null)"
    [[ -z "$state" || "$state" == Z ]] && break
    sleep 0.1
  done
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# The server writes its display number once it accepts clients; a loaded machine may take long.
for _ in $(seq 1 600); do
  [[ -s "$tmp/display" ]] && break
  kill -0 "$server" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$tmp/display" ]] || { echo "Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"
"$@"
