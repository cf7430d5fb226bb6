#!/usr/bin/env bash
# Builds the libFuzzer target (clang, `fuzz` preset) and runs it over the
# committed seed corpus, and the small real files of the shared sample corpus
# where it is present, for a bounded time.
#     scripts/fuzz.sh [SECONDS]      (default 120)
# New inputs go to build/fuzz/found/ (the committed corpus stays as it is);
# a crash, leak or hang is written to build/fuzz/artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-120}"

packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j8
mkdir -p build/fuzz/found build/fuzz/artifacts
seeds=(fuzz/corpus)
samples="${PSP_CORPUS_DIR:-../shared/corpus/psp}"
if [ -d "$samples" ]; then
  rm -rf build/fuzz/samples
  mkdir -p build/fuzz/samples
  find "$samples" -type f \( -name '*.psp' -o -name '*.pspimage' \) -size -100k -exec cp {} build/fuzz/samples/ \;
  seeds+=(build/fuzz/samples)
fi
build/fuzz/fuzz/psp_fuzzer \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1100 -max_len=131072 \
  -dict=fuzz/psp.dict -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
  build/fuzz/found "${seeds[@]}"
