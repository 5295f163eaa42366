#!/usr/bin/env bash
# Keying throughput, CPU and peak memory (the job's process with its FFmpeg
# children) of the media job on generated clips, in both orders of the keying
# graph, beside the plain FFmpeg run of the same graph in the same rounds.
# Usage: bench/media_bench.sh [build dir] [--quick]
set -euo pipefail
build=${1:-build}
bin="$build/tests/media_processing/quillow_media_bench"
[ -x "$bin" ] || { echo "build $bin first (ninja -C $build quillow_media_bench)"; exit 1; }
fixtures="$(dirname "$0")/../tests/media_processing/fixtures"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
long=30 rounds=3
[ "${2:-}" = "--quick" ] && long=10 rounds=1
"$fixtures/make_clip.sh" "$tmp/green-5s.mp4" green 1080 1920 5 24 0.5
"$fixtures/make_clip.sh" "$tmp/blue-5s-30.mp4" blue 1080 1920 5 30 0.5
"$fixtures/make_clip.sh" "$tmp/green-${long}s.mp4" green 1080 1920 "$long" 24 0.5
"$fixtures/make_strip.sh" "$tmp/strip.png" green 4 4 512
echo "== 1080x1920, 5 s, 24 fps, green screen"
"$bin" video "$tmp/green-5s.mp4" "$rounds"
echo "== 1080x1920, 5 s, 30 fps, blue screen"
"$bin" video "$tmp/blue-5s-30.mp4" "$rounds"
echo "== 1080x1920, ${long} s, 24 fps, green screen (peak memory must not grow with the length)"
"$bin" video "$tmp/green-${long}s.mp4" 1
echo "== strip, 4 x 4 cells of 512 px"
"$bin" strip "$tmp/strip.png" 4 4
