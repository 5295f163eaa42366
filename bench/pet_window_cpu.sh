#!/usr/bin/env bash
# CPU of the program with the pet shown: idle, and with the cursor moving.
# Usage: bench/pet_window_cpu.sh [idle seconds] [moving seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/tests/app/quillow_pet_window_cpu_bench "${1:-60}" "${2:-30}"
