#!/usr/bin/env bash
# Builds the kit (release preset: every library, producer, driver and program a user runs, no test or
# benchmark) into build/release/out and captures images from the virtual device into ./captured: ten
# Mono8 images unless arguments say otherwise (they go to the capture program).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release --target kit
if [ $# -eq 0 ]; then set -- -n 10; fi
build/release/out/zo-capture -o captured "$@"
echo "capture: the images are in $root/captured"
echo "capture: the kit's programs are in $root/build/release/out (export PATH=\"$root/build/release/out:\$PATH\")"
