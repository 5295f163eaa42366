#!/usr/bin/env bash
# Keeps the Windows implementations compiling: a syntax check of every
# */windows/*.cpp with the MinGW-w64 cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=x86_64-w64-mingw32-g++-posix
command -v "$CXX" >/dev/null || { echo "windows: $CXX missing, check skipped"; exit 0; }
# Only the header-only libraries the sources use, not the host's C headers.
inc="$(mktemp -d)"
trap 'rm -rf "$inc"' EXIT
ln -s /usr/include/nlohmann "$inc/nlohmann"
ln -s /usr/include/asio "$inc/asio"
ln -s /usr/include/asio.hpp "$inc/asio.hpp"
count=0
while IFS= read -r file; do
  "$CXX" -std=c++23 -fsyntax-only -Wall -Isrc -I"$inc" "$file"
  count=$((count + 1))
done < <(git ls-files 'src/**/windows/*.cpp')
echo "windows: $count files compile"
