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
# The page tests drive Chromium through playwright-core from npm: install it
# when it is missing or when the lock file changed since the last install.
# It downloads while the tree compiles.
npm_log=$(mktemp)
(
  if ! cmp -s tests/page/package-lock.json tests/page/node_modules/.installed-lock.json; then
    npm ci --prefix tests/page --no-audit --no-fund
    cp tests/page/package-lock.json tests/page/node_modules/.installed-lock.json
  fi
) >"$npm_log" 2>&1 &
npm=$!
jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
for job in "$checkers:$checkers_log" "$npm:$npm_log"; do
  if ! wait "${job%%:*}"; then
    cat "${job#*:}" >&2
    exit 1
  fi
  cat "${job#*:}"
  rm -f "${job#*:}"
done
# The fuzz targets are built apart with clang, and then the sources are
# linted: formatting of every file, and clang-tidy on the files changed since
# they were last found clean, with the fuzz build's compile commands. Both
# run beside the tests at idle priority, so they take the cores only while
# the tests wait (the page and window tests mostly do).
side_log=$(mktemp)
# Where the idle scheduling class is not allowed, the lowest nice level does.
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
setsid "${idle[@]}" bash -c 'set -euo pipefail
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$1"
  python3 scripts/lint.py --build build/fuzz' fuzz-build-and-lint "$jobs" >"$side_log" 2>&1 &
side=$!
if ! ctest --preset ci -j "$jobs"; then
  kill -- -"$side" 2>/dev/null || true
  exit 1
fi
if ! wait "$side"; then
  cat "$side_log" >&2
  exit 1
fi
cat "$side_log"
rm -f "$side_log"
# Each fuzz target replays its corpus and then explores for a few seconds
# (scripts/fuzz.sh explores for longer).
ctest --preset fuzz -j "$jobs"
