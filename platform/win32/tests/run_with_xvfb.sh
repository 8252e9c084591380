#!/usr/bin/env bash
# Runs a command under an X server of its own, so that tests never touch the user's display.
# The display number is one that no lock file holds, and this script takes its lock file itself
# (created exclusively, holding this script's pid, removed at the end): a server started with
# -displayfd alone takes no lock and replaces the socket file of a server in another network
# namespace (where its abstract socket does not collide), so that one run's end removed the other's
# socket.
set -u
tmp="$(mktemp -d)"
display=""
server=""
cleanup() {
  if [[ -n "$server" ]]; then
    kill "$server" 2>/dev/null
    # A server that has not ended 5 s after SIGTERM is killed (it is reaped only then, so its pid
    # cannot have gone to another process).
    for _ in $(seq 1 50); do
      state="$(cut -d' ' -f3 "/proc/$server/stat" 2>/dev/null)"
      [[ -z "$state" || "$state" == Z ]] && break
      sleep 0.1
    done
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  if [[ -n "$display" ]] && [[ "$(cat "/tmp/.X$display-lock" 2>/dev/null)" == "$(printf '%10d' $$)" ]]; then
    rm -f "/tmp/.X$display-lock"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
for n in $(seq 200 499); do
  [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]] && continue
  if (set -o noclobber; printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; then
    display="$n"
    break
  fi
done
[[ -n "$display" ]] || { echo "no free X display number between 200 and 499" >&2; exit 1; }
# The server's output goes to its log: a server slow to end must not hold the test's output open.
# It writes its display number to descriptor 3 once it accepts clients.
Xvfb ":$display" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 </dev/null &
server=$!
# A loaded machine may take long to start the server.
for _ in $(seq 1 600); do
  [[ -s "$tmp/display" ]] && break
  kill -0 "$server" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; echo "Xvfb did not start on :$display" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$tmp/display" ]] || { echo "Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$display"
"$@"
