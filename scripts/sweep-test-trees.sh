#!/usr/bin/env bash
# Removes the temporary trees (tests/support/TempTree.h) that test cases killed at their
# time-out could not remove: the trees of this account in ${TMPDIR:-/tmp} made since
# <since-file> whose lock no process holds any more (the lock goes with its process). Names
# each tree it removes. scripts/test.sh runs it after every ctest.
# Usage: scripts/sweep-test-trees.sh <since-file>
set -euo pipefail
since=$1
find "${TMPDIR:-/tmp}" -mindepth 1 -maxdepth 1 -type d -name 'zyr-case-??????' -uid "$(id -u)" \
  -newer "$since" -print0 | while IFS= read -r -d '' tree; do
  if flock -n "$tree" rm -rf -- "$tree"; then
    echo "removed $tree, left by a case that was killed"
  fi
done
