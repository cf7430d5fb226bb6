#!/usr/bin/env bash
# Builds the native release build and runs the section-build benchmark.
# Arguments go to the benchmark: --size=N (default 4096) and Google
# Benchmark's own flags, e.g. --benchmark_filter=colour24.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j8 --target pspfilter_bench
exec build/default/bench/pspfilter_bench "$@"
