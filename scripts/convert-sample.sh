#!/usr/bin/env bash
# Builds the filter and the converter, then converts the bundled sample to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target psp2png pspfilter
out="${1:-build/sample.png}"
build/default/psp2png samples/sample.psp "$out"
echo "wrote $out"
