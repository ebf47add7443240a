#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test (the fuzz
# targets included) and checks the sources with clang-format and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
# The package tests' checkers install while the tree compiles: apt waits on
# downloads and dpkg, the compiler on the cores.
checkers_log=$(mktemp)
bash scripts/install-deps.sh package-checks >"$checkers_log" 2>&1 &
checkers=$!
jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
if ! wait "$checkers"; then
  cat "$checkers_log" >&2
  exit 1
fi
cat "$checkers_log"
rm -f "$checkers_log"
# The page tests drive Chromium through playwright-core from npm: install it
# when it is missing or when the lock file changed since the last install.
if ! cmp -s tests/page/package-lock.json tests/page/node_modules/.installed-lock.json; then
  npm ci --prefix tests/page --no-audit --no-fund
  cp tests/page/package-lock.json tests/page/node_modules/.installed-lock.json
fi
ctest --preset ci -j "$jobs"
# The fuzz targets, built apart with clang: each replays its corpus and then
# explores for a few seconds (scripts/fuzz.sh explores for longer).
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
# Formatting of every file, and clang-tidy on the files changed since they
# were last found clean, with the fuzz build's compile commands.
python3 scripts/lint.py --build build/fuzz
ctest --preset fuzz -j "$jobs"
