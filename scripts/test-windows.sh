#!/usr/bin/env bash
# Builds the 32-bit Windows DLL (pspfilter.dll), psp2png.exe and the test
# program with mingw-w64, runs the test suite under wine, and checks that the
# Windows build converts files to the same pixels as the native one.
#
# Wine runs quietly in a fresh 32-bit prefix in a temporary folder, which is
# removed again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-windows.sh
scripts/build-windows-deps.sh

scratch="$(mktemp -d "${TMPDIR:-/tmp}/pspfilter-wine.XXXXXX")"
export WINEPREFIX="$scratch/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== wine prefix in $WINEPREFIX"
timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
timeout 120 wineserver --wait || true
# One server and one set of wine's own background processes for the whole
# run, started here with no terminal or pipe to hold: each test process then
# starts quickly, and no background process keeps a test's output pipe open
# after the test has ended.
wineserver --persistent
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || { echo "wine does not start programs" >&2; exit 1; }

cmake --workflow --preset windows

# At the level most Windows machines take and at the 128-bit lanes alone,
# which newer processors never take unless capped.
if [ -x build/windows/psp2png.exe ] && [ -x scripts/windows-conformance.sh ]; then
  for level in sse2 avx2; do
    echo "== conformance with the kernels at $level"
    PSPFILTER_CPU=$level scripts/windows-conformance.sh
  done
fi
