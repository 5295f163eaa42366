#!/usr/bin/env bash
# Clip listing and package installation figures, one process per case.
set -euo pipefail
BIN="${1:-build/tests/local_clips/local_clips_bench}"
"$BIN" list
"$BIN" install 12
"$BIN" install 120
