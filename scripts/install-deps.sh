#!/usr/bin/env bash
# Installs the Debian packages the launcher needs. Only what dpkg does not
# already list as installed is fetched, so a second run costs nothing.
# Usage: install-deps.sh [build|run|test|package-checks|bench]...   (default: build)
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin
  libasio-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libisal-dev libbz2-dev liblzma-dev libzstd-dev libsimdjson-dev
  imagemagick file
)
run_pkgs=(xvfb xauth imagemagick nginx python3 openssl ca-certificates)
test_pkgs=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth webkit2gtk-driver imagemagick xdotool openbox
  nginx openssl zip unzip 7zip python3 xz-utils zstd iproute2
  chromium fonts-dejavu-core
  clang-16 libclang-rt-16-dev llvm-16 clang-format-16 clang-tidy-16
)
# What the package tests check the package and its files with; the test
# command installs these while it compiles.
package_check_pkgs=(lintian devscripts desktop-file-utils appstream)
bench_pkgs=(libarchive-tools curl hyperfine aria2 zsync)

want=()
for group in "${@:-build}"; do
  case "$group" in
    build) want+=("${build_pkgs[@]}") ;;
    run)   want+=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
    test)  want+=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
    package-checks) want+=("${package_check_pkgs[@]}") ;;
    bench) want+=("${build_pkgs[@]}" "${test_pkgs[@]}" "${package_check_pkgs[@]}" "${bench_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

# The page tests run on Node.js with npm. A machine that has them from
# elsewhere (a newer Node.js, say) keeps its own; otherwise Debian's are taken.
if [[ " ${want[*]} " == *" chromium "* ]] && ! { command -v node && command -v npm; } >/dev/null; then
  want+=(nodejs npm)
fi

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
# The list may name a package twice; apt does not mind, but keep the log short.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
