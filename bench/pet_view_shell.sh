#!/usr/bin/env bash
# CPU and memory of the program with a fixture pet playing, asleep and under cursor moves.
# Usage: bench/pet_view_shell.sh [seconds per phase] [play minutes]
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/tests/app/quillow_pet_view_shell_bench "${1:-60}" "${2:-10}"
