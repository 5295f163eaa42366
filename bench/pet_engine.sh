#!/usr/bin/env bash
# CPU and memory of the program with a fixture pet playing its clips, beside
# bare-engine floors showing the same frames (a canvas on a timer, an animated
# WebP, a still frame), under each engine configuration, in alternating rounds.
# Usage: bench/pet_engine.sh [seconds per phase] [rounds] [--floors no|first] [--compositor yes] [--hidden-pages away] [--config 'NAME|VAR=VALUE;VAR=VALUE|BINARY' ...]
# With no --config: the program as built beside the candidates tried for it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30} rounds=${2:-2}
shift $(( $# < 2 ? $# : 2 ))
bin=build/tests/app/quillow_pet_engine_bench
[ -x "$bin" ] || { echo "build $bin first (ninja -C build quillow_pet_engine_bench)"; exit 1; }
if [ $# -eq 0 ]; then
  # As built: on a software GL both the scene graph and the engine's
  # compositing draw in software. A scene graph named in the environment
  # stands, which gives the other configurations back.
  set -- --config 'as built||' \
         --config 'GL scene graph|QT_QUICK_BACKEND=rhi|' \
         --config 'GL scene graph, Chromium no GPU|QT_QUICK_BACKEND=rhi;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu|' \
         --config 'software scene graph only|QT_QUICK_BACKEND=software|'
fi
exec "$bin" --seconds "$seconds" --rounds "$rounds" "$@"
