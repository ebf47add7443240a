#!/usr/bin/env bash
# Installs what is missing, builds the launcher against a local demo web API,
# starts that API (nginx on 127.0.0.1) and opens the launcher. With no display
# it runs under its own Xvfb, saves a screenshot to artifacts/ and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh run

port=18473
origin="http://127.0.0.1:$port"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run: port $port is already in use; the demo needs it" >&2
  exit 1
fi

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_SITE_ORIGIN="$origin" \
  -DEMBERFALL_BUILD_TESTS=OFF -DEMBERFALL_BUILD_BENCH=OFF -DEMBERFALL_TEST_AUTOMATION=OFF
cmake --build build/demo --target emberfall -j "$(nproc)"
launcher=$(find build/demo -name emberfall -type f -perm -u+x | head -n1)

work=$(mktemp -d /tmp/emberfall-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx's workers run as an unprivileged user
mkdir -p "$work/tmp"
python3 demo/make_demo_site.py "$origin" "$work/site"
sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$port|g" demo/nginx.conf.in >"$work/nginx.conf"
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
echo "run: demo web API at $origin"

# The launcher keeps its settings under XDG_CONFIG_HOME; the demo uses its own.
export XDG_CONFIG_HOME="$work/config"

if [[ -n "${DISPLAY:-}" ]]; then
  "$launcher"
  exit 0
fi

echo "run: no display; running under Xvfb"
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

"$launcher" &
launcher_pid=$!
pids+=("$launcher_pid")
# The page asks for the manifest, the status and the news once it has loaded.
for _ in $(seq 300); do
  grep -q '/api/launcher/manifest' "$work/access.log" 2>/dev/null && break
  kill -0 "$launcher_pid" 2>/dev/null || { echo "run: the launcher exited early" >&2; exit 1; }
  sleep 0.1
done
sleep 3  # let the answers render
mkdir -p artifacts
import -display "$DISPLAY" -window root artifacts/launcher-demo.png
echo "run: screenshot saved to $root/artifacts/launcher-demo.png"
