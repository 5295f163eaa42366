#!/usr/bin/env bash
# Formats the C++ sources under src/, tests/, tools/ and bench/ with the
# committed .clang-format; --check only reports the files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."

# Other versions lay the same code out differently.
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"
command -v "$CLANG_FORMAT" >/dev/null || { echo "$CLANG_FORMAT is missing: run scripts/setup-deps.sh"; exit 1; }

mode=(-i)
if [ "${1:-}" = "--check" ]; then mode=(--dry-run --Werror); fi

# Tracked files and new ones not yet added, without ignored build trees.
git ls-files -z --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h' |
  xargs -0 -r -n 50 -P "${QUILLOW_JOBS:-$(nproc)}" "$CLANG_FORMAT" --style=file "${mode[@]}"
