#!/usr/bin/env bash
# Builds the capture example (release preset) and captures images from the virtual device into
# ./captured: ten Mono8 images unless arguments say otherwise (they go to the capture program).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release --target capture
if [ $# -eq 0 ]; then set -- -n 10; fi
build/release/out/zo-capture -o captured "$@"
echo "capture: the images are in $root/captured"
