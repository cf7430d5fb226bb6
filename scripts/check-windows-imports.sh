#!/usr/bin/env bash
# Checks that Windows binaries import nothing but DLLs that every Windows
# system has, so that each runs with no other DLL beside it (the compiler's
# runtimes, zlib and libpng are linked in statically).
#   check-windows-imports.sh [--objdump PATH] FILE...
set -euo pipefail
objdump=""
if [ "${1:-}" = "--objdump" ]; then objdump="$2"; shift 2; fi
[ -n "$objdump" ] || objdump="$(command -v i686-w64-mingw32-objdump || command -v objdump)"

status=0
for file in "$@"; do
  imports="$("$objdump" -p "$file" | awk '/DLL Name:/ {print $3}')"
  [ -n "$imports" ] || { echo "$file: no import table found" >&2; status=1; continue; }
  foreign="$(echo "$imports" | grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|shell32\.dll|ole32\.dll|ws2_32\.dll' || true)"
  if [ -n "$foreign" ]; then
    echo "$file needs DLLs that are not part of Windows: $(echo $foreign)" >&2
    status=1
  else
    echo "$(basename "$file") imports only $(echo $imports)"
  fi
done
exit $status
