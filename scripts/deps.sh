#!/usr/bin/env bash
# Installs the Debian packages the builds need on a fresh machine (only what is missing):
#   scripts/deps.sh build   what ./run needs: the compilers and the libraries of the tools
#   scripts/deps.sh test    that and what ./test adds: GoogleTest, Google Benchmark, clang for
#                           fuzzing, valgrind, hyperfine (timing two commands side by side),
#                           cpp-httplib, Chromium and chromedriver, and the HTTP clients
#                           the bench is tried with (ApacheBench, curl), and git (the
#                           comparison against a commit, scripts/diff-against.sh, is tried
#                           in a repository of its own)
# When another package manager holds the lock (an unattended upgrade on a new machine), it
# waits for it, at most GAUGE_APT_WAIT seconds (default 900), instead of failing at once.
set -euo pipefail
build=(cmake ninja-build pkg-config g++ g++-mingw-w64-i686 binutils-mingw-w64-i686 libunicorn-dev
       libcapstone-dev libpng-dev libgif-dev libfreetype-dev fonts-liberation2 zlib1g-dev)
test=(clang libclang-rt-14-dev libgtest-dev libbenchmark-dev valgrind hyperfine libcpp-httplib-dev chromium
      chromium-driver apache2-utils curl git)
case "${1:-test}" in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${test[@]}") ;;
  *) echo "deps.sh: build or test, not '$1'" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
wait_seconds=${GAUGE_APT_WAIT:-900}
deadline=$((SECONDS + wait_seconds))

# Runs apt-get with its arguments; while the failure is a held lock, tries again every 10 s
# until the deadline. apt-get itself waits for dpkg's lock (DPkg::Lock::Timeout); its list
# lock has no such wait, hence the loop.
apt() {
  local log
  log=$(mktemp)
  while true; do
    if DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=60 "$@" >"$log" 2>&1; then
      rm -f "$log"
      return 0
    fi
    if grep -qiE 'could not get lock|unable to lock|is held by process' "$log" && [ $SECONDS -lt $deadline ]; then
      echo "deps.sh: another package manager holds the lock; waiting ($((deadline - SECONDS)) s left)"
      sleep 10
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return 1
  done
}

apt update -qq
apt install -y -qq "${missing[@]}"
