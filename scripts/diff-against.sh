#!/usr/bin/env bash
# What did my change change? Compares the gauges of the working tree, as they are now, with
# those of a commit (default HEAD) over the built-in flight or a scenario:
#   scripts/diff-against.sh [COMMIT] [gaugeview diff options: FILE.csv, -o SHEET.png, --json ...]
# The commit's gauges are built once in a tree of their own, build/against/<commit hash>/
# (its sources from git archive, the gauges and their bitmaps alone, optimised), and reused
# the next time; the working tree's gauges and gaugeview are built in build/release, as ./run
# builds them. Exit status as gaugeview diff's: 0 nothing differs, 1 something differs,
# 2 trouble (also a commit that is not there or does not build). It runs where it is started:
# a scenario or sheet named relative to that folder is found there, as gaugeview diff finds it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

trouble() {
  echo "diff-against: $1" >&2
  exit 2
}

git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || trouble "$root is not a git working tree"
commit=HEAD
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ] && [ ! -f "$1" ]; then
  commit=$1
  shift
fi
hash=$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}") ||
  trouble "no commit $commit in $root (nor a scenario file of that name here)"
short=${hash:0:12}
tree=$root/build/against/$short
jobs=$(nproc 2>/dev/null || echo 2)

# The commit's gauges, unless an earlier run built them. One run builds a tree at a time.
mkdir -p "$tree"
exec 9>"$tree/.lock"
flock 9
if [ ! -f "$tree/built" ]; then
  echo "diff-against: building the gauges of $short in $tree (once; later runs reuse them)" >&2
  rm -rf "$tree/src" "$tree/src.part" "$tree/build"
  mkdir -p "$tree/src.part"
  git -C "$root" archive "$hash" | tar -x -C "$tree/src.part" || trouble "cannot take the sources of $short"
  mv "$tree/src.part" "$tree/src"
  cmake -S "$tree/src" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAUGE_SANITIZE=OFF \
    -DGAUGE_TESTS=OFF -DGAUGE_GAUGES_ONLY=ON >"$tree/build.log" 2>&1 &&
    cmake --build "$tree/build" -j "$jobs" >>"$tree/build.log" 2>&1 ||
    trouble "the gauges of $short do not build; see $tree/build.log"
  touch "$tree/built"
fi
exec 9>&-

# The working tree's gauges and gaugeview as they are now.
if [ ! -f "$root/build/release/CMakeCache.txt" ]; then
  "$root/scripts/build.sh" release >&2 || trouble "the working tree does not build"
else
  cmake --build "$root/build/release" -j "$jobs" --target gaugeview gauge_modules gauge_artwork >&2 ||
    trouble "the working tree does not build"
fi

set +e
"$root/build/release/tools/gaugeview" diff --before "$tree/build/gauges" "$@"
exit $?
