#!/usr/bin/env bash
# Builds the project, records the bundled sample capture (one outgoing and one incoming
# UNISTIM call, samples/sample-call.pcap) with ZyRecorder and the capture plug-in, and
# prints each recording with its caller ID, direction and duration.
# Everything the run writes (settings, logs, recordings) goes to a temporary folder; the
# user's own folders are not touched. Set ZYR_KEEP=1 to keep that folder afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --run
# The build scripts/test.sh makes too: whichever of the two runs second builds only what the
# first did not.
# shellcheck source=scripts/build-settings.sh
source "$root/scripts/build-settings.sh"
cmake -S . -B build -G Ninja "${PLAIN_BUILD_SETTINGS[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target ZyRecorder zyr-recordings MultiZyR

sample="$root/samples/sample-call.pcap"
manifest="$root/samples/sample-call.json"
work=$(mktemp -d "${TMPDIR:-/tmp}/zyr-sample-XXXXXX")
recorder_pid=
cleanup() {
  if [ -n "$recorder_pid" ] && kill -0 "$recorder_pid" 2>/dev/null; then
    "$root/build/bin/ZyRecorder" stop || kill "$recorder_pid" 2>/dev/null || true
  fi
  if [ "${ZYR_KEEP:-0}" = 1 ]; then echo "run-sample: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

export ZYR_PREFIX="$root/build"
export ZYR_COMMON_APPDATA="$work/common"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share"
# the instance lock that outlives a session lies below the cache folder: a recorder the user
# already runs does not hold back the sample's
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_DOCUMENTS_DIR="$work/home/Documents"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
recordings="$work/recordings"
mkdir -p "$recordings"

# The plug-in's settings: the sample's phone and server, and the capture file to replay.
python3 - "$manifest" "$sample" "$ZYR_COMMON_APPDATA/Quorvane/Configuration/voip-sip.xml" <<'PY'
import json, os, sys
from xml.sax.saxutils import escape
manifest, capture, target = sys.argv[1:4]
settings = json.load(open(manifest))["settings"]
settings["CaptureDevice"] = capture
os.makedirs(os.path.dirname(target), exist_ok=True)
with open(target, "w") as f:
    f.write('<?xml version="1.0"?>\n<profile version="1">\n<section name="settings">\n')
    for key, value in settings.items():
        f.write("<%s>%s</%s>\n" % (key, escape(str(value)), key))
    f.write("</section>\n</profile>\n")
PY
# The recorder's settings: record every call into the temporary folder.
config="$XDG_CONFIG_HOME/Quorvane/Zy Recorder/Configuration"
mkdir -p "$config"
cat > "$config/config.xml" <<XML
<?xml version="1.0"?>
<profile version="1"><section name="settings">
<AutoRecord>1</AutoRecord><DiscardShort>0</DiscardShort><Path>$recordings/</Path>
</section></profile>
XML

calls=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["calls"]))' "$manifest")
echo "run-sample: recording the $calls calls of $(basename "$sample") ..."
"$root/build/bin/ZyRecorder" &
recorder_pid=$!

# The capture replays in real time and then starts over; wait for its calls, then stop.
deadline=$((SECONDS + 90))
while [ "$(find "$recordings" -name '*.zyr' | wc -l)" -lt "$calls" ]; do
  if [ $SECONDS -ge $deadline ] || ! kill -0 "$recorder_pid" 2>/dev/null; then
    echo "run-sample: the calls were not recorded; the recorder's log:" >&2
    tail -n 20 "$ZYR_COMMON_APPDATA/Quorvane/Zy Recorder/Log/ZyrRecorder-log.txt" >&2 || true
    exit 1
  fi
  sleep 0.5
done
"$root/build/bin/ZyRecorder" stop
wait "$recorder_pid" || true
recorder_pid=

"$root/build/bin/zyr-recordings" "$recordings"
