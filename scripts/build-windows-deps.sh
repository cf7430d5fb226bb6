#!/usr/bin/env bash
# Builds the static libraries the Windows cross build needs and Debian does not
# ship for mingw-w64: libpng (for psp2png.exe).  zlib comes from Debian's
# libz-mingw-w64-dev, GoogleTest from /usr/src/googletest inside the cross
# build itself.
#
# libpng's source is Debian's own source package, fetched with apt through a
# private source list and package-list folder under build/, so the machine's
# apt configuration is left as it is.  The result lands in
# build/windows-deps/prefix, which the "windows" preset searches; a finished
# build is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
deps="$root/build/windows-deps"
prefix="$deps/prefix"

if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/include/png.h" ]; then
  exit 0
fi

mkdir -p "$deps/apt/lists/partial" "$deps/apt/parts" "$deps/src"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat >"$deps/apt/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${codename}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$deps/apt/parts"
          -o "Dir::State::Lists=$deps/apt/lists" -o APT::Sandbox::User=root -qq)

shopt -s nullglob
tarballs=("$deps"/src/libpng1.6_*.orig.tar.*)
if [ ${#tarballs[@]} -eq 0 ]; then
  echo "fetching Debian's libpng1.6 source package"
  apt-get "${apt_opts[@]}" update
  (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only libpng1.6)
  tarballs=("$deps"/src/libpng1.6_*.orig.tar.*)
fi
[ ${#tarballs[@]} -eq 1 ] || { echo "expected one libpng source tarball in $deps/src" >&2; exit 1; }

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
