#!/usr/bin/env bash
# Installs the build into a scratch tree (DESTDIR) and builds the example
# against it the way a program would: with a plain cc command and
# pkg-config, and through find_package.  The example's RGBA of the layered
# test document must be what the rules give, and its RGB of that document
# and of the sample what psp2png writes.
#     install_test.sh BUILD_DIR SOURCE_DIR FIXTURE_TOOL PSP2PNG
set -euo pipefail
build=$1 src=$2 fixture=$3 psp2png=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

DESTDIR=$root cmake --install "$build" >/dev/null
pc=$(find "$root" -name pspdecode.pc)
[ -n "$pc" ] || { echo "no pspdecode.pc installed" >&2; exit 1; }
header=$(find "$root" -path '*/include/pspdecode/pspdecode.h')
[ -n "$header" ] || { echo "no header installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
[ -e "$libdir/libpspdecode.so.0" ] || { echo "no libpspdecode.so.0 in $libdir" >&2; exit 1; }

export PKG_CONFIG_PATH=$(dirname "$pc")
cc -std=c99 -Wall -Wextra -Werror -o "$tmp/example" "$src/examples/pspdecode_example.c" \
   $(pkg-config --cflags --libs pspdecode)
export LD_LIBRARY_PATH=$libdir
if ldd "$tmp/example" | grep -q "libpspdecode.so.0 => $build"; then
  echo "the example found the build tree's library, not the installed one" >&2; exit 1
fi

"$fixture" "$tmp/layered.psp" "$tmp/expected.rgba"
"$tmp/example" "$tmp/layered.psp" "$tmp/layered.pam" >/dev/null
# The PAM header is seven lines; the pixels follow.
tail -n +8 "$tmp/layered.pam" > "$tmp/layered.rgba"
cmp "$tmp/layered.rgba" "$tmp/expected.rgba"

# RGB against psp2png's BMP (24-bit, rows bottom-up and padded).
same_as_psp2png() {
  "$tmp/example" --rgb "$1" "$tmp/picture.ppm" >/dev/null
  "$psp2png" "$1" "$tmp/picture.bmp" >/dev/null
  /usr/bin/python3 - "$tmp/picture.ppm" "$tmp/picture.bmp" <<'PY'
import struct, sys
ppm = open(sys.argv[1], 'rb').read()
head = ppm.split(b'\n', 3)
width, height = map(int, head[1].split())
rgb = head[3]
bmp = open(sys.argv[2], 'rb').read()
offset = struct.unpack_from('<I', bmp, 10)[0]
w, h = struct.unpack_from('<ii', bmp, 18)
bits = struct.unpack_from('<H', bmp, 28)[0]
assert (w, abs(h), bits) == (width, height, 24), (w, h, bits, width, height)
stride = (w * 3 + 3) // 4 * 4
rows = []
for y in range(height):
    r = y if h < 0 else height - 1 - y
    row = bmp[offset + r * stride: offset + r * stride + 3 * w]
    rows.append(bytes(b for i in range(w) for b in (row[3 * i + 2], row[3 * i + 1], row[3 * i])))
assert b''.join(rows) == rgb, sys.argv[1]
PY
}
same_as_psp2png "$tmp/layered.psp"
same_as_psp2png "$src/samples/sample.psp"

# The CMake package.
mkdir -p "$tmp/consumer"
cat > "$tmp/consumer/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(pspdecode 0.2 REQUIRED)
add_executable(example "$src/examples/pspdecode_example.c")
target_link_libraries(example PRIVATE pspdecode::pspdecode)
CM
prefix=$(cd "$libdir/.." && pwd)
case "$libdir" in */lib/*) prefix=$(cd "$libdir/../.." && pwd) ;; esac
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/consumer/build" >/dev/null
"$tmp/consumer/build/example" "$tmp/layered.psp" "$tmp/again.pam" >/dev/null
cmp "$tmp/layered.pam" "$tmp/again.pam"
echo "installed tree: header, library, pkg-config file and CMake package work"
