#!/usr/bin/env bash
# Fails, naming each place, when a C++ source differs from .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! scripts/format.sh --check; then
  echo "format: run scripts/format.sh"
  exit 1
fi
echo "format: C++ sources follow .clang-format"
