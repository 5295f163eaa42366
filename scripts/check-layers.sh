#!/usr/bin/env bash
# Only src/shell/ may include Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
hits=$(grep -rnE '^\s*#\s*include\s*<(Q[A-Za-z]|qt6?keychain)|\bQ_OBJECT\b' src tests tools \
  --include='*.h' --include='*.hpp' --include='*.cpp' | grep -v '^src/shell/' || true)
if [ -n "$hits" ]; then
  echo "Qt used outside src/shell/:"
  echo "$hits"
  exit 1
fi
echo "layers: Qt only in src/shell/"
