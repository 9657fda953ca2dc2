#!/usr/bin/env bash
# Builds the benchmarks without sanitizers (Release tree build/bench) and runs them.
#   scripts/bench.sh [Google Benchmark options, e.g. --benchmark_filter=textfmt]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAUGE_SANITIZE=OFF \
  -DGAUGE_DIST_DIR="$root/$build/dist" >/dev/null
cmake --build "$build" -j1 --target gauge_bench
"$build/bench/gauge_bench" --verify
exec "$build/bench/gauge_bench" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
  --benchmark_report_aggregates_only=true "$@"
