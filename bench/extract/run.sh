#!/usr/bin/env bash
# Extraction speed of the launcher against the usual tools, per method, on
# the same archives in the same run. Prints the core count, then per method
# the median MB/s of RUNS runs (default 5) for every tool, the ratio to the
# named peer, the launcher's peak memory, the most its scratch files held and
# how many threads it chose to decode on (0: the writing thread alone);
# "ours-1t" is the launcher decoding on one thread.
#
#   bench/extract/run.sh [SIZE_MB]     (default 1024; needs a Release build in
#                                       build/zip-release, see below)
#
# METHODS and TOOLS (default: every one) narrow the run; with TOOLS holding
# only ours and ours-1t, no other tool is installed or run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
size_mb=${1:-1024}
build=${BUILD_DIR:-$root/build/zip-release}
work=${WORK_DIR:-/tmp/emberfall-extract-bench}
runs=${RUNS:-5}
# Bumped whenever make_data.py writes other bytes, so old data is not reused.
data_version=2

tools=${TOOLS:-ours ours-1t bsdtar 7z unzip}
[[ " $tools " == *" bsdtar "* || " $tools " == *" 7z "* || " $tools " == *" unzip "* ]] &&
  "$root/scripts/install-deps.sh" bench
if [[ ! -x $build/bench/extract/extract_bench ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" extract_bench >/dev/null
driver=$build/bench/extract/extract_bench

mkdir -p "$work"
data=$work/data-v$data_version-$size_mb
if [[ ! -d $data ]]; then
  echo "making ${size_mb} MB of data in $data"
  python3 "$here/make_data.py" "$data.tmp" "$size_mb" && mv "$data.tmp" "$data"
fi

make_archive() {  # method archive
  local method=$1 archive=$2
  [[ -f $archive ]] && return
  echo "making $archive"
  rm -f "$archive.tmp"
  case $method in
    stored) (cd "$data" && zip -q -r -0 "$archive.tmp" .) ;;
    deflate) (cd "$data" && zip -q -r -6 "$archive.tmp" .) ;;
    deflate64) (cd "$data" && 7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=5 "$archive.tmp" . >/dev/null) ;;
    bzip2) (cd "$data" && 7zz a -bd -bso0 -tzip -mm=BZip2 -mx=5 "$archive.tmp" . >/dev/null) ;;
    lzma) (cd "$data" && 7zz a -bd -bso0 -tzip -mm=LZMA -mx=1 "$archive.tmp" . >/dev/null) ;;
    zstd | xz) python3 "$here/write_tool_zip.py" "$data" "$archive.tmp" "$method" ;;
  esac
  mv "$archive.tmp" "$archive"
}

# seconds for one run of a command that unpacks into $out
time_run() {
  local out=$1; shift
  rm -rf "$out"; mkdir -p "$out"; sync
  local start end
  start=$(date +%s.%N)
  (cd "$out" && "$@") >/dev/null 2>&1 || { echo "fail"; return; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

# the middle value of its arguments ("fail" when any run failed)
median() {
  printf '%s\n' "$@" | sort -g | awk '/fail/ { f = 1 } { v[NR] = $1 } END { print f ? "fail" : v[int((NR + 1) / 2)] }'
}

declare -A peer=([stored]=bsdtar [deflate]=bsdtar [deflate64]=7z [bzip2]=7z [lzma]=bsdtar [xz]=bsdtar [zstd]=7z)
declare -A goal=([stored]=1 [deflate]=2 [deflate64]=0.8 [bzip2]=1 [lzma]=1 [xz]=1 [zstd]=1)
bytes=$(du -sb "$data" | cut -f1)
echo "cores (nproc): $(nproc); median of $runs runs; $((bytes / 1000000)) MB of files per archive"
printf '%-10s %-8s %10s %8s\n' method tool MB/s ratio
for method in ${METHODS:-stored deflate deflate64 bzip2 lzma xz zstd}; do
  archive=$work/$method-v$data_version-$size_mb.zip
  make_archive "$method" "$archive"
  cat "$archive" >/dev/null  # same warm cache for every tool
  out=$work/out
  declare -A times=()
  peak_kib=0
  peak_scratch=0
  written=0
  decoding_threads=0
  for ((run = 0; run < runs; run++)); do
    for threads in 0 1; do
      rm -rf "$out"; mkdir -p "$out"; sync
      tool=$([[ $threads == 0 ]] && echo ours || echo ours-1t)
      if read -r s b rss scratch decoders < <("$driver" "$archive" "$out" "$threads"); then
        times[$tool]+="$s "
        if [[ $threads == 0 ]]; then
          ((rss > peak_kib)) && peak_kib=$rss
          ((scratch > peak_scratch)) && peak_scratch=$scratch
          written=$b
          decoding_threads=$decoders
        fi
      else
        times[$tool]+="fail "
      fi
    done
    [[ " $tools " == *" bsdtar "* ]] && times[bsdtar]+="$(time_run "$out" bsdtar -xf "$archive") "
    [[ " $tools " == *" 7z "* ]] && times[7z]+="$(time_run "$out" 7zz x -y -bd -bso0 "$archive") "
    [[ " $tools " == *" unzip "* ]] && times[unzip]+="$(time_run "$out" unzip -q -o "$archive") "
  done
  rm -rf "$out"
  declare -A secs=()
  for tool in $tools; do
    # shellcheck disable=SC2086  # one word per run
    secs[$tool]=$(median ${times[$tool]})
  done
  ref=${secs[${peer[$method]}]:-fail}
  for tool in $tools; do
    s=${secs[$tool]}
    if [[ $s == fail ]]; then
      printf '%-10s %-8s %10s\n' "$method" "$tool" "failed"
      continue
    fi
    mbs=$(awk -v b="$bytes" -v s="$s" 'BEGIN { printf "%.0f", b / 1000000 / s }')
    ratio=$([[ $ref == fail ]] && echo "-" || awk -v r="$ref" -v s="$s" 'BEGIN { printf "%.2f", r / s }')
    printf '%-10s %-8s %10s %8s\n' "$method" "$tool" "$mbs" "$ratio"
  done
  printf '%-10s goal: ours >= %s x %s; peak RSS %d MiB and scratch files %d MiB for %d MB written; ours decoded on %s threads\n' \
    "$method" "${goal[$method]}" "${peer[$method]}" $((peak_kib / 1024)) $((peak_scratch >> 20)) $((written / 1000000)) \
    "$decoding_threads"
done
