#!/usr/bin/env bash
# Builds the benchmarks without sanitizers (Release tree build/bench) and runs them.
#   scripts/bench.sh [Google Benchmark options, e.g. --benchmark_filter=textfmt]
# With BENCH_INSTRUCTIONS=1 it first counts instructions per call of each text format and
# per update of each gauge under valgrind (callgrind), figures the machine's load does not
# change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAUGE_SANITIZE=OFF >/dev/null
cmake --build "$build" -j1 --target gauge_bench
bench="$build/bench/gauge_bench"
"$bench" --verify

if [ "${BENCH_INSTRUCTIONS:-0}" = 1 ]; then
  collected() {  # instructions of one run of the loop
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --loop "$1" "$2" 2>&1 |
      sed -n 's/.*Collected : //p'
  }
  n=20000
  echo "instructions per call (callgrind, $n calls):"
  for loop in textfmt_5_1f snprintf_5_1f textfmt_left_5_1f snprintf_left_5_1f textfmt_fuel_4_0f0 \
              snprintf_fuel_4_0f0 textfmt_wsprintf_4d snprintf_4d update_Tolmar_EWD update_Brenik_VSI; do
    base=$(collected "$loop" 0)
    total=$(collected "$loop" "$n")
    printf '  %-22s %8d\n' "$loop" $(( (total - base) / n ))
  done
fi

exec "$bench" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
  --benchmark_report_aggregates_only=true "$@"
