#!/usr/bin/env bash
# Keying throughput and peak memory of the media job on generated clips,
# beside the plain FFmpeg run of the same keying graph in the same run.
# Usage: bench/media_bench.sh [build dir] [--quick]
set -euo pipefail
build=${1:-build}
bin="$build/tests/media_processing/quillow_media_bench"
[ -x "$bin" ] || { echo "build $bin first (ninja -C $build quillow_media_bench)"; exit 1; }
fixtures="$(dirname "$0")/../tests/media_processing/fixtures"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
long=30
[ "${2:-}" = "--quick" ] && long=10
"$fixtures/make_clip.sh" "$tmp/green-5s.mp4" green 1080 1920 5 24 0.5
"$fixtures/make_clip.sh" "$tmp/green-${long}s.mp4" green 1080 1920 "$long" 24 0.5
"$fixtures/make_strip.sh" "$tmp/strip.png" green 4 4 512
echo "== 1080x1920, 5 s, 24 fps, green screen"
"$bin" video "$tmp/green-5s.mp4"
echo "== the same, ${long} s (peak memory must not grow with the length)"
"$bin" road "$tmp/green-${long}s.mp4"
echo "== strip, 4 x 4 cells of 512 px"
"$bin" strip "$tmp/strip.png" 4 4
