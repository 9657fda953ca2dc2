#!/usr/bin/env bash
# Fuzzes with libFuzzer: every registered gauge through the native panel host (<folder>_fuzz:
# ewd_fuzz, vsi_fuzz ...), the readers of files from anywhere: gauge files (gau_file_fuzz),
# bitmap folders (bitmap_folder_fuzz) and scenario files (scenario_fuzz), and the x86
# machine's fast paths against its exact path over generated code (machine_diff_fuzz).
#   scripts/fuzz.sh [seconds per target, default 600] [target[:seconds] ...]
# The target "gauges" stands for every registered gauge's; with no target, those are run.
# Builds the clang tree build/fuzz (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer
# coverage in the modules and the readers), then runs each target from a working corpus
# seeded with fuzz/corpus/<name>/ (and the words of fuzz/<name>.dict where there is one),
# the built .gau files (dist/, build/win32/tests/) or the artwork (build/native/art/out/).
# Faults are written to build/fuzz/artifacts/<name>/; the exit status is non-zero if any
# target found one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
shift || true
requested=("$@")
[ ${#requested[@]} -eq 0 ] && requested=(gauges)
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2;; esac

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGAUGE_FUZZ=ON \
  -DGAUGE_DIST_DIR="$root/$build/dist" >/dev/null
# The registered gauges' targets and modules, as the build lists them.
declare -A gauge_of=()
gauge_targets=()
while read -r t module; do
  gauge_of[$t]=$module
  gauge_targets+=("$t")
done <"$build/fuzz/fuzz_targets.txt"
targets=()
for r in "${requested[@]}"; do
  if [ "${r%%:*}" = gauges ]; then
    for t in "${gauge_targets[@]}"; do targets+=("$t${r#gauges}"); done
  else
    targets+=("$r")
  fi
done
cmake --build "$build" -j1 --target faulty_fuzz pack_folder "${targets[@]%%:*}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# First the harness's own check: a gauge told to make each kind of fault must be caught, with
# a message naming the fault, and the same gauge without a fault must pass.
# Input bytes: 0x23 sets variable 13 (the fault) to the next 4 bytes, 0x60 0x02 sets variable
# 10 to NaN, 0xa0 is one update.
selfcheck() {  # name, input bytes (printf escapes), message expected on a fault ("" for none)
  local input="$build/selfcheck.in" log="$build/selfcheck.log"
  printf "$2" >"$input"
  if "$build/fuzz/faulty_fuzz" "$input" >"$log" 2>&1; then
    [ -z "$3" ] && return 0
    echo "harness self-check: '$1' was not caught" >&2
  else
    [ -n "$3" ] && grep -q -- "$3" "$log" && return 0
    echo "harness self-check: '$1' gave an unexpected result:" >&2
    grep -E '^\*\*\*|ERROR' "$log" | head -3 >&2 || true
  fi
  exit 1
}
selfcheck "no fault"           '\x23\x00\x00\x00\x00\x60\x02\x61\x04\x62\x06\xa0\xa0' ""
selfcheck "writes a neighbour" '\x23\x01\x00\x00\x00\xa0' "callback of faulty_text wrote the record of faulty_needle"
selfcheck "overruns its text"  '\x23\x02\x00\x00\x00\xa0' "heap-buffer-overflow"
selfcheck "changes a flag bit" '\x23\x03\x00\x00\x00\xa0\xa0' "callback of faulty_needle wrote the record of faulty_needle"
selfcheck "needle NaN"         '\x23\x04\x00\x00\x00\x60\x02\xa0\xa0' "needle faulty_needle was handed NaN"
selfcheck "icon out of range"  '\x23\x05\x00\x00\x00\xa0' "icon faulty_icon result 7.5"
selfcheck "bad character"      '\x23\x06\x00\x00\x00\xa0' "faulty_text text .* holds"
selfcheck "writes the header"  '\x23\x07\x00\x00\x00\xa0' "wrote the gauge header"
selfcheck "short text"         '\x23\x08\x00\x00\x00\xa0' "expected 5 characters"
echo "harness self-check: every fault of the faulty gauge caught"

status=0
for target in "${targets[@]}"; do
  t=${target%%:*}
  run_seconds=$seconds
  [ "$t" != "$target" ] && run_seconds=${target#*:}
  case "$run_seconds" in ''|*[!0-9]*) echo "fuzz.sh: seconds of $t must be a whole number" >&2; exit 2;; esac
  options=(-timeout=20 -rss_limit_mb=4096)
  case "$t" in
    # Files up to four times the longest line; a second is far beyond reading one.
    scenario_fuzz) gauge=scenario; options=(-timeout=1 -rss_limit_mb=4096 -max_len=16384) ;;
    # Two bytes a choice: programs of every size from the start.
    machine_diff_fuzz) gauge=machine_diff; options=(-timeout=20 -rss_limit_mb=4096 -max_len=2048 -len_control=0) ;;
    *) gauge=${gauge_of[$t]:-$t} ;;  # a gauge's corpus is named after its module
  esac
  work="$build/corpus/$gauge"
  artifacts="$build/artifacts/$gauge"
  mkdir -p "$work" "$artifacts"
  seeds=()
  [ -d "fuzz/corpus/$gauge" ] && seeds=("fuzz/corpus/$gauge")
  case "$t" in
    gau_file_fuzz)  # every gauge file the builds made, good and deliberately broken
      seeds=("$build/seeds/gau_file")
      mkdir -p "${seeds[0]}"
      cp dist/*.gau build/win32/tests/*.gau "${seeds[0]}/" 2>/dev/null || true
      [ -n "$(ls "${seeds[0]}")" ] || { echo "fuzz.sh: no .gau files to seed $t: run scripts/build.sh" >&2; exit 2; }
      options=(-timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=400000) ;;
    bitmap_folder_fuzz)  # the artwork of every gauge the build drew, one input a folder
      seeds=("$build/seeds/bitmap_folder")
      mkdir -p "${seeds[0]}"
      found=0
      for dir in build/native/art/out/*/; do
        [ -d "$dir" ] || continue
        found=1
        "$build/fuzz/pack_folder" "$dir" "${seeds[0]}/$(basename "$dir")"
      done
      [ "$found" = 1 ] || { echo "fuzz.sh: no artwork to seed $t: run scripts/build.sh" >&2; exit 2; }
      options=(-timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=400000) ;;
  esac
  [ -f "fuzz/$gauge.dict" ] && options+=(-dict="fuzz/$gauge.dict")
  echo "== $t: ${run_seconds}s"
  if ! "$build/fuzz/$t" -max_total_time="$run_seconds" "${options[@]}" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" 2>"$build/$t.log"; then
    status=1
    echo "$t FOUND A FAULT (log $build/$t.log, inputs in $artifacts/):"
    grep -E '^\*\*\*|ERROR|runtime error' "$build/$t.log" | head -5 || true
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$t.log" || true
done
exit $status
