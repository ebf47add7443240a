#!/usr/bin/env bash
# Download benchmarks of emberfall-headless against nginx on 127.0.0.1, each
# figure printed with its ratio against the curl command line or the target
# measured in the same run. Usage: bench/download/run.sh [release build folder]
# RUNS (default 5, at least 5) sets how many alternating runs give each median.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/net-release}
runs=${RUNS:-5}
# The machine is shared and one run swings widely: fewer runs give no figure worth reading.
((runs >= 5)) || { echo "RUNS must be at least 5" >&2; exit 2; }
"$root/scripts/install-deps.sh" bench >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" emberfall-headless >/dev/null
exe=$build/launcher/hosts/headless/emberfall-headless

work=$(mktemp -d /tmp/emberfall-bench.XXXXXX)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
chmod 755 "$work"  # nginx's workers run as another user
mkdir -p "$work/www/small" "$work/logs"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
origin="http://127.0.0.1:$port"
cat > "$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF

echo "preparing files in $work"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/www/one-gib.bin"
truncate -s 4G "$work/www/four-gib.bin"
head -c 65536 /dev/urandom > "$work/small.bin"
for i in $(seq 0 1999); do ln "$work/small.bin" "$work/www/small/$i.bin"; done
truncate -s 200M "$work/www/limited.bin"
nginx -c "$work/nginx.conf" -p "$work"

ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])['$2'])" "$1"; }
fresh() { rm -rf "$work/run" && mkdir -p "$work/run"; }
median() { python3 -c "import statistics,sys; print(statistics.median(map(float, sys.argv[1:])))" "$@"; }
# Each run's ratio of the first half of the arguments to the second: the two
# sides of one run ran back to back, so a busy moment on the shared machine
# weighs on both.
ratios() {
  python3 -c "import sys; n = (len(sys.argv) - 1) // 2
print(' '.join(str(float(a) / float(b)) for a, b in zip(sys.argv[1:n + 1], sys.argv[n + 1:])))" "$@"
}
# "median (runs lowest..highest)" of the runs' ratios.
summary() {
  python3 -c "import statistics,sys; v = sorted(map(float, sys.argv[1:]))
print(f'{statistics.median(v):.3f} (median of {len(v)}, runs {v[0]:.2f}..{v[-1]:.2f})')" "$@"
}

echo "cores: $(nproc); curl and the launcher alternate, $runs runs each"

# 1. One 1 GiB file: throughput against curl.
curl_runs=(); ours_runs=()
for _ in $(seq "$runs"); do
  fresh
  start=$(date +%s.%N); curl -sf -o "$work/run/curl.bin" "$origin/one-gib.bin"; end=$(date +%s.%N)
  curl_runs+=("$(python3 -c "print($end - $start)")")
  rm -f "$work/run/curl.bin"
  out=$(python3 "$root/bench/download/drive.py" "$exe" archive "$origin" "$work/run" one-gib.bin)
  ours_runs+=("$(field "$out" seconds)")
done
curl_rate=$(python3 -c "print(1024 / $(median "${curl_runs[@]}"))")
ours_rate=$(python3 -c "print(1024 / $(median "${ours_runs[@]}"))")
# As throughput: curl's time over ours.
read -r -a run_ratios < <(ratios "${curl_runs[@]}" "${ours_runs[@]}")
echo "1 GiB file:       launcher $(printf %.0f "$ours_rate") MiB/s, curl $(printf %.0f "$curl_rate") MiB/s," \
  "ratio $(summary "${run_ratios[@]}") (goal >= 0.9)"

# 2. 2,000 files of 64 KiB over one connection.
: > "$work/curl.cfg"
for i in $(seq 0 1999); do printf 'url = "%s/small/%d.bin"\noutput = "%s/run/c%d.bin"\n' "$origin" "$i" "$work" "$i" >> "$work/curl.cfg"; done
curl_runs=(); ours_runs=()
for _ in $(seq "$runs"); do
  fresh
  start=$(date +%s.%N); curl -sf -K "$work/curl.cfg"; end=$(date +%s.%N)
  curl_runs+=("$(python3 -c "print($end - $start)")")
  fresh
  out=$(python3 "$root/bench/download/drive.py" "$exe" files "$origin" "$work/run" 2000)
  ours_runs+=("$(field "$out" seconds)")
done
read -r -a run_ratios < <(ratios "${curl_runs[@]}" "${ours_runs[@]}")
echo "2000 x 64 KiB:    launcher $(printf %.2f "$(median "${ours_runs[@]}")") s, curl $(printf %.2f "$(median "${curl_runs[@]}")") s," \
  "throughput ratio $(summary "${run_ratios[@]}") (goal >= 0.9)"

# 3. The speed limit over 10 s a run.
for limit in 1048576 5242880; do
  rate_runs=()
  for _ in $(seq "$runs"); do
    fresh
    out=$(python3 "$root/bench/download/drive.py" "$exe" limit "$origin" "$work/run" limited.bin "$limit" 10)
    rate_runs+=("$(python3 -c "print($(field "$out" rate) / $limit)")")
  done
  echo "limit $((limit / 1048576)) MiB/s:    achieved $(printf %.0f "$(python3 -c "print($(median "${rate_runs[@]}") * $limit)")") B/s" \
    "over 10 s, ratio to the limit $(summary "${rate_runs[@]}") (goal 0.97..1.03)"
done

# 4. Peak memory while a 4 GiB file downloads: one run, against a fixed bound.
fresh
out=$(python3 "$root/bench/download/drive.py" "$exe" archive "$origin" "$work/run" four-gib.bin)
rss=$(field "$out" peak_rss_kib)
echo "4 GiB download:   peak RSS $((rss / 1024)) MiB, ratio to the 64 MiB bound $(ratio "$rss" 65536) (goal < 1)"
