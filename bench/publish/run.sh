#!/usr/bin/env bash
# Publishing a game client with emberfall-publish against the by-hand way
# (sha256sum over every file, then zip -r), on the same files in the same
# run. Prints the core count; the hashing speed of ours and of one core's
# bare EVP loop and their ratio; the whole release's seconds for both ways
# and their ratio, and ours again without block maps (what the maps of the
# big files cost); and the peak memory (RSS) of each. Median of RUNS runs
# (default 5).
#
#   bench/publish/run.sh [SIZE_MB] [FILES]   (default 2048 and 3000; needs
#                                              about 4 x SIZE_MB free in WORK_DIR)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
size_mb=${1:-2048}
files=${2:-3000}
build=${BUILD_DIR:-$root/build/publish-release}
work=${WORK_DIR:-/tmp/emberfall-publish-bench}
runs=${RUNS:-5}
# Bumped whenever make_data.py writes other bytes, so old data is not reused.
data_version=1

"$root/scripts/install-deps.sh" test  # zip for the by-hand way
if [[ ! -x $build/bench/publish/publish_bench ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" publish_bench emberfall-publish >/dev/null
publish=$build/launcher/publish/emberfall-publish

need_kb=$((size_mb * 1024 * 4))
mkdir -p "$work"
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((free_kb < need_kb)); then
  echo "publish bench: $work has $((free_kb / 1024)) MiB free, needs $((need_kb / 1024))" >&2
  exit 1
fi
data=$work/data-v$data_version-$size_mb-$files
if [[ ! -d $data ]]; then
  echo "making ${size_mb} MiB in $files files in $data"
  rm -rf "$data.tmp"
  python3 "$here/make_data.py" "$data.tmp" "$size_mb" "$files" && mv "$data.tmp" "$data"
fi
keys=$work/keys
[[ -f $keys/release-signing-key.pem ]] || "$publish" keygen "$keys" >/dev/null 2>&1
out=$work/out
out_no_maps=$work/out-no-maps
trap 'rm -rf "$out" "$out_no_maps" "$work/by-hand" "$work/.out.publishing-"* "$work/.out-no-maps.publishing-"*' EXIT

# the middle value of its arguments ("fail" when any run failed)
median() {
  printf '%s\n' "$@" | sort -g | awk '/fail/ { f = 1 } { v[NR] = $1 } END { print f ? "fail" : v[int((NR + 1) / 2)] }'
}

# "seconds peak_kib" of one run of a command; "fail" when it failed
timed() {
  local report
  report=$(mktemp)
  if /usr/bin/time -f '%e %M' -o "$report" "$@" >/dev/null 2>&1; then
    cat "$report"
  else
    echo fail
  fi
  rm -f "$report"
}

expires=$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)
# ours ARGS...: the release into $out, with ARGS added
ours() {
  rm -rf "$out"
  "$publish" release --client "$data" --base-url https://cdn.example/client/ --release-version 1 \
    --expires "$expires" --key "$keys/release-signing-key.pem" \
    --archive https://cdn.example/archive/Emberfall-client.zip --out "$out" "$@"
}
ours_no_maps() {
  out=$out_no_maps ours --block-map-threshold off
}
by_hand() {
  rm -rf "$work/by-hand"
  mkdir -p "$work/by-hand"
  (cd "$data" && find . -type f -print0 | sort -z | xargs -0 sha256sum >"$work/by-hand/SHA256SUMS" &&
    zip -q -r "$work/by-hand/Emberfall-client.zip" .)
}
export -f ours ours_no_maps by_hand
export publish data keys out out_no_maps work expires

cat "$data"/*/*/* "$data"/Data/*.mpq >/dev/null 2>&1 || true  # the same warm cache for every way
bytes=$(du -sb "$data" | cut -f1)
echo "cores (nproc): $(nproc); median of $runs runs; $((bytes / 1048576)) MiB in $files files;" \
  "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine slows every figure)"

read -r -a hash_runs < <("$build/bench/publish/publish_bench" "$data" "$runs" | awk '
  { ours = ours " " $1; bare = bare " " $2; bytes = $3 } END { print bytes ours " |" bare }')
hash_bytes=${hash_runs[0]}
ours_hash=() bare_hash=() side=ours
for v in "${hash_runs[@]:1}"; do
  if [[ $v == "|" ]]; then side=bare; continue; fi
  if [[ $side == ours ]]; then ours_hash+=("$v"); else bare_hash+=("$v"); fi
done
ours_s=$(median "${ours_hash[@]}")
bare_s=$(median "${bare_hash[@]}")
printf '%-28s %10s %8s\n' "" MB/s ratio
printf '%-28s %10.0f %8.2f\n' "hashing: ours (all cores)" "$(awk -v b="$hash_bytes" -v s="$ours_s" 'BEGIN { print b / 1e6 / s }')" \
  "$(awk -v a="$bare_s" -v b="$ours_s" 'BEGIN { print a / b }')"
printf '%-28s %10.0f %8.2f\n' "hashing: bare EVP, one core" "$(awk -v b="$hash_bytes" -v s="$bare_s" 'BEGIN { print b / 1e6 / s }')" 1
echo "hashing goal: ours >= 1.8 x bare EVP on one core"

ours_times=() hand_times=() plain_times=() ours_peak=0 hand_peak=0 plain_peak=0
for ((run = 0; run < runs; run++)); do
  read -r s kib < <(timed bash -c ours) || true
  ours_times+=("$s")
  [[ $s != fail ]] && ((kib > ours_peak)) && ours_peak=$kib
  read -r s kib < <(timed bash -c ours_no_maps) || true
  plain_times+=("$s")
  [[ $s != fail ]] && ((kib > plain_peak)) && plain_peak=$kib
  read -r s kib < <(timed bash -c by_hand) || true
  hand_times+=("$s")
  [[ $s != fail ]] && ((kib > hand_peak)) && hand_peak=$kib
done
ours_s=$(median "${ours_times[@]}")
plain_s=$(median "${plain_times[@]}")
hand_s=$(median "${hand_times[@]}")
archive_mib=$(($(stat -c %s "$out/archive/Emberfall-client.zip") / 1048576))
plain_mib=$(($(stat -c %s "$out_no_maps/archive/Emberfall-client.zip") / 1048576))
map_count=$(find "$out" -name '*.blockmap' | wc -l)
map_kib=$(($(find "$out" -name '*.blockmap' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') / 1024))
hand_mib=$(($(stat -c %s "$work/by-hand/Emberfall-client.zip") / 1048576))
printf '%-28s %10s %8s %12s %12s\n' "" seconds ratio "peak RSS" "archive"
printf '%-28s %10s %8.2f %8d MiB %8d MiB\n' "release: emberfall-publish" "$ours_s" \
  "$(awk -v a="$hand_s" -v b="$ours_s" 'BEGIN { print a / b }')" $((ours_peak / 1024)) "$archive_mib"
printf '%-28s %10s %8.2f %8d MiB %8d MiB\n' "release: no block maps" "$plain_s" \
  "$(awk -v a="$hand_s" -v b="$plain_s" 'BEGIN { print a / b }')" $((plain_peak / 1024)) "$plain_mib"
printf '%-28s %10s %8.2f %8d MiB %8d MiB\n' "release: sha256sum + zip -r" "$hand_s" 1 $((hand_peak / 1024)) "$hand_mib"
echo "block maps: $map_count files of 16 MiB or more, $map_kib KiB of maps;" \
  "they cost $(awk -v a="$ours_s" -v b="$plain_s" 'BEGIN { printf "%.2f", a - b }') s of the release"
echo "release goal: ours >= 2 x by hand; ours also copies the files into the site, signs and syncs to disk"
echo "memory bound: peak RSS is the hashing threads' 1 MiB buffers (4 MiB pieces while a block map is made, and" \
  "the map), libzip's and the file list, not the client's size"
