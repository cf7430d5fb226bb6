#!/usr/bin/env bash
# Builds everything and runs the test suite (native build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --workflow --preset test
