#!/usr/bin/env bash
# Configures and builds Quillow (developer build) into build/
# ($QUILLOW_BUILD_DIR), with $QUILLOW_CXX_FLAGS and $QUILLOW_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QUILLOW_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUILLOW_CXX_FLAGS:+"-DCMAKE_CXX_FLAGS=$QUILLOW_CXX_FLAGS"} \
  ${QUILLOW_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --parallel "${QUILLOW_JOBS:-$(nproc)}"
