#!/usr/bin/env bash
# Download benchmarks of emberfall-headless over the test network (nginx
# behind a 100 Mbit/s link with a 50 ms round trip), each figure printed as a
# fraction of the link's capacity and against curl and aria2c measured in the
# same run. Needs root (the link is a network namespace).
# Usage: bench/network/run.sh [release build folder]
# RUNS (default 5, at least 5) sets how many runs give each median and each
# ratio to a peer; LONG_RUNS (default 3) the runs of the cut-connection case,
# which has no peer to compare with.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/net-tests-release}
runs=${RUNS:-5}
long_runs=${LONG_RUNS:-3}
# The machine is shared and one run swings widely: fewer runs give no ratio worth reading.
((runs >= 5)) || { echo "RUNS must be at least 5" >&2; exit 2; }
rtt_ms=50
rate_mbit=100
capacity=$((rate_mbit * 1000000 / 8))  # bytes per second
small_count=2000
gib=$((1024 * 1024 * 1024))
cut_bytes=209715200

"$root/scripts/install-deps.sh" bench >/dev/null
# The test network tool is a test target: the release build has tests on.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_BUILD_TESTS=ON \
  -DEMBERFALL_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" emberfall-headless emberfall-test-network >/dev/null
exe=$build/launcher/hosts/headless/emberfall-headless
net_exe=$build/tests/support/emberfall-test-network

work=$(mktemp -d /tmp/emberfall-netbench.XXXXXX)
net_pid=
cleanup() {
  # The tool takes its network down on SIGTERM.
  if [[ -n $net_pid ]]; then kill "$net_pid" 2>/dev/null || true; wait "$net_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing files in $work"
mkdir -p "$work/www/small"
head -c "$gib" /dev/urandom > "$work/www/one-gib.bin"
head -c 65536 /dev/urandom > "$work/small.bin"
for i in $(seq 0 $((small_count - 1))); do ln "$work/small.bin" "$work/www/small/$i.bin"; done
small_sha=$(sha256sum "$work/small.bin" | cut -d' ' -f1)
gib_sha=$(sha256sum "$work/www/one-gib.bin" | cut -d' ' -f1)

coproc NET { exec "$net_exe" --www "$work/www" --rtt-ms "$rtt_ms" --rate-mbit "$rate_mbit"; }
net_pid=$NET_PID
exec {net_out}<&"${NET[0]}" {net_in}>&"${NET[1]}"
read -r -u "$net_out" origins || { echo "the test network did not start" >&2; exit 1; }
net() {
  local reply
  echo "$1" >&"$net_in"
  read -r -u "$net_out" reply
  [[ $reply == ok ]] || { echo "test network: $1: $reply" >&2; exit 1; }
}
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])['$2'])" "$1"; }
https=$(field "$origins" https)
https_h1=$(field "$origins" https_h1)
ca_file=$(field "$origins" ca_file)
access_log=$(field "$origins" access_log)

calc() { python3 -c "print($1)"; }
fmt() { python3 -c "print(f'{$1:$2}')"; }
median() { python3 -c "import statistics,sys; print(statistics.median(map(float, sys.argv[1:])))" "$@"; }
# The median of the runs' own ratios, peer's seconds over ours (so a throughput
# ratio), with their range: $1 is the peer's run times, $2 ours, each a
# space-separated list. The two sides of a run ran back to back, so a busy
# moment on the shared machine weighs on both.
paired() {
  python3 -c "import statistics,sys; v = sorted(float(p) / float(o) for p, o in zip(sys.argv[1].split(), sys.argv[2].split()))
print(f'{statistics.median(v):.2f} (median of {len(v)}, runs {v[0]:.2f}..{v[-1]:.2f})')" "$1" "$2"
}
fresh() { rm -rf "$work/run" && mkdir -p "$work/run"; }
now() { date +%s.%N; }
log_lines() { wc -l < "$access_log"; }
# nginx logs a request once it has ended, which can be just after the client
# has its last byte.
settle_log() { sleep 1; }
# Over the access log's lines after the first $1: body bytes sent, requests,
# and the protocols seen.
log_summary() {
  python3 - "$access_log" "$1" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):] if l.strip()]
print(sum(r["body_bytes"] for r in rows), len(rows), ",".join(sorted({r["protocol"] for r in rows})))
PY
}

echo "cores: $(nproc)"
echo "link: $rate_mbit Mbit/s (capacity $(fmt "$capacity / 1e6" .2f) MB/s), round trip $rtt_ms ms"

# The link as one curl transfer sees it: 100 MiB, timed from the first byte.
link_runs=()
for _ in $(seq "$runs"); do
  read -r size first total < <(curl -sS --cacert "$ca_file" -r 0-104857599 -o /dev/null \
    -w '%{size_download} %{time_starttransfer} %{time_total}\n' "$https_h1/one-gib.bin")
  link_runs+=("$(calc "$size / ($total - $first)")")
done
link=$(median "${link_runs[@]}")
echo "link measured:    $(fmt "$link / 1e6" .2f) MB/s by one curl transfer of 100 MiB, $(fmt "$link / $capacity" .3f) of capacity (median of $runs)"

# (a) 2,000 files of 64 KiB over HTTPS.
small_bytes=$((small_count * 65536))
for i in $(seq 0 $((small_count - 1))); do
  printf 'url = "%s/small/%d.bin"\noutput = "%s/run/c%d.bin"\n' "$https" "$i" "$work" "$i"
done > "$work/curl.cfg"
for i in $(seq 0 $((small_count - 1))); do
  printf '%s/small/%d.bin\n  out=a%d.bin\n' "$https_h1" "$i" "$i"
