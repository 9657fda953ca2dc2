#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian machine (only what is missing).
set -euo pipefail
packages=(cmake ninja-build pkg-config g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686 libunicorn-dev libcapstone-dev libpng-dev
          libgif-dev libfreetype-dev fonts-liberation2 zlib1g-dev valgrind libcpp-httplib-dev
          chromium chromium-driver)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
