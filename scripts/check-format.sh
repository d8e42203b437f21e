#!/usr/bin/env bash
# Checks that every tracked C and C++ file is laid out as the checked-in .clang-format says
# (exit 1 and the places otherwise). With file names, checks only those.
# Usage: scripts/check-format.sh [FILE...]      mend with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  printf '%s\0' "$@"
else
  git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.c'
fi | xargs -0 -r -n 40 -P "$(nproc)" clang-format --dry-run --Werror
