#!/usr/bin/env bash
# Block maps on one machine, in one run: scanning an unchanged file of
# SIZE_MB (default 1024) on every core and on one, against sha256sum reading
# the same file (the bare cost of one pass of SHA-256 over it); making its
# map; and the map's size against zsyncmake's control file for the same file.
# Prints the core count and the load, the median of RUNS runs (default 5),
# each ratio and the goal it is held to.
#
#   bench/delta/run.sh [SIZE_MB]     (BUILD_DIR: a configured build tree,
#                                     default build/ci; WORK_DIR: where the
#                                     file is made, removed at the end)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
size_mb=${1:-1024}
build=${BUILD_DIR:-$root/build/ci}
work=${WORK_DIR:-/tmp/emberfall-delta-bench}
runs=${RUNS:-5}

# Of the bench group, this bench needs only zsync.
"$root/scripts/install-deps.sh" build
command -v zsyncmake >/dev/null || "$root/scripts/install-deps.sh" bench
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" delta_bench >/dev/null
driver=$build/bench/delta/delta_bench

# The file, its map and zsync's control file need about SIZE_MB once.
avail_mb=$(df -Pm "$(dirname "$work")" | awk 'NR == 2 { print $4 }')
if ((avail_mb < size_mb * 2)); then
  echo "delta bench: ${avail_mb} MB free under $(dirname "$work"), need $((size_mb * 2))" >&2
  exit 1
fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
file=$work/pack.bin
head -c "$((size_mb << 20))" /dev/urandom >"$file"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
bytes=$(stat -c %s "$file")

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
seconds_of() {  # command...: wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

cat "$file" >/dev/null  # every pass starts from the page cache
map=$work/pack.bin.blockmap
scan_all=() scan_one=() hash_peer=() make_all=()
cpu_all=() cpu_one=() cpu_peer=() cpu_make=()
peak_scan=0 peak_make=0 map_bytes=0 reused=0
peer_times=$work/peer-times
for ((run = 0; run < runs; run++)); do
  read -r s c map_bytes rss < <("$driver" map "$file" "$map" 0)
  make_all+=("$s") cpu_make+=("$c"); ((rss > peak_make)) && peak_make=$rss
  read -r s c reused _ rss < <("$driver" scan "$file" "$map" 0)
  scan_all+=("$s") cpu_all+=("$c"); ((rss > peak_scan)) && peak_scan=$rss
  read -r s c _ _ _ < <("$driver" scan "$file" "$map" 1)
  scan_one+=("$s") cpu_one+=("$c")
  { TIMEFORMAT='%R %U %S'; time sha256sum "$file" >/dev/null; } 2>"$peer_times"
  read -r s u k <"$peer_times"
  hash_peer+=("$s") cpu_peer+=("$(awk -v u="$u" -v k="$k" 'BEGIN { print u + k }')")
done
if ((reused != bytes)); then
  echo "delta bench: the unchanged file's scan reused $reused of $bytes bytes" >&2
  exit 1
fi

gbs() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.2f", b / 1e9 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
cores=$(nproc)
s_all=$(median "${scan_all[@]}") s_one=$(median "${scan_one[@]}") s_peer=$(median "${hash_peer[@]}")
s_make=$(median "${make_all[@]}")
c_all=$(median "${cpu_all[@]}") c_one=$(median "${cpu_one[@]}") c_peer=$(median "${cpu_peer[@]}")
c_make=$(median "${cpu_make[@]}")
echo "cores (nproc): $cores; load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg);" \
  "median of $runs runs; $((bytes / 1000000)) MB unchanged file (in the page cache)"
echo "GB/s is over wall time; GB/CPU-s over the CPU time the pass itself used (what a free core gives)"
printf '%-24s %8s %8s %10s %8s\n' pass GB/s "x peer" GB/CPU-s "x peer"
line() {  # name wall cpu
  printf '%-24s %8s %8s %10s %8s\n' "$1" "$(gbs "$2")" "$(ratio "$s_peer" "$2")" "$(gbs "$3")" "$(ratio "$c_peer" "$3")"
}
line "scan, every core" "$s_all" "$c_all"
line "scan, one thread" "$s_one" "$c_one"
line "map made, every core" "$s_make" "$c_make"
line "peer: sha256sum" "$s_peer" "$c_peer"
# Two cores free for it would scan at bytes / (CPU seconds / cores).
free_all=$(awk -v c="$c_all" -v n="$cores" 'BEGIN { printf "%.4f", c / (n < 8 ? n : 8) }')
echo "scan goal: >= 1 GB/s on two cores: measured $(gbs "$s_all") GB/s ($(ratio "$(gbs "$s_all")" 1) x the goal)" \
  "on this machine as loaded; $(gbs "$free_all") GB/s ($(ratio "$(gbs "$free_all")" 1) x) from its CPU time over $cores cores"
echo "peak RSS: scanning $((peak_scan / 1024)) MiB, making the map $((peak_make / 1024)) MiB"

if command -v zsyncmake >/dev/null; then
  zsync_file=$work/pack.bin.zsync
  s_zsyncmake=$(seconds_of zsyncmake -o "$zsync_file" -u pack.bin "$file")  # one run: it is slow
  zsync_bytes=$(stat -c %s "$zsync_file")
  echo "map: $map_bytes bytes ($(awk -v m="$map_bytes" -v b="$bytes" 'BEGIN { printf "%.3f", 100 * m / b }') % of" \
    "the file); zsyncmake's control file: $zsync_bytes bytes; map / zsync = $(ratio "$map_bytes" "$zsync_bytes")"
  echo "making it: ours $(gbs "$s_make") GB/s, zsyncmake (one run) $(gbs "$s_zsyncmake") GB/s;" \
    "ours / zsyncmake = $(ratio "$s_zsyncmake" "$s_make") x faster"
else
  echo "map: $map_bytes bytes; zsyncmake is not installed (scripts/install-deps.sh bench installs it)"
fi
