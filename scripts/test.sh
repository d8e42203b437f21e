#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds the
# non-UI tests with AddressSanitizer+UBSan and runs them too (fuzz corpora included).
# Usage: scripts/test.sh [--quick]   (--quick skips the sanitizer build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

scripts/install-deps.sh
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zyr-ccache}"
# Hits across clones in other folders (CI clones afresh each run).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM=offscreen

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build "$root/build"
# A test that fails is run once more: timing tests of whole programs can miss on a loaded
# machine; one that fails twice fails the run.
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2

if [ $quick -eq 0 ]; then
  build "$root/build-asan" -DZYR_SANITIZE=address -DZYR_BUILD_UI=OFF -DZYR_BUILD_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure --timeout 600 -LE 'ui|bench' \
      --repeat until-pass:2
fi
