#!/usr/bin/env bash
# Contact sheets of the artwork, one per gauge: every picture enlarged 4x on a dark grey
# ground with its identifier under it, in dist/preview/<gauge>-art.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native="${GAUGE_NATIVE_BUILD:-$root/build/release}"
out="${GAUGE_PREVIEW_DIR:-$root/dist/preview}"
sheet="$native/art/art_sheet"
if [ ! -x "$sheet" ]; then
  echo "preview-art: $sheet is missing; build it first (scripts/build.sh release)" >&2
  exit 1
fi
mkdir -p "$out"
# Every gauge whose bitmaps the build drew (the registered ones: gauge_artwork).
for dir in "$native"/art/out/*/; do
  gauge=$(basename "$dir")
  "$sheet" "$dir" "$out/$gauge-art.png"
  echo "preview-art: $out/$gauge-art.png"
done
