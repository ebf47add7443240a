#!/usr/bin/env bash
# Runs one libFuzzer target.
#   run_fuzzer.sh replay  BINARY TARGET            every input of fuzz/corpus/TARGET once
#   run_fuzzer.sh explore BINARY TARGET SECONDS [OUT]
#                                                  mutates from the corpus for SECONDS
# Nothing is written into the repository: new inputs and findings go to OUT
# (kept), or to a temporary folder that is removed unless something was found.
set -euo pipefail

mode=$1 binary=$2 target=$3
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus/$target
dict=$here/dictionaries/$target.dict

# Readable stacks when the symbolizer is there.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]] && command -v llvm-symbolizer-16 >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-16)
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

options=(-rss_limit_mb=2048 -timeout=10)
[[ -f $dict ]] && options+=("-dict=$dict")

case "$mode" in
  replay)
    work=$(mktemp -d "${TMPDIR:-/tmp}/emberfall-fuzz-$target.XXXXXX")
    inputs=("$corpus"/*)
    status=0
    "$binary" "${options[@]}" -artifact_prefix="$work/" "${inputs[@]}" || status=$?
    rm -rf "$work"
    ((status == 0)) && exit 0
    echo "fuzz $target: an input of $corpus fails (its name is in the last \"Running:\" line above)" >&2
    exit 1
    ;;
  explore)
    seconds=$4
    keep=${5:-}
    if [[ -n $keep ]]; then
      work=$keep
      mkdir -p "$work/corpus"
    else
      work=$(mktemp -d "${TMPDIR:-/tmp}/emberfall-fuzz-$target.XXXXXX")
      mkdir "$work/corpus"
    fi
    # New inputs go to the first folder; the repository's corpus is only read.
    status=0
    "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" "$corpus" || status=$?
    if ((status == 0)); then
      [[ -z $keep ]] && rm -rf "$work"
      exit 0
    fi
    found=()
    for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do [[ -e $f ]] && found+=("$f"); done
    if ((${#found[@]} == 0)); then
      echo "fuzz $target: the fuzzer failed without a reproducer; its output above says why" >&2
      exit 1
    fi
    echo "fuzz $target: found a fault; reproducer(s) kept:" >&2
    for f in "${found[@]}"; do echo "  $f" >&2; done
    echo "replay one with: $binary <reproducer>" >&2
    echo "keep it as a regression input: cp <reproducer> $corpus/crash-<what-it-breaks>" >&2
    exit 1
    ;;
  *)
    echo "run_fuzzer: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
