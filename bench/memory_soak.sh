#!/usr/bin/env bash
# Memory of the program over a long run with a fixture pet playing, speaking,
# typing along, its menu and the control panel opened now and then.
# Usage: bench/memory_soak.sh [minutes] [warm-up minutes] [sample seconds] [step seconds] [floor yes|no]
#        [actions: keys,pet,panel,panel-one-tab,panel-tabs,reminders,none]
# ("reminders": a warm reminder with its chime every two minutes.) JS heap snapshots of the
# renderer at given minutes: QUILLOW_SOAK_SNAPSHOTS=5,15,25 (then node bench/heap_diff.mjs A B C).
# What each window's page costs, beside the seven-window floor (with both renderers by region
# and their JS heap, with all pages and once the program's are gone):
#        bench/memory_soak.sh pages [settle minutes]
# The renderer after four parts of N visits of the panel's tabs; with "snapshots", JS heap
# snapshots after N and 3N visits (then node bench/heap_diff.mjs A B):
#        bench/memory_soak.sh heap [visits] [tab+tab...] [seconds a visit] [snapshots]
# Engine flags to try: QUILLOW_SOAK_ENGINE_FLAGS for the program, QUILLOW_SOAK_FLOOR_ENGINE_FLAGS
# for the floor. Another build of the program: QUILLOW_APP_BINARY.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == heap ]]; then exec build/tests/app/quillow_memory_soak_bench "$@"; fi
if [[ "${1:-}" == pages ]]; then exec build/tests/app/quillow_memory_soak_bench pages "${2:-1}"; fi
exec build/tests/app/quillow_memory_soak_bench "${1:-60}" "${2:-10}" "${3:-60}" "${4:-20}" "${@:5}"
