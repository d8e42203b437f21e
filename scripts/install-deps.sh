#!/usr/bin/env bash
# The one list of Debian packages that building, running and testing need.
# Usage: scripts/install-deps.sh [--run]
#   --run   only what building the programs and running them needs (scripts/run-sample.sh);
#           without it, also every tool the tests use (scripts/test.sh).
# Idempotent: skips apt-get entirely when everything is present.
set -euo pipefail

RUN_PACKAGES=(
  # build (the configuration also asks for the test and benchmark libraries)
  cmake ninja-build g++ ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  librapidcheck-dev  # property tests over what people type or paste
  # libraries
  libboost-dev libboost-regex-dev libtinyxml-dev zlib1g-dev libssl-dev libgsm1-dev
  libpcap-dev libpcap0.8 libusb-1.0-0-dev libopus-dev libspeexdsp-dev libbcg729-dev
  libavcodec-dev libavutil-dev libswresample-dev libasound2-dev qt6-base-dev libxcb1-dev
  qt6-wayland  # Qt's Wayland platform plug-in: the windows on a Wayland desktop (Debian's default)
  # programs the system runs
  libcap2-bin xdg-utils
  libsystemd-dev  # sd-bus: logind's sleep and session signals on the system bus
  patchelf  # the installed wizard's absolute path to the plug-in (capabilities ignore $ORIGIN)
  tzdata  # local time of file names and the player's date ranges (also read by python in tests)
  python3  # scripts/run-sample.sh writes the sample's settings with it
)
TEST_PACKAGES=(
  # the fuzz targets, the format check, and the test programs' linker
  clang libclang-rt-14-dev clang-format
  lld  # links the test programs in a third of the time
  # the recorder's windows under a virtual X display, with a window manager and a tray host
  xvfb xdotool openbox trayer x11-utils
  xclip  # a clipboard owned by another program, pasted into the windows
  weston  # a real Wayland compositor (headless) for the programs' windows and its screenshooter
  # independent peers used by the tests
  python3-crcmod tshark wireshark-common ffmpeg sox multimon-ng espeak-ng iproute2 sip-tester tcpdump
  sndfile-programs
  openssl  # reference cipher runs of the recording-file tests
  desktop-file-utils  # desktop-file-validate checks the installed desktop entries
  dbus-daemon  # a private system bus with a stand-in login manager
  # the tap link's real libusb code against an emulated USB bus
  umockdev libumockdev-dev
  # a loaded machine for a run of the whole suite under load (tool tests' time limits)
  stress-ng
  git  # CI's layout and header checks ask it which files a change touches
)

case "${1:-}" in
  --run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  "") PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# One query for the whole list: one per package took seconds, and every run asks twice. It
# fails when the machine has never heard of a package, which is then missing like the others.
installed=" "
while IFS= read -r line; do
  [[ "$line" != *":install ok installed" ]] || installed+="${line%%:*} "
done < <(dpkg-query -W -f='${Package}:${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these packages are missing, and installing them needs root (there is no sudo here)." >&2
    echo "install-deps: as root, run:" >&2
    echo "  DEBIAN_FRONTEND=noninteractive apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}" >&2
    echo "install-deps: then run this command again." >&2
    exit 1
  fi
  SUDO=(sudo -E)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
