#!/usr/bin/env bash
# Fuzzes both gauges with libFuzzer through the native panel host.
#   scripts/fuzz.sh [seconds per target, default 600] [target ...]
# Builds the clang tree build/fuzz (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer
# coverage in the modules), then runs each target from a working corpus seeded with
# fuzz/corpus/<gauge>/. Faults are written to build/fuzz/artifacts/<gauge>/; the exit status
# is non-zero if any target found one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(ewd_fuzz vsi_fuzz)
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2;; esac

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGAUGE_FUZZ=ON \
  -DGAUGE_DIST_DIR="$root/$build/dist" >/dev/null
cmake --build "$build" -j1 --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  case "$t" in
    ewd_fuzz) gauge=Tolmar_EWD ;;
    vsi_fuzz) gauge=Brenik_VSI ;;
    *) gauge=$t ;;
  esac
  work="$build/corpus/$gauge"
  artifacts="$build/artifacts/$gauge"
  mkdir -p "$work" "$artifacts"
  seeds=()
  [ -d "fuzz/corpus/$gauge" ] && seeds=("fuzz/corpus/$gauge")
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" 2>"$build/$t.log"; then
    status=1
    echo "$t FOUND A FAULT (log $build/$t.log, inputs in $artifacts/):"
    grep -E '^\*\*\*|ERROR|runtime error' "$build/$t.log" | head -5 || true
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$t.log" || true
done
exit $status
