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
"${memcheck[@]}" build/default/pspfilter_tests --gtest_brief=1 "$@"
# The byte-by-byte sweep runs under the sanitizers; here it would take minutes.
"${memcheck[@]}" build/default/decode/pspdecode_tests --gtest_brief=1 \
  --gtest_filter=-DecodeErrors.EveryPrefixAndEveryChangedByteOpensOrIsExplained "$@"
"${memcheck[@]}" build/default/decode/pspdecode_memory_tests --gtest_brief=1 "$@"
"${memcheck[@]}" build/default/fuzz/psp_fuzz_replay fuzz/corpus | tail -n 1
