#!/usr/bin/env bash
# Builds the native release build and runs the section-build benchmark once
# at every processor level this machine offers (PSPFILTER_CPU caps the
# kernels at plain, sse2, ssse3, avx2 and avx512 in turn; a level the
# processor lacks is reported and skipped).  Arguments go to the benchmark:
# --size=N (default 4096), --host-inflate=zlib and Google Benchmark's own
# flags, e.g. --benchmark_filter=photo24.  PSP_BENCH_LEVELS="avx2 sse2"
# picks the levels instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j8 --target pspfilter_bench
for level in ${PSP_BENCH_LEVELS:-plain sse2 ssse3 avx2 avx512}; do
  echo "== kernels capped at $level"
  PSPFILTER_CPU="$level" build/default/bench/pspfilter_bench "$@"
done
