#!/usr/bin/env bash
# Runs the fuzz targets for longer than the test command does.
# Usage: scripts/fuzz.sh [TARGET|all] [SECONDS]   (default: all, 300 s each)
# New inputs and findings go to $EMBERFALL_FUZZ_OUT/TARGET (default
# ~/.cache/emberfall-fuzz), outside the repository; the folder is kept, so a
# second run goes on from where the first stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-300}
out=${EMBERFALL_FUZZ_OUT:-${XDG_CACHE_HOME:-$HOME/.cache}/emberfall-fuzz}

bash scripts/install-deps.sh test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

if [[ $target == all ]]; then
  targets=()
  for folder in fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
else
  targets=("$target")
fi

failed=()
for t in "${targets[@]}"; do
  binary=build/fuzz/fuzz/fuzz_$t
  if [[ ! -x $binary ]]; then
    echo "fuzz: no target '$t' (built: $(cd build/fuzz/fuzz && ls fuzz_* | sed 's/^fuzz_//' | tr '\n' ' '))" >&2
    exit 2
  fi
  echo "== $t for ${seconds}s, output in $out/$t"
  bash fuzz/run_fuzzer.sh explore "$binary" "$t" "$seconds" "$out/$t" || failed+=("$t")
done

cat <<EOF2

New inputs are in $out/<target>/corpus. To keep those that add coverage
(keep corpora small), merge them into the repository's corpus:
  build/fuzz/fuzz/fuzz_<target> -merge=1 fuzz/corpus/<target> $out/<target>/corpus
A reproducer of a fault (crash-*, leak-*, timeout-*, oom-* in $out/<target>)
is kept forever once the fault is mended:
  cp $out/<target>/crash-<hash> fuzz/corpus/<target>/crash-<what-it-breaks>
EOF2
if ((${#failed[@]})); then
  echo "fuzz: faults found by: ${failed[*]}" >&2
  exit 1
fi
