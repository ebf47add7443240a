#!/usr/bin/env bash
# Block maps on one machine, in one run: scanning an unchanged file of
# SIZE_MB (default 1024) on every core and on one, against sha256sum reading
# the same file (the bare cost of one pass of SHA-256 over it); making its
# map; and the map's size against zsyncmake's control file for the same file.
# Then the update itself, side by side: a pack of PACK_MB (default 256) with
# three assets replaced, one inserted a third of the way in and one removed,
# brought up to date from its old copy by the launcher with the block map,
# by zsync with the old copy as its seed, and by the launcher fetching the
# file whole; from the same nginx, on loopback and over the test network
# (100 Mbit/s, 50 ms; needs root, skipped without it). Prints the core count
# and the load, the median of RUNS runs (default 5; NET_RUNS, default 3, for
# the updates), each ratio and the goal it is held to.
#
#   bench/delta/run.sh [SIZE_MB]     (BUILD_DIR: a configured build tree,
#                                     default build/ci; WORK_DIR: where the
#                                     files are made, removed at the end)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
size_mb=${1:-1024}
build=${BUILD_DIR:-$root/build/ci}
work=${WORK_DIR:-/tmp/emberfall-delta-bench}
runs=${RUNS:-5}
pack_mb=${PACK_MB:-256}
net_runs=${NET_RUNS:-3}

# Of the bench group, this bench needs only zsync.
"$root/scripts/install-deps.sh" build
command -v zsyncmake >/dev/null || "$root/scripts/install-deps.sh" bench
if [[ ! -f $build/build.ninja ]]; then
  # The test network tool is a test target: tests on.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_BUILD_TESTS=ON >/dev/null
fi
ninja -C "$build" delta_bench emberfall-headless emberfall-test-network >/dev/null
driver=$build/bench/delta/delta_bench
exe=$build/launcher/hosts/headless/emberfall-headless
net_exe=$build/tests/support/emberfall-test-network

# The file, its map and zsync's control file need about SIZE_MB once; the
# pack, its old version and the three updated copies PACK_MB five times.
need_mb=$((size_mb * 2 + pack_mb * 6))
avail_mb=$(df -Pm "$(dirname "$work")" | awk 'NR == 2 { print $4 }')
if ((avail_mb < need_mb)); then
  echo "delta bench: ${avail_mb} MB free under $(dirname "$work"), need $need_mb" >&2
  exit 1
fi
mkdir -p "$work"
net_pid=
cleanup() {
  # The tool takes its network or its nginx down on SIGTERM.
  if [[ -n $net_pid ]]; then kill "$net_pid" 2>/dev/null || true; wait "$net_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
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

rm -f "$file" "$map" "$work/pack.bin.zsync"

# The update, side by side.
echo
www=$work/www
mkdir -p "$www"
changed=$("$driver" pack "$work/old.bin" "$www/pack.bin" "$pack_mb")
pack_bytes=$(stat -c %s "$www/pack.bin")
pack_sha=$(sha256sum "$www/pack.bin" | cut -d' ' -f1)
read -r _ _ pack_map_bytes _ < <("$driver" map "$www/pack.bin" "$www/pack.bin.blockmap" 0)
pack_map_sha=$(sha256sum "$www/pack.bin.blockmap" | cut -d' ' -f1)
zsyncmake -o "$www/pack.bin.zsync" -u pack.bin "$www/pack.bin" >/dev/null
zsync_control=$(stat -c %s "$www/pack.bin.zsync")
block=$(od -An -t u4 -j 12 -N 4 "$www/pack.bin.blockmap" | tr -d ' ')
echo "update: a pack of $pack_bytes bytes, $changed bytes of it new (3 assets replaced, 1 inserted a third in, 1 removed);" \
  "block map $pack_map_bytes bytes ($block-byte blocks), zsync control file $zsync_control bytes"

calc() { python3 -c "print($1)"; }
fmt() { python3 -c "print(f'{$1:$2}')"; }
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])['$2'])" "$1"; }
# Over the access log's lines after the first $2: body bytes sent and requests.
log_summary() {
  python3 - "$1" "$2" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):] if l.strip()]
print(sum(r["body_bytes"] for r in rows), len(rows))
PY
}
fresh() {  # the run folder with the old copy in the game folder
  rm -rf "$work/run" && mkdir -p "$work/run/game" && cp "$work/old.bin" "$work/run/game/pack.bin"
}
same_as_new() {
  [[ $(sha256sum "$1" | cut -d' ' -f1) == "$pack_sha" ]] || { echo "delta bench: $2 made a wrong file" >&2; exit 1; }
}

