#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb picks a free display number (-displayfd),
# so tests never touch the user's display and never collide with each other.
set -u
tmp="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
server=$!
cleanup() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$tmp"; }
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
