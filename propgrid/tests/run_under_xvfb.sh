#!/bin/bash
# Runs a window test on an X server of its own; skips (77) when Xvfb is not installed.
source "$(dirname "$0")/../../tests/support/skip_missing.sh"
if ! command -v Xvfb >/dev/null; then
  skip_missing "Xvfb is not installed (Debian package xvfb): window test skipped"
fi
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# The server picks a free display itself (-displayfd); "xvfb-run -a" may give two tests that start at
# the same moment the same display number.
exec bash "$(dirname "$0")/../../platform/win32/tests/run_with_xvfb.sh" "$@"