done > "$work/aria2.list"
h2_runs=(); h1_runs=(); curl_runs=(); aria_runs=()
h2_protocols=; h1_protocols=
for _ in $(seq "$runs"); do
  fresh; before=$(log_lines)
  out=$(python3 "$root/bench/network/drive.py" "$exe" "$https" "$work/run" "$ca_file" small "$small_count" "$small_sha")
  h2_runs+=("$(field "$out" seconds)")
  settle_log; h2_protocols=$(log_summary "$before" | cut -d' ' -f3)
  fresh; before=$(log_lines)
  out=$(python3 "$root/bench/network/drive.py" "$exe" "$https_h1" "$work/run" "$ca_file" small "$small_count" "$small_sha")
  h1_runs+=("$(field "$out" seconds)")
  settle_log; h1_protocols=$(log_summary "$before" | cut -d' ' -f3)
  fresh
  start=$(now)
  aria2c -q -i "$work/aria2.list" -d "$work/run" -j 16 -x 1 --ca-certificate="$ca_file" --file-allocation=none \
    --allow-overwrite=true --auto-file-renaming=false
  aria_runs+=("$(calc "$(now) - $start")")
  # Sequential curl takes two minutes a run.
  fresh
  start=$(now); curl -sSf --cacert "$ca_file" -K "$work/curl.cfg"; end=$(now)
  curl_runs+=("$(calc "$end - $start")")
done
rate_of() { calc "$small_bytes / $(median "$@")"; }
h2=$(rate_of "${h2_runs[@]}"); h1=$(rate_of "${h1_runs[@]}")
curl_rate=$(rate_of "${curl_runs[@]}"); aria=$(rate_of "${aria_runs[@]}")
line() { printf '  %-30s %6.2f MB/s  %.3f of capacity%s\n' "$1" "$(calc "$2 / 1e6")" "$(calc "$2 / $capacity")" "$3"; }
echo "(a) $small_count files x 64 KiB over HTTPS:"
line "launcher, HTTP/2 ($h2_protocols)" "$h2" " (goal >= 0.8), median of $runs"
line "launcher, HTTP/1.1 ($h1_protocols)" "$h1" " (goal >= 0.4), median of $runs"
line "curl, one after another" "$curl_rate" ", median of $runs (two minutes a run)"
line "aria2c -j 16 -x 1 (HTTP/1.1)" "$aria" ", median of $runs"
echo "  launcher HTTP/2 : curl $(paired "${curl_runs[*]}" "${h2_runs[*]}"), : aria2c $(paired "${aria_runs[*]}" "${h2_runs[*]}")"
echo "  launcher HTTP/1.1 : curl $(paired "${curl_runs[*]}" "${h1_runs[*]}"), : aria2c $(paired "${aria_runs[*]}" "${h1_runs[*]}")"

# (b) One 1 GiB file over HTTPS.
ours_runs=(); curl_runs=()
for _ in $(seq "$runs"); do
  fresh
  start=$(now); curl -sSf --cacert "$ca_file" -o "$work/run/curl.bin" "$https/one-gib.bin"; end=$(now)
  curl_runs+=("$(calc "$end - $start")")
  fresh
  out=$(python3 "$root/bench/network/drive.py" "$exe" "$https" "$work/run" "$ca_file" big one-gib.bin "$gib" "$gib_sha")
  ours_runs+=("$(field "$out" seconds)")
done
ours=$(calc "$gib / $(median "${ours_runs[@]}")"); curl_rate=$(calc "$gib / $(median "${curl_runs[@]}")")
echo "(b) one 1 GiB file over HTTPS (median of $runs):"
line "launcher" "$ours" " (goal >= 0.9)"
line "curl" "$curl_rate" ""
echo "  launcher : curl $(paired "${curl_runs[*]}" "${ours_runs[*]}")"

# (c) The same file with every connection cut after 200 MiB; real retry waits.
net "cut-every $cut_bytes"
fetched_runs=(); ours_runs=(); retries=()
for _ in $(seq "$long_runs"); do
  fresh; before=$(log_lines)
  out=$(python3 "$root/bench/network/drive.py" "$exe" "$https" "$work/run" "$ca_file" big one-gib.bin "$gib" "$gib_sha")
  ours_runs+=("$(field "$out" seconds)"); retries+=("$(field "$out" retries)")
  settle_log
  read -r sent requests _ < <(log_summary "$before")
  fetched_runs+=("$sent")
done
fetched=$(median "${fetched_runs[@]}")
echo "(c) the 1 GiB file, every connection cut after 200 MiB (median of $long_runs: long runs):"
echo "  launcher: completes (SHA-256 checked) in $(fmt "$(median "${ours_runs[@]}")" .1f) s after ${retries[*]} retries," \
  "$(fmt "$gib / $(median "${ours_runs[@]}") / $capacity" .3f) of capacity;" \
  "fetched $(fmt "$fetched / $gib" .4f) x the file, $(fmt "($fetched - $gib) / $gib * 100" .2f) % twice (goal <= 1 %)"
# curl without -C - starts from zero on every try, so no try gets past the cut.
fresh; before=$(log_lines); codes=()
for _ in 1 2 3; do
  code=0; curl -sSf --cacert "$ca_file" -o "$work/run/curl.bin" "$https/one-gib.bin" 2>/dev/null || code=$?
  codes+=("$code")
  if ((code == 0)); then break; fi
done
settle_log
read -r sent requests _ < <(log_summary "$before")
echo "  curl without -C -: ${#codes[@]} tries from zero, exit codes ${codes[*]}, $(fmt "$sent / 1048576" .0f) MiB fetched" \
  "($(fmt "$sent / $gib" .3f) x the file), $( ((codes[-1] == 0)) && echo "completed" || echo "never completes")"
net "cut-every 0"
