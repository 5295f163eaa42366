#!/usr/bin/env bash
# Screenshot timings: PNG encoding of a monitor-sized picture, then start to
# editor shown on 1920x1080 and 3840x2160 screens, each beside its baseline.
# Usage: bench/screenshot_bench.sh [rounds] [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${2:-build}
"$build/tests/screenshot/quillow_screenshot_png_bench" --benchmark_min_time=1 2>/dev/null | grep -E "^(raw_copy|encode)"
exec "$build/tests/app/quillow_screenshot_capture_bench" "${1:-5}"
