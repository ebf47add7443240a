#!/bin/sh
# Rewrites docs/commands.md and tests/page/known_commands.json from the
# command list. Usage: scripts/update-command-docs.sh [build dir, default build/ci]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/ci"}
cmake --build "$build" --target command_catalog
catalog=$(find "$build" -type f -name command_catalog -perm -u+x | head -n 1)
"$catalog" markdown > "$root/docs/commands.md"
"$catalog" names > "$root/tests/page/known_commands.json"
