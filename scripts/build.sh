#!/usr/bin/env bash
# Builds everything: the native tree (host, tools, tests, modules as shared objects, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and the cross tree (the .gau files).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
native=build/native
win32=build/win32

cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGAUGE_WIN32_BUILD_DIR="$root/$win32" >/dev/null
cmake --build "$native" -j "$jobs"

art_dir=""
[ -d "$native/art/out" ] && art_dir="$root/$native/art/out"
cmake -S . -B "$win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DGAUGE_ART_DIR="$art_dir" >/dev/null
cmake --build "$win32" -j "$jobs"
