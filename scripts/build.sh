#!/usr/bin/env bash
# Builds the gauges and the tools.
#   scripts/build.sh           the test build: the native tree build/native (host, tools, tests,
#                              modules as shared objects, with AddressSanitizer and
#                              UndefinedBehaviorSanitizer), then the cross tree (the .gau files
#                              and the test gauges)
#   scripts/build.sh release   what users run: the native tree build/release (the tools, the
#                              modules and the artwork, optimised, without sanitizers), then the
#                              cross tree with the .gau files alone
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
win32=build/win32
case "${1:-test}" in
  test)
    tests=ON
    native=build/native
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DGAUGE_WIN32_BUILD_DIR="$root/$win32" >/dev/null
    cmake --build "$native" -j "$jobs"
    ;;
  release)
    tests=OFF
    native=build/release
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAUGE_SANITIZE=OFF -DGAUGE_TESTS=OFF \
      -DGAUGE_WIN32_BUILD_DIR="$root/$win32" >/dev/null
    cmake --build "$native" -j "$jobs" --target gaugeview gaurun apu_publisher gaugepack art_sheet gauge_modules gauge_artwork
    ;;
  *)
    echo "build.sh: build 'test' (the default) or 'release', not '$1'" >&2
    exit 2
    ;;
esac

# The cross build links the bitmaps the native tree drew into the .gau files.
art_dir=""
[ -d "$native/art/out" ] && art_dir="$root/$native/art/out"
cmake -S . -B "$win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DGAUGE_ART_DIR="$art_dir" -DGAUGE_TESTS=$tests >/dev/null
cmake --build "$win32" -j "$jobs"
