#!/usr/bin/env bash
# Converts the same files with the native psp2png and with psp2png.exe under
# wine and checks that both builds agree: the same exit status, the same
# --info text (line ends aside), byte-identical BMP files (the delivered rows
# and palette as they are) and byte-identical PNG files.
#
# The files: the bundled samples, the writer-made fixtures of
# tools/conformance_fixtures.cpp (every depth, compression, blend mode, masks,
# blend ranges, several layers) and the real files of the corpus where it is
# present.
#
# Dissolve is compared apart.  Its speckle comes from the C runtime's
# pseudo-random generator, and the Windows runtime's generator is not the
# GNU one, so the two builds are expected to differ there.  Each Dissolve
# file must instead follow the rule in each build: every pixel is either the
# one beneath or the layer's own (checked against two companion files that
# have no Dissolve in them), and --info must agree.  Whether the two builds'
# Dissolve pixels differ is reported, not judged.
#
# Needs the Windows build (scripts/test-windows.sh builds it and calls this
# script); builds what it needs of the native one.  WINEPREFIX may name a
# prefix already made; otherwise scripts/wine-run.sh makes one.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
native="$root/build/default"
windows="$root/build/windows"
corpus="${PSP_CORPUS_DIR:-$root/../shared/corpus/psp}"

[ -f "$windows/psp2png.exe" ] && [ -f "$windows/pspfilter.dll" ] ||
  { echo "no Windows build in $windows (scripts/test-windows.sh makes it)" >&2; exit 1; }
cmake --preset default >/dev/null
cmake --build --preset default --target psp2png pspfilter conformance_fixtures >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/pspfilter-conformance.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/native" "$work/windows"
"$native/conformance_fixtures" write "$work/in" >/dev/null
for sample in samples/*.psp; do cp "$sample" "$work/in/sample-$(basename "$sample")"; done
corpus_files=0
if [ -d "$corpus" ]; then
  while IFS= read -r -d '' file; do
    name="corpus-$(echo "${file#"$corpus"/}" | tr '/ ' '__')"
    cp "$file" "$work/in/$name"
    corpus_files=$((corpus_files + 1))
  done < <(find "$corpus" -type f -iname '*.psp' -print0 | sort -z)
fi

# Runs one converter in the folder of the inputs, so that both see the same
# relative names; keeps stdout, stderr and the exit status.
run() {
  local build="$1" out="$2"; shift 2
  local status=0
  if [ "$build" = native ]; then
    (cd "$work/in" && "$native/psp2png" "$@") >"$out.stdout" 2>"$out.stderr" || status=$?
  else
    (cd "$work/in" && timeout 120 "$root/scripts/wine-run.sh" "$windows/psp2png.exe" "$@") \
        >"$out.stdout" 2>"$out.stderr" || status=$?
    sed -i 's/\r$//' "$out.stdout" "$out.stderr"
  fi
  echo "$status" >"$out.status"
}

failures=0
fail() { echo "DIFFERS: $*"; failures=$((failures + 1)); }
same_file() { cmp -s "$1" "$2"; }

compared=0
dissolve_differ=0
dissolve_files=()
for input in "$work/in"/*.psp; do
  name="$(basename "$input" .psp)"
  for build in native windows; do
    run "$build" "$work/$build/$name.info" --info "$name.psp"
    run "$build" "$work/$build/$name.bmp" "$name.psp" "../$build/$name.bmp"
    run "$build" "$work/$build/$name.png" "$name.psp" "../$build/$name.png"
  done
  n="$work/native/$name" w="$work/windows/$name"
  for step in info bmp png; do
    if ! same_file "$n.$step.status" "$w.$step.status"; then
      fail "$name: $step exit status $(cat "$n.$step.status") natively, $(cat "$w.$step.status") on Windows" \
           "($(head -c 200 "$n.$step.stderr") / $(head -c 200 "$w.$step.stderr"))"
    fi
  done
  same_file "$n.info.stdout" "$w.info.stdout" || fail "$name: --info text: $(diff "$n.info.stdout" "$w.info.stdout" | tr '\n' ' ')"
  compared=$((compared + 1))
  [ "$(cat "$n.bmp.status")" = 0 ] || continue
  if [[ "$name" == dissolve-* && "$name" != *.under && "$name" != *.over ]]; then
    dissolve_files+=("$name")  # checked once its companions are converted
    continue
  fi
  same_file "$n.bmp" "$w.bmp" || fail "$name: the BMP files differ"
  same_file "$n.png" "$w.png" || fail "$name: the PNG files differ"
done

for name in "${dissolve_files[@]}"; do
  n="$work/native/$name" w="$work/windows/$name"
  for build in native windows; do
    dir="$work/$build"
    "$native/conformance_fixtures" dissolve "$dir/$name.bmp" "$work/native/$name.under.bmp" \
        "$work/native/$name.over.bmp" >"$dir/$name.dissolve" 2>&1 ||
      fail "$name ($build build) breaks the Dissolve rule: $(tr '\n' ' ' <"$dir/$name.dissolve")"
  done
  if same_file "$n.bmp" "$w.bmp"; then
    echo "dissolve: $name has the same pixels in both builds"
  else
    dissolve_differ=$((dissolve_differ + 1))
    echo "dissolve: $name differs between the builds, as the two runtimes' generators do" \
         "(pixels from the layer: native $(awk '{print $2}' "$n.dissolve"), Windows $(awk '{print $2}' "$w.dissolve"))"
  fi
done

echo "conformance: $compared files compared ($corpus_files from the corpus), $failures differences," \
     "$dissolve_differ Dissolve files differing by the runtime's generator"
[ "$failures" -eq 0 ]
