#!/usr/bin/env bash
# Checks the export table of the Windows DLL: exactly the 20 entry-point
# names, undecorated, over 15 addresses: the routine that does nothing is
# exported under its four names and as the position routine (VwStreamSeek,
# VwStreamTell), all at one address, and every other name has an address of
# its own.
#   check-windows-exports.sh pspfilter.dll [objdump]
set -euo pipefail
dll="$1"
objdump="${2:-}"
if [ -z "$objdump" ]; then
  objdump="$(command -v i686-w64-mingw32-objdump || command -v objdump)"
fi

# "name rva" per export, from the address table and the name table.
exports="$("$objdump" -p "$dll" | awk '
  /^Export Address Table -- Ordinal Base/ { part = "addr"; next }
  /^\[Ordinal\/Name Pointer\] Table/      { part = "name"; next }
  /^[^\t ]/ && !/^$/                      { part = "" }
  part == "addr" && /Export RVA/ { gsub(/[\[\]]/, " "); addr[$1] = $(NF - 2) }
  part == "name" && /^\t\[/      { gsub(/[\[\]]/, " "); name[$1] = $2 }
  END { for (i in name) print name[i], addr[i] }' | sort)"

expected="VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionData
VwLocalDown VwLocalUp VwSetData VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose
VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell"

fail() { echo "export table of $dll: $*" >&2; echo "$exports" >&2; exit 1; }

names="$(echo "$exports" | awk '{print $1}')"
[ "$names" = "$(echo $expected | tr ' ' '\n' | sort)" ] || fail "the names are not exactly the 20 entry points"
rva() { echo "$exports" | awk -v n="$1" '$1 == n {print $2}'; }
for alias in VwGetSectionData VwSetSectionData VwStreamReadRecord VwStreamSeek VwStreamTell; do
  [ "$(rva "$alias")" = "$(rva VwDoSpecial)" ] || fail "$alias is not at the address of VwDoSpecial"
done
distinct="$(echo "$exports" | awk '{print $2}' | sort -u | wc -l)"
[ "$distinct" -eq 15 ] || fail "$distinct distinct addresses instead of 15"
echo "export table of $(basename "$dll"): 20 names over 15 addresses"
