#!/usr/bin/env bash
# The short fuzz run of ./test: each registered gauge's target, each file reader's and the x86
# machine's fast paths against its exact path for 30 seconds (FUZZ_SECONDS to change), the
# scenario file reader for 10 (FUZZ_SCENARIO_SECONDS).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-30}" gauges gau_file_fuzz bitmap_folder_fuzz machine_diff_fuzz \
  "scenario_fuzz:${FUZZ_SCENARIO_SECONDS:-10}"
