#!/usr/bin/env bash
# The program's layering: only src/shell/ includes Qt, and the libraries
# under src/ link and include only what the table below allows. The links
# are read from the build's own graph (a configure-only tree), the includes
# from the sources; an upward link or include, a cycle, a library the table
# does not name, or a header another library owns fails the check.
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

# Lowest first. A library may use the ones it names and everything they use
# in turn; a library may name only libraries above its own row. A library is
# a CMake target quillow_<name>; targets not listed here (a folder's fuzzable
# reader, the shell's Qt-free policy) belong to their folder's, and the
# files directly in src/ are main's.
layers=$(cat <<'EOF'
platform:
config:
core:               platform config
net:                core
clip_files:         core
store:              core clip_files
auth:               net store
app_updater:        net store
window:             net store
green_screen:       clip_files
local_clips:        auth store clip_files
library:            auth local_clips
media_processing:   green_screen local_clips
action_lifecycle:   auth local_clips
action_video_fetch: action_lifecycle media_processing
screenshot:         window media_processing
app:                app_updater window library action_video_fetch screenshot
shell:              app
main:               shell
EOF
)

# Headers only one library includes. The SQLite layer is the store's: every
# statement is the store's own, and others reach it through its functions.
owned=$(cat <<'EOF'
store: SQLiteCpp/ sqlite3.h store/sqlite.h
EOF
)

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
if ! cmake -S . -B "$tree" -G Ninja --graphviz="$tree/graph.dot" >"$tree/configure.log" 2>&1; then
  cat "$tree/configure.log"
  exit 1
fi

printf '%s\n' "$layers" >"$tree/layers.txt"
printf '%s\n' "$owned" >"$tree/owned.txt"
python3 scripts/layers.py "$tree/layers.txt" "$tree" src "$tree/owned.txt"
