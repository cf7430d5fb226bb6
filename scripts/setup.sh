#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for the native build and tests.
# Safe to run again: it installs only packages that are missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libjpeg-dev zlib1g-dev libdeflate-dev pkg-config libgdk-pixbuf-2.0-dev python3 python3-pil python3-setuptools python3-pip
          man-db groff-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
