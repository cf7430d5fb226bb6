#!/usr/bin/env bash
# Builds the native release build and runs the section-build benchmark once
# per kernel level the processor offers (plain, sse2, ssse3, avx2, avx512),
# or at the one level PSPFILTER_CPU names.  The image hashes must agree
# across levels.  Arguments go to the benchmark: --size=N (default 4096) and
# Google Benchmark's own flags, e.g. --benchmark_filter=colour24.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j8 --target pspfilter_bench
if [[ -n "${PSPFILTER_CPU:-}" ]]; then
  exec build/default/bench/pspfilter_bench "$@"
fi
for level in plain sse2 ssse3 avx2 avx512; do
  PSPFILTER_CPU=$level build/default/bench/pspfilter_bench "$@"
done
