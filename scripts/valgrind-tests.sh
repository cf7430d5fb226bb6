#!/usr/bin/env bash
# Runs the whole test suite, and the fuzz target's checks over the seed
# corpus, under valgrind memcheck (native build): any invalid access, use of
# uninitialised memory or definite leak fails the run.
#     scripts/valgrind-tests.sh [GTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || {
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq valgrind
}
cmake --preset default >/dev/null
cmake --build --preset default -j8
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
          --show-leak-kinds=definite --track-origins=yes --quiet)
# Each test program runs in shards side by side, one for each processor:
# memcheck runs a program on one core at a time, and the suite is long.
shards="${VALGRIND_SHARDS:-$(nproc)}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
run_sharded() {
  local name="$1"; shift
  local pids=() i failed=0
  for ((i = 0; i < shards; ++i)); do
    GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i" \
      "${memcheck[@]}" "$@" >"$logs/$name.$i" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; ++i)); do
    if ! wait "${pids[$i]}"; then
      echo "== $name, shard $i of $shards failed:"
      cat "$logs/$name.$i"
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] && echo "$name: every shard passed under memcheck"
  return "$failed"
}
status=0
run_sharded pspfilter_tests build/default/pspfilter_tests --gtest_brief=1 "$@" || status=1
# The byte-by-byte sweep runs under the sanitizers; here it would take minutes.
run_sharded pspdecode_tests build/default/decode/pspdecode_tests --gtest_brief=1 \
  --gtest_filter=-DecodeErrors.EveryPrefixAndEveryChangedByteOpensOrIsExplained "$@" || status=1
run_sharded pspdecode_memory_tests build/default/decode/pspdecode_memory_tests --gtest_brief=1 "$@" || status=1
"${memcheck[@]}" build/default/fuzz/psp_fuzz_replay fuzz/corpus | tail -n 1
exit "$status"
