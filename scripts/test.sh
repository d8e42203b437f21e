#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The tests of the code that
# reads outside input and every fuzz corpus (target zyr_input_checks, labels "input" and "fuzz";
# see cmake/ZyrTesting.cmake) run in a second build, with AddressSanitizer+UBSan, and the plain
# build leaves them out. Leak reports fail the run, except what tests/support/lsan.supp names.
# Usage: scripts/test.sh [--quick]   (--quick skips the sanitizer stage and runs every test
# in the plain build). Where ZYR_SANITIZER_CASES_AFTER names a file, the sanitizer stage's cases
# wait while it is there and the process whose id it holds runs (CI's, during its root pass).
#        scripts/test.sh --root [BUILD...]   (as root, after a run by the account that owns the
# builds: runs again, in both builds (or those named) and without building, every case
# labelled root and every case that skipped in that run, then holds the labels root and userns
# to what the cases did (.ci/cases.py check). The files the pass leaves in the builds are given
# back to their owner.)
# A case that fails is run once more; the cases that needed it are named ("needed a retry:")
# and listed in build/tests-retried.txt. Each stage's results are in <build>/Testing/results.xml
# (JUnit), those of the retry in <build>/Testing/results-retry.xml; build/Testing/passed is
# there once the plain stage's cases have passed (CI starts that build's root pass then).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
as_root=0
[ "${1:-}" = "--quick" ] && quick=1
[ "${1:-}" = "--root" ] && as_root=1
[ $as_root -eq 0 ] || shift

[ $as_root -eq 1 ] || scripts/install-deps.sh
jobs=$(nproc)
# Many cases wait on other programs (peers, a virtual display, a killed recorder): one more
# case than there are cores keeps the cores busy.
test_jobs=$((jobs + 1))
# shellcheck source=scripts/build-settings.sh
source "$root/scripts/build-settings.sh"
export QT_QPA_PLATFORM=offscreen

# The plain stage builds as scripts/build-settings.sh says (scripts/run-sample.sh builds the same
# folder the same way), and the compiler cache serves every file that did not change. The
# sanitizer stage compiles everything it builds in batches. CI compiles alone each test
# file that a change touches (.ci/check-headers.py). A batch that does not compile (two files
# of one target with the same file-local name) is no test failure: the build goes on file by
# file, and the names to list in cmake/ZyrUnity.cmake are shown.
build() {  # build <dir> <target> <cmake args...>
  local dir=$1 target=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  if ! cmake --build "$dir" -j "$jobs" --target "$target" -- -k 0 2>&1 | tee "$dir/build-output.log"; then
    if grep -q '^FAILED: .*/Unity/unity_' "$dir/build-output.log"; then
      echo "test.sh: batches that do not compile (list the clashing files in cmake/ZyrUnity.cmake):"
      grep -A3 '^FAILED: .*/Unity/unity_' "$dir/build-output.log" | grep -E 'error|FAILED' || true
      cmake -S "$root" -B "$dir" -DZYR_UNITY_BUILD=OFF -DZYR_UNITY_TEST_PROGRAMS=OFF >/dev/null
      cmake --build "$dir" -j "$jobs" --target "$target"
    else
      return 1
    fi
  fi
}

# ctest_run <build dir> <ctest args...>: ctest, then the trees of the cases it killed at their
# time-out are removed (scripts/sweep-test-trees.sh): no run leaves them in /tmp.
ctest_run() {
  local dir=$1 since rc=0
  mkdir -p "$dir/Testing/Temporary"
  since=$(mktemp "$dir/Testing/Temporary/since-XXXXXX")
  ctest --test-dir "$@" || rc=$?
  "$root/scripts/sweep-test-trees.sh" "$since" | sed 's/^/test.sh: /'
  rm -f "$since"
  return $rc
}

# run_tests <build dir> <ctest args...>: a case that fails is run once more, since timing
# tests of whole programs can miss on a loaded machine; one that fails twice fails the run.
# Every case that needed it is named, so that a case that passes by chance is seen at once.
retried="$root/build/tests-retried.txt"
[ $as_root -eq 1 ] || { mkdir -p "$root/build" && : > "$retried" && rm -f "$root/build/Testing/passed"; }
run_tests() {
  local dir=$1; shift
  rm -f "$dir/Testing/results-retry.xml" "$dir/Testing/Temporary/LastTestsFailed.log"
  if ctest_run "$dir" -j "$test_jobs" --output-on-failure --output-junit "$dir/Testing/results.xml" "$@"; then
    return 0
  fi
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  [ -s "$failed" ] || return 1
  cut -d: -f2- "$failed" | tee -a "$retried" | sed 's/^/test.sh: needed a retry: /'
  ctest_run "$dir" -j "$test_jobs" --output-on-failure --output-junit "$dir/Testing/results-retry.xml" \
    --rerun-failed "$@"
}

# The sanitizer stage's options (leak reports fail a case; the suppressions are given per case).
sanitized() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp" "$@"
}

