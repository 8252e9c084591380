#!/usr/bin/env bash
# Builds the capture example (release preset) and captures ten images into ./captured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release --target capture
build/release/out/capture -n 10 -o captured
echo "capture: the images are in $root/captured"
