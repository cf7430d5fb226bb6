#!/usr/bin/env bash
# Builds the static libraries the Windows cross build needs and Debian does not
# ship for mingw-w64: libpng (for psp2png.exe), libdeflate (the stand-in
# host's inflate) and libjpeg-turbo (the filter's JPEG composites).  zlib comes
# from Debian's
# libz-mingw-w64-dev, GoogleTest from /usr/src/googletest inside the cross
# build itself.
#
# Each library's source is Debian's own source package, fetched with apt from the
# places the machine's own apt configuration names: each of its binary
# package sources (`deb`) is copied as a source-package entry (`deb-src`) into
# a private source list and package-list folder under build/, so the
# machine's apt configuration is read but left as it is.  The result lands in
# build/windows-deps/prefix, which the "windows" preset searches; a finished
# build is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
deps="$root/build/windows-deps"
prefix="$deps/prefix"

if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/include/png.h" ] &&
   [ -f "$prefix/lib/libdeflate.a" ] && [ -f "$prefix/include/libdeflate.h" ] &&
   [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpeglib.h" ]; then
  exit 0
fi

mkdir -p "$deps/apt/lists/partial" "$deps/apt/parts" "$deps/src"
rm -f "$deps/apt/parts/"*
# Both forms of apt source: deb822 stanzas (*.sources) and one-line entries
# (sources.list, *.list).  Disabled stanzas and other types are left out.
: >"$deps/apt/parts/machine-src.sources"
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       {
         n = split($0, lines, "\n"); binary = 0; enabled = 1; out = ""
         for (i = 1; i <= n; i++) {
           line = lines[i]
           if (line ~ /^[ \t]*#/) continue
           if (tolower(line) ~ /^types:/) {
             if (line ~ /[: \t]deb([ \t]|$)/) binary = 1
             line = "Types: deb-src"
           }
           if (tolower(line) ~ /^enabled:[ \t]*no/) enabled = 0
           out = out line "\n"
         }
         if (binary && enabled) printf "%s", out "\n"
       }' "$file" >>"$deps/apt/parts/machine-src.sources"
done
: >"$deps/apt/parts/machine-src.list"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$deps/apt/parts/machine-src.list"
done
if ! grep -q . "$deps/apt/parts/machine-src.sources" "$deps/apt/parts/machine-src.list"; then
  echo "no package source (deb) in /etc/apt/sources.list or /etc/apt/sources.list.d/ to take source packages from" >&2
  exit 1
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$deps/apt/parts"
          -o "Dir::State::Lists=$deps/apt/lists" -o APT::Sandbox::User=root -qq)

shopt -s nullglob
# The upstream tarball of Debian's source package $1, fetched once.
source_tarball() {
  local tarballs=("$deps"/src/"$1"_*.orig.tar.*)
  if [ ${#tarballs[@]} -eq 0 ]; then
    echo "fetching Debian's $1 source package" >&2
    [ -f "$deps/apt/lists/updated" ] || { apt-get "${apt_opts[@]}" update && touch "$deps/apt/lists/updated"; }
    (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only "$1" >&2)
    tarballs=("$deps"/src/"$1"_*.orig.tar.*)
  fi
  [ ${#tarballs[@]} -eq 1 ] || { echo "expected one $1 source tarball in $deps/src" >&2; exit 1; }
  echo "${tarballs[0]}"
}
rm -f "$deps/apt/lists/updated"

if [ ! -f "$prefix/lib/libdeflate.a" ] || [ ! -f "$prefix/include/libdeflate.h" ]; then
  tarball="$(source_tarball libdeflate)"
  rm -rf "$deps/libdeflate-src" "$deps/libdeflate-build"
  mkdir -p "$deps/libdeflate-src" "$deps/libdeflate-build" "$prefix/lib" "$prefix/include"
  tar -xf "$tarball" -C "$deps/libdeflate-src" --strip-components=1
  # The library is a handful of C files with no configuration step: they are
  # compiled here straight into a static archive.
  cc="$(command -v i686-w64-mingw32-gcc-posix || command -v i686-w64-mingw32-gcc)"
  for c in "$deps"/libdeflate-src/lib/*.c "$deps"/libdeflate-src/lib/*/*.c; do
    o="$deps/libdeflate-build/$(basename "$(dirname "$c")")_$(basename "$c" .c).o"
    "$cc" -O2 -msse2 -mfpmath=sse -I"$deps/libdeflate-src" -c "$c" -o "$o" ||
      { echo "libdeflate: $c did not compile" >&2; exit 1; }
  done
  rm -f "$prefix/lib/libdeflate.a"
  i686-w64-mingw32-ar rcs "$prefix/lib/libdeflate.a" "$deps"/libdeflate-build/*.o
  cp "$deps/libdeflate-src/libdeflate.h" "$prefix/include/"
  echo "built static libdeflate into $prefix"
fi

if [ ! -f "$prefix/lib/libjpeg.a" ] || [ ! -f "$prefix/include/jpeglib.h" ]; then
  tarball="$(source_tarball libjpeg-turbo)"
  rm -rf "$deps/libjpeg-src" "$deps/libjpeg-build"
  mkdir -p "$deps/libjpeg-src"
  tar -xf "$tarball" -C "$deps/libjpeg-src" --strip-components=1
  # Without the SIMD parts, which would need an assembler the machine may not
  # have: the filter decodes only the odd stored composite.
  cmake -S "$deps/libjpeg-src" -B "$deps/libjpeg-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    >"$deps/libjpeg-configure.log" || { cat "$deps/libjpeg-configure.log" >&2; exit 1; }
  cmake --build "$deps/libjpeg-build" -j8 --target jpeg-static >"$deps/libjpeg-build.log" ||
    { cat "$deps/libjpeg-build.log" >&2; exit 1; }
  # Only the library and its headers: the rest of the install wants the tools.
  cp "$deps/libjpeg-build/libjpeg.a" "$prefix/lib/"
  cp "$deps/libjpeg-src/jpeglib.h" "$deps/libjpeg-src/jerror.h" "$deps/libjpeg-src/jmorecfg.h" \
     "$deps/libjpeg-build/jconfig.h" "$prefix/include/"
  echo "built static libjpeg-turbo into $prefix"
fi

if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/include/png.h" ]; then
  exit 0
fi
tarballs=("$(source_tarball libpng1.6)")

rm -rf "$deps/libpng-src" "$deps/libpng-build"
mkdir -p "$deps/libpng-src"
tar -xf "${tarballs[0]}" -C "$deps/libpng-src" --strip-components=1

cmake -S "$deps/libpng-src" -B "$deps/libpng-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
  >"$deps/libpng-configure.log" || { cat "$deps/libpng-configure.log" >&2; exit 1; }
cmake --build "$deps/libpng-build" -j8 >"$deps/libpng-build.log" || { cat "$deps/libpng-build.log" >&2; exit 1; }
cmake --install "$deps/libpng-build" >/dev/null
test -f "$prefix/lib/libpng16.a"
echo "built static libpng into $prefix"
