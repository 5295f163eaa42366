#!/usr/bin/env bash
# Runs each store benchmark in a process of its own and prints its time and
# the process's peak resident size. Usage: bench/store_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
bin="$build/tests/store/quillow_store_bench"
[ -x "$bin" ] || { echo "build $bin first (ninja -C $build quillow_store_bench)"; exit 1; }
for name in open_and_migrate_fresh_database migrate_older_database save_1000_preference_patches \
            route_1000_patch_commands; do
  "$bin" --benchmark_filter="^${name}\$" --benchmark_min_time=2 2>/dev/null | grep -E "^${name}"
done
