#!/usr/bin/env bash
# CPU of the program with the pet shown: idle, and with the cursor moving; then a
# pet playing its clip without a compositor and under xcompmgr, side by side.
# Usage: bench/pet_window_cpu.sh [idle seconds] [moving seconds] [compositor phase seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build/tests/app/quillow_pet_window_cpu_bench "${1:-60}" "${2:-30}"
exec build/tests/app/quillow_pet_cut_cpu_bench "${3:-30}"
