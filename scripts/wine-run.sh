#!/usr/bin/env bash
# Runs one Windows program of the cross build under wine, quietly and without
# any dialog.  CMake uses it as the cross-compiling emulator, so ctest and the
# test discovery go through it too.
#
# WINEPREFIX is honoured when set (scripts/test-windows.sh sets a fresh one in a
# temporary folder); otherwise a 32-bit prefix beside the build is used.  A
# prefix that does not exist yet is made first, under a lock, so that parallel
# test runs do not race to create it.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/../build/windows-wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No runtime installers (.NET, HTML engine) are offered for the new prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export DISPLAY=

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed for $WINEPREFIX" >&2; exit 1; }
      timeout 120 wineserver --wait || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec wine "$@"
