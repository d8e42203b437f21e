#!/usr/bin/env bash
# scripts/test.sh --root BUILD... on a fixture tree, against a stand-in for ctest and for
# .ci/cases.py: the sanitizer build's cases run with its options and time-out however its
# folder is spelt (relative, ./, a trailing slash, absolute, through a link), the plain build's
# without them, and a folder without results is refused.
# Needs root, as the root pass does (exit 77: skipped).
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/test.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root, as scripts/test.sh --root does"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/.ci" "$work/bin"
cp "$script" "$(dirname "$script")/build-settings.sh" "$tree/scripts/"
printf '#!/bin/bash\nexit 0\n' >"$tree/scripts/sweep-test-trees.sh"
cat >"$tree/.ci/cases.py" <<'STUB'
import sys
if sys.argv[1] == "select":
    print("^a$")
STUB
cat >"$work/bin/ctest" <<'STUB'
#!/bin/bash
# ctest --test-dir DIR ... --timeout N: records the build's folder, its sanitizer options and
# the time-out it was given.
timeout=""
args=("$@")
for i in "${!args[@]}"; do [ "${args[$i]}" != --timeout ] || timeout=${args[$((i + 1))]}; done
echo "$(basename "$2") asan=${ASAN_OPTIONS:+yes} timeout=$timeout" >>"$FAKE_CALLS"
STUB
chmod 0755 "$tree/scripts/"*.sh "$work/bin/ctest"
for build in build build-asan; do
  mkdir -p "$tree/$build/Testing"
  echo '<testsuite/>' >"$tree/$build/Testing/results.xml"
done
ln -s "$tree" "$work/link"

failures=0
plain="build asan= timeout=300"
sanitized="build-asan asan=yes timeout=600"
# spelling of the folders given | the ctest calls expected
cases=(
  "build|$plain"
  "./build|$plain"
  "build-asan|$sanitized"
  "build-asan/|$sanitized"
  "./build-asan|$sanitized"
  "build-asan//|$sanitized"
  "$tree/build-asan|$sanitized"
  "$work/link/build-asan|$sanitized"
  "|$plain;$sanitized"
)
for case in "${cases[@]}"; do
  given=${case%%|*}
  want=${case#*|}
  : >"$work/calls"
  code=0
  # shellcheck disable=SC2086 # no folder given is no argument
  out=$(cd "$work" && env FAKE_CALLS="$work/calls" PATH="$work/bin:/usr/bin:/bin" \
    "$tree/scripts/test.sh" --root $given 2>&1) || code=$?
  got=$(paste -sd';' "$work/calls")
  if [ $code -ne 0 ] || [ "$got" != "$want" ]; then
    echo "FAIL (--root ${given:-<none>}): exit $code, ctest ran: $got; expected: $want"
    echo "$out"
    failures=$((failures + 1))
  fi
done

code=0
out=$(env FAKE_CALLS="$work/calls" PATH="$work/bin:/usr/bin:/bin" "$tree/scripts/test.sh" --root nosuch 2>&1) ||
  code=$?
if [ $code -ne 2 ] || ! grep -q "no results in $tree/nosuch" <<<"$out"; then
  echo "FAIL (--root nosuch): exit $code: $out"
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] || exit 1
echo "passed"
