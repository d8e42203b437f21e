#!/usr/bin/env bash
# The corpus replays keep to the test tree: run as CTest runs them, in a mount namespace where
# the machine-wide folder (/var/lib) and the home folder are empty folders of their own, they
# must leave both empty. Needs root for the namespace (exit 77: skipped).
# Usage: fuzz/keeps_to_test_tree.sh BUILD_DIR
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "needs root for a mount namespace"; exit 77; }
exec unshare --mount --propagation private bash -euo pipefail -c '
  build=$1 home=${HOME:-/root}
  mount -t tmpfs zyr-empty-var-lib /var/lib
  mount -t tmpfs zyr-empty-home "$home"
  if ! ctest --test-dir "$build" -R "^fuzz_" -E "^fuzz_replays_keep_to_the_test_tree$" -j "$(nproc)" \
       --output-on-failure >"$build/fuzz-replays-kept.log" 2>&1; then
    cat "$build/fuzz-replays-kept.log"
    exit 1
  fi
  left=$(find /var/lib "$home" -mindepth 1)
  if [ -n "$left" ]; then
    echo "the fuzz corpus replays wrote outside the test tree:"
    echo "$left"
    exit 1
  fi
  echo "the fuzz corpus replays left /var/lib and $home untouched"
' keeps_to_test_tree "$1"
