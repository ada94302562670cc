#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine, as root.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6opengl6-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  xvfb xauth chromium p7zip-full unzip fonts-dejavu-core fonts-noto-color-emoji
  libpulse-dev pulseaudio pulseaudio-utils espeak-ng
  libpocketsphinx-dev pocketsphinx-en-us pocketsphinx-testdata pocketsphinx
  fonts-droid-fallback poppler-utils
  python3-venv python3-pip
)
# Node.js comes with these machines (with its own npm); Debian's is the fallback.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || DEBIAN_PACKAGES+=(nodejs npm)

install_debian_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "setup: installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "setup: Debian packages present"
  fi
}

# `setup.sh fuzz`: only what `make fuzz` adds (clang with libFuzzer and AddressSanitizer).
if [ "${1:-}" = fuzz ]; then
  install_debian_packages clang-14 libclang-rt-14-dev
  exit 0
fi

# `setup.sh windows`: only what `make windows-backend` and its tests add: the mingw-w64
# cross-compiler (POSIX threads, for std::thread) and Wine to run the result.
if [ "${1:-}" = windows ]; then
  install_debian_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine
  exit 0
fi

install_debian_packages "${DEBIAN_PACKAGES[@]}"

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing npm packages (npm ci)"
  npm ci --no-audit --no-fund
else
  echo "setup: npm packages present"
fi

if ! command -v gcloud >/dev/null 2>&1; then
  echo "setup: the Google Cloud CLI (gcloud) with the Firestore emulator is required for the demo and the tests" >&2
  exit 1
fi
echo "setup: done"
