#!/usr/bin/env bash
# The whole built-in flight compared by gaugeview diff, against one play of it, side by side in
# one hyperfine run (the release tools ./run builds, the whole process timed from outside):
#   play --flight                     update and draw both gauges, write the GIF and the sheet
#   diff --before build/release/gauges  the build against itself, native against native
#   diff --before dist                the real .gau files under emulation against the native build
#   play --flight with the .gau files  where diff --before dist spends its time: the emulated updates
# Prints each command's fastest run of N (default 7) and each diff's ratio to play's.
#   bench/diff_flight.sh [N]     (after ./run, which makes build/release and dist/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-7}
view=build/release/tools/gaugeview
[ -x "$view" ] && [ -f dist/Tolmar_EWD.gau ] || {
  echo "diff_flight: run ./run first (it builds $view and dist/)" >&2
  exit 2
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# diff exits 1 when something differs: a run that finds a difference is no measure of this.
hyperfine -N -w 1 -r "$runs" --export-csv "$out/times.csv" \
  -n play "$view play --flight -o $out/flight.gif" \
  -n diff-native "$view diff --before build/release/gauges --flight -o $out/native.png" \
  -n diff-gau "$view diff --before dist --flight -o $out/gau.png" \
  -n play-gau "$view play --flight --ewd dist/Tolmar_EWD.gau --vsi dist/Brenik_VSI.gau -o $out/gau.gif" >&2
# command,mean,stddev,median,user,system,min,max
awk -F, 'NR > 1 { min[$1] = $7; order[NR] = $1 }
  END {
    for (i = 2; i <= NR; ++i) {
      c = order[i]
      printf "%-12s fastest %.3f s", c, min[c]
      if (c != "play") printf ", %.2f times play", min[c] / min["play"]
      printf "\n"
    }
  }' "$out/times.csv"
