#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the project needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  # the fuzzers: clang 16 with libFuzzer and the sanitizers' runtime, and its symbolizer
  clang-16 libclang-rt-16-dev llvm-16
  # detection and text
  libpcre2-dev libicu-dev
  # images, fonts, compression
  libfreetype-dev fonts-dejavu-core zlib1g-dev libpng-dev libjpeg-dev libjpeg-turbo-progs
  libbrotli-dev
  # ids, model files, JSON
  uuid-dev flatbuffers-compiler libflatbuffers-dev python3-flatbuffers nlohmann-json3-dev
  # the desktop shell: window, web view, tray
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev
  # running the shell's tests without a display
  xvfb xauth dbus dbus-x11 openbox xdotool x11-utils imagemagick xclip python3-gi
  # python tooling (model export and golden fixtures)
  python3 python3-numpy
  # a headless browser for the page tests and the training tools' page rendering
  chromium
  # the page tests' runner; npm is added below only when no npm is on the PATH
  nodejs
)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root (it calls apt-get)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node.js build that bundles its own npm conflicts with Debian's npm package.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page tests' own packages, exactly as locked.
npm ci --prefix "$(dirname "$0")/../ui/tests" --no-audit --no-fund
