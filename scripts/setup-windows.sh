#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for the 32-bit Windows cross build
# and its test run under wine.  Safe to run again: packages already there are
# not touched, and the package lists are fetched only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 xz-utils)
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  # wine32 is an i386 package: the architecture must be known before the
  # package lists are fetched.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
