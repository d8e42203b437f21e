#!/usr/bin/env bash
# Records the bundled sample call capture and shows the recording.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/recorder/ZyRecorder ] || [ ! -f samples/sample-call.pcap ]; then
  echo "run-sample: the recorder is not built yet; nothing to record." >&2
  exit 1
fi
exec build/recorder/zyr-record-sample samples/sample-call.pcap