# One route: "name tool-arguments...". Prints a table and the ratios.
compare_on() {
  local name=$1
  shift
  coproc NET { exec "$net_exe" --www "$www" "$@"; }
  net_pid=$NET_PID
  local origins
  read -r origins <&"${NET[0]}" || { echo "delta bench: the $name server did not start" >&2; exit 1; }
  local origin access_log
  origin=$(field "$origins" http)
  access_log=$(field "$origins" access_log)
  local -a d_s d_b d_r d_m z_s z_b z_r z_m w_s w_b w_r w_m
  local run before out sent requests reused=0
  for ((run = 0; run < net_runs; run++)); do
    fresh; before=$(wc -l <"$access_log")
    out=$(python3 "$here/drive.py" "$exe" "$origin" "$work/run" pack.bin "$pack_bytes" "$pack_sha" \
      "$pack_map_bytes" "$pack_map_sha")
    same_as_new "$work/run/game/pack.bin" "the launcher"
    sleep 1  # nginx logs a request once it has ended
    read -r sent requests < <(log_summary "$access_log" "$before")
    d_s+=("$(field "$out" seconds)") d_b+=("$sent") d_r+=("$requests") d_m+=("$(field "$out" peak_rss_kib)")
    reused=$(python3 -c "import json,sys; print((json.loads(sys.argv[1])['complete'] or {}).get('bytes_reused', '?'))" "$out")

    fresh; before=$(wc -l <"$access_log")
    local timed
    (cd "$work/run" && /usr/bin/time -o "$work/zsync.time" -f '%e %M' zsync -q -i "$work/run/game/pack.bin" \
      -o "$work/run/zsync.bin" "$origin/pack.bin.zsync" >/dev/null)
    timed=$(tail -n 1 "$work/zsync.time")
    same_as_new "$work/run/zsync.bin" zsync
    sleep 1
    read -r sent requests < <(log_summary "$access_log" "$before")
    z_s+=("${timed%% *}") z_b+=("$sent") z_r+=("$requests") z_m+=("${timed##* }")

    fresh; before=$(wc -l <"$access_log")
    out=$(python3 "$here/drive.py" "$exe" "$origin" "$work/run" pack.bin "$pack_bytes" "$pack_sha")
    same_as_new "$work/run/game/pack.bin" "the whole fetch"
    sleep 1
    read -r sent requests < <(log_summary "$access_log" "$before")
    w_s+=("$(field "$out" seconds)") w_b+=("$sent") w_r+=("$requests") w_m+=("$(field "$out" peak_rss_kib)")
  done
  kill "$net_pid" 2>/dev/null || true
  wait "$net_pid" 2>/dev/null || true
  net_pid=

  local ds db dr dm zs zb zr zm ws wb wr wm
  ds=$(median "${d_s[@]}") db=$(median "${d_b[@]}") dr=$(median "${d_r[@]}") dm=$(median "${d_m[@]}")
  zs=$(median "${z_s[@]}") zb=$(median "${z_b[@]}") zr=$(median "${z_r[@]}") zm=$(median "${z_m[@]}")
  ws=$(median "${w_s[@]}") wb=$(median "${w_b[@]}") wr=$(median "${w_r[@]}") wm=$(median "${w_m[@]}")
  echo "$name (median of $net_runs runs; bytes are nginx's body bytes, map or control file included):"
  printf '  %-34s %12s %9s %9s %10s\n' "" "bytes" requests "wall s" "peak RSS"
  printf '  %-34s %12s %9s %9s %7s MiB\n' "launcher, block map" "$db" "$dr" "$(fmt "$ds" .2f)" "$((dm / 1024))"
  printf '  %-34s %12s %9s %9s %7s MiB\n' "zsync -i old (zsyncmake's file)" "$zb" "$zr" "$(fmt "$zs" .2f)" "$((zm / 1024))"
  printf '  %-34s %12s %9s %9s %7s MiB\n' "launcher, whole file" "$wb" "$wr" "$(fmt "$ws" .2f)" "$((wm / 1024))"
  echo "  launcher reused $reused bytes of its old copy; its ranges: $((db - pack_map_bytes)) bytes," \
    "$(fmt "($db - $pack_map_bytes) / $changed" .3f) x the new bytes (+ the map: $(fmt "$db / $changed" .3f) x)"
  echo "  bytes: launcher / zsync = $(ratio "$db" "$zb") (goal <= 1.0); launcher / whole = $(fmt "$db / $wb" .4f)"
  echo "  wall time: launcher / zsync = $(ratio "$ds" "$zs") (goal <= 0.5); launcher / whole = $(ratio "$ds" "$ws")"
  # Beyond what the same program needs to fetch the file whole, as
  # docs/block-map.md counts it: the map twice (its bytes as fetched and
  # the table read from them, side by side for a moment), its index (at
  # most 16 bytes a block), and per scanning thread a piece of 4 MiB and a
  # block, 8 bytes a block and a log of 4096 matches (64 KiB).
  local blocks extra bound
  blocks=$(((pack_bytes + block - 1) / block))
  extra=$((dm - wm))
  bound=$(((2 * pack_map_bytes + 16 * blocks + cores * (4194304 + block + 8 * blocks + 65536)) / 1024))
  echo "  peak RSS: block map run - whole-file run = $(fmt "$extra / 1024" .1f) MiB; bound: 2 x map + index + $cores x" \
    "(4 MiB + a block + 8 B a block + 64 KiB) = $(fmt "$bound / 1024" .1f) MiB" \
    "($(ratio "$extra" "$bound") x the bound, goal <= 1); the file is $((pack_bytes >> 20)) MiB"
}

compare_on loopback --loopback
if [[ $(id -u) -eq 0 ]]; then
  compare_on "test network (100 Mbit/s, 50 ms)" --rtt-ms 50 --rate-mbit 100
else
  echo "test network: needs root (the link is a network namespace); skipped"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
