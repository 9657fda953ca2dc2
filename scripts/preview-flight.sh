#!/usr/bin/env bash
# Plays the built-in flight through both gauges side by side and writes the preview:
# dist/preview/flight.gif, dist/preview/flight-sheet.png, one PNG per key moment in
# dist/preview/frames/, and one still answering "N1 95 %, flaps 2, 1500 ft/min descent".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native="${GAUGE_NATIVE_BUILD:-$root/build/release}"   # another build tree, for trying it out
tool="$native/tools/gaugeview"
out="${GAUGE_PREVIEW_DIR:-$root/dist/preview}"
if [ ! -x "$tool" ]; then
  echo "preview-flight: $tool is not built; run scripts/build.sh release first" >&2
  exit 1
fi
mkdir -p "$out/frames"
export ASAN_OPTIONS=detect_leaks=0   # for a sanitizer tree given in GAUGE_NATIVE_BUILD
"$tool" play --flight -o "$out/flight.gif" --sheet "$out/flight-sheet.png" --frames "$out/frames"
# The README's first render command.
"$tool" render n1_1_pct=95 n1_2_pct=95 n2_1_pct=97 n2_2_pct=97 egt_1_c=760 egt_2_c=755 \
  ff_1=5800 ff_2=5790 tla_1_pct=90 tla_2_pct=90 fuel_left_lb=9000 fuel_center_lb=4000 \
  fuel_right_lb=9000 flap_lever=2 flap_pos=9829 vs_fpm=-1500 apu=avail \
  --scale 3 -o "$out/n1-95-flaps-2-descent-1500.png"
