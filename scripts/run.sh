#!/usr/bin/env bash
# Installs what is missing, builds the launcher against a local demo web API,
# starts that API (nginx on 127.0.0.1) and opens the launcher. With no display
# it runs under its own Xvfb, saves a screenshot to artifacts/ and exits.
#
# The demo's site is a release published with emberfall-publish and signed
# with the throwaway key in demo/ (demo only: it is public), which the demo
# launcher is built to trust.
#
# The launcher update's installer is signed with a key made once in
# build/demo/update-key and built into the demo launcher, and served over
# https with a certificate made for this run, which the launcher (trusting the
# system's certificate store only) refuses. So the demo offers the update only
# when started with EMBERFALL_DEMO_TRUST_TLS=1, which adds the certificate to
# the system store for the length of the run; by default it opens on the main
# window and the install journey.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh run

port=18473
tls_port=18474
origin="http://127.0.0.1:$port"
for p in "$port" "$tls_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "run: port $p is already in use; the demo needs it" >&2
    exit 1
  fi
done

# The update key pair is made once; later runs sign with the same key.
keys=build/demo/update-key
private_key="$keys/update-signing-key.pem"
if [[ ! -s "$keys/public.b64" ]]; then
  mkdir -p "$keys"
  rm -f "$private_key"
  sh scripts/sign-update.sh keygen "$keys" >"$keys/public.b64.part"
  mv "$keys/public.b64.part" "$keys/public.b64"
fi

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DEMBERFALL_SITE_ORIGIN="$origin" \
  -DEMBERFALL_UPDATE_PUBLIC_KEY="$(cat "$keys/public.b64")" \
  -DEMBERFALL_RELEASE_PUBLIC_KEYS="$(cat demo/release-demo-key.pub)" \
  -DEMBERFALL_BUILD_TESTS=OFF -DEMBERFALL_BUILD_BENCH=OFF -DEMBERFALL_TEST_AUTOMATION=OFF
cmake --build build/demo --target emberfall emberfall-publish -j "$(nproc)"
launcher=$(find build/demo -name emberfall -type f -perm -u+x | head -n1)

work=$(mktemp -d /tmp/emberfall-demo.XXXXXX)
pids=()
trusted=/usr/local/share/ca-certificates/emberfall-demo.crt
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ "${EMBERFALL_DEMO_TRUST_TLS:-}" == 1 && -e "$trusted" ]]; then
    rm -f "$trusted"
    update-ca-certificates >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx's workers run as an unprivileged user
mkdir -p "$work/tmp" "$work/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" 2>/dev/null
if [[ "${EMBERFALL_DEMO_TRUST_TLS:-}" == 1 ]]; then
  cp "$work/tls/cert.pem" "$trusted"
  update-ca-certificates >/dev/null
  echo "run: the demo certificate is trusted by the system until the demo ends"
else
  echo "run: no launcher update is offered; start with EMBERFALL_DEMO_TRUST_TLS=1 to see the update journey" \
    "(the system then trusts the demo's certificate while the demo runs)"
fi
python3 demo/make_demo_site.py "$origin" "$work/site" --publish build/demo/launcher/publish/emberfall-publish \
  --update-origin "https://127.0.0.1:$tls_port" \
  --update-key "$private_key"
sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$port|g" -e "s|@TLS_PORT@|$tls_port|g" demo/nginx.conf.in >"$work/nginx.conf"
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
echo "run: demo web API at $origin"

# The launcher keeps its settings under XDG_CONFIG_HOME and its log under
# XDG_STATE_HOME; the demo uses its own.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"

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
