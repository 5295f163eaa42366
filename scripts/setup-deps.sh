#!/usr/bin/env bash
# Installs what building and testing Quillow needs on Debian 12, then the
# page's npm packages. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  cmake ninja-build pkg-config g++ git g++-mingw-w64-x86-64-posix
  # C++ layout (scripts/format.sh)
  clang-format-14
  # fuzz targets (scripts/fuzz)
  clang-16 libclang-rt-16-dev
  # native libraries
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libsecret-1-dev
  libsqlitecpp-dev libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libasio-dev
  libsodium-dev libicu-dev libwebp-dev webp libspng-dev libzip-dev libbrotli-dev libfmt-dev libcpp-httplib-dev
  libx11-dev libxi-dev libxcb1-dev libxcb-shape0-dev libxcb-xfixes0-dev libxcb-xinput-dev libxcb-keysyms1-dev libgtest-dev libgmock-dev libbenchmark-dev
  # run time helpers
  ffmpeg openssl ca-certificates python3 minisign
  # page build and browser tests
  chromium
  # Chinese, Japanese and Korean text in the page (Nunito has no CJK glyphs), and colour emoji
  fonts-noto-cjk fonts-noto-color-emoji
  # headless test session: X server, tray host, input, credential store
  xvfb xauth trayer xdotool imagemagick dbus dbus-x11 gnome-keyring libsecret-tools
  # screen patterns and clipboard read-back in the screenshot tests
  x11-xserver-utils xclip
  # a compositing manager for the transparency test, a framing window manager for the companions' places
  xcompmgr openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

command -v npm >/dev/null || { echo "npm is missing: install Node.js 20 with npm"; exit 1; }

# Page packages, from the committed lock file.
if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

# The stand-in service's test CA and server certificate (developer builds trust it).
if [ -x tools/standin/make-test-ca.sh ]; then
  tools/standin/make-test-ca.sh build-ca >/dev/null
fi