# root_tests <build dir> <ctest args...>: the cases of the build's ordinary run that need root
# (.ci/cases.py select), as root, with one retry as above; results in results-root.xml.
root_tests() {
  local dir=$1; shift
  local cases failed="$dir/Testing/Temporary/LastTestsFailed.log"
  cases=$(python3 "$root/.ci/cases.py" select "$dir")
  rm -f "$dir/Testing/results-root-retry.xml" "$failed"
  if ctest_run "$dir" -j "$test_jobs" --output-on-failure --output-junit "$dir/Testing/results-root.xml" \
      -R "$cases" "$@"; then
    return 0
  fi
  [ -s "$failed" ] || return 1
  cut -d: -f2- "$failed" | sed 's/$/ (as root)/' | tee -a "$retried" | sed 's/^/test.sh: needed a retry: /'
  ctest_run "$dir" -j "$test_jobs" --output-on-failure --output-junit "$dir/Testing/results-root-retry.xml" \
    --rerun-failed "$@"
}

# give_back <build dir>: what root made in the build (ctest's records, the cases' files) is the
# build owner's again, so that the account can rebuild, rerun and remove it. -execdir works from
# the folder find has open, so a name swapped for a link meanwhile leads nowhere else.
give_back() {
  local owner
  owner=$(stat -c %u:%g "$1")
  [ "${owner%%:*}" != 0 ] || return 0
  find "$1" -xdev -user 0 -execdir chown -h "$owner" {} +
}

if [ $as_root -eq 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "test.sh --root: runs as root, after scripts/test.sh as the account that owns the builds" >&2
    exit 2
  fi
  builds=()
  if [ $# -eq 0 ]; then
    for dir in "$root/build" "$root/build-asan"; do
      [ ! -f "$dir/Testing/results.xml" ] || builds+=("$dir")
    done
  fi
  for dir in "$@"; do
    case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
    dir="${dir%/}"
    if [ ! -f "$dir/Testing/results.xml" ]; then
      echo "test.sh --root: no results in $dir: run scripts/test.sh as the account that owns the builds first" >&2
      exit 2
    fi
    builds+=("$dir")
  done
  if [ ${#builds[@]} -eq 0 ]; then
    echo "test.sh --root: no results in build/: run scripts/test.sh as the account that owns the builds first" >&2
    exit 2
  fi
  # Its cases need the sanitizer's options and time-out however its folder was given (./, //,
  # a link).
  asan_dir=$(realpath -m "$root/build-asan")
  failed=0
  for dir in "${builds[@]}"; do
    if [ "$(realpath -m "$dir")" = "$asan_dir" ]; then
      sanitized root_tests "$dir" --timeout 600 || failed=1
    else
      root_tests "$dir" --timeout 300 || failed=1
    fi
    give_back "$dir"
  done
  python3 "$root/.ci/cases.py" check "${builds[@]}" || failed=1
  give_back "$root/build"
  exit $failed
fi

# The sanitizer build needs nothing of the plain stage, so it goes on beside it at the
# scheduler's idle priority: it gets only the time that the plain build (its links, its last
# files) and its cases (they wait on peers, virtual displays, timers and one another) leave
# the cores, and none that they would use. Its own process group, so that a run that ends
# early (a file that does not compile, a case that failed twice, a signal) ends it too; its
# output is shown when it is waited for.
build_sanitized() {
  build "$root/build-asan" zyr_input_checks -DZYR_UNITY_BUILD=ON -DZYR_UNITY_PROGRAMS_ALONE=OFF \
        -DZYR_SANITIZE=address -DZYR_BUILD_UI=OFF -DZYR_BUILD_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
}
sanitizer_build=""
stop_sanitizer_build() {
  [ -z "$sanitizer_build" ] || kill -- "-$sanitizer_build" 2>/dev/null || true
}
trap stop_sanitizer_build EXIT
if [ $quick -eq 0 ]; then
  mkdir -p "$root/build-asan"
  set -m
  (
    chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    build_sanitized
  ) >"$root/build-asan/stage-output.log" 2>&1 </dev/null &
  sanitizer_build=$!
  set +m
fi
plain_input=OFF
[ $quick -eq 0 ] || plain_input=ON
build "$root/build" all "${PLAIN_BUILD_SETTINGS[@]}" -DZYR_PLAIN_INPUT_TESTS=$plain_input
run_tests "$root/build" --timeout 300
touch "$root/build/Testing/passed"

if [ $quick -eq 0 ]; then
  # On cores that other work kept busy all along (a shared runner, a loaded machine), the idle
  # build got no time at all, and an ordinary account cannot raise its priority again: what is
  # left of it is built now, at the normal one (ninja keeps what was built).
  echo "test.sh: the sanitizer build (begun beside the plain stage, ended at the normal priority):"
  stop_sanitizer_build
  wait "$sanitizer_build" 2>/dev/null || true
  sanitizer_build=""
  cat "$root/build-asan/stage-output.log"
  build_sanitized
  # CI runs the plain build's root pass beside the sanitizer build, and these cases only after
  # it, so that neither pass's cases wait for a processor that the other's took.
  # A holder that ended without removing the file (killed) holds nothing up.
  hold="${ZYR_SANITIZER_CASES_AFTER:-}"
  held() {
    local holder
    holder=$(cat "$hold" 2>/dev/null) || return 1
    [[ "$holder" =~ ^[0-9]+$ ]] && [ -d "/proc/$holder" ]
  }
  if [ -n "$hold" ] && held; then
    echo "test.sh: the sanitizer stage's cases wait until $hold is gone"
    while held; do sleep 1; done
  fi
  sanitized run_tests "$root/build-asan" --timeout 600 -L '^(input|fuzz)$'
fi
if [ -s "$retried" ]; then
  echo "test.sh: passed, but these cases needed a retry (they pass by chance; see $retried):"
  sed 's/^/  /' "$retried"
fi
