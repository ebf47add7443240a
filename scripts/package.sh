#!/usr/bin/env bash
# Builds the release Debian package (build/release/emberfall-launcher_<version>_<arch>.deb)
# from the release preset: hardened, stripped, its library dependencies found
# by dpkg-shlibdeps. Install it with: sudo apt-get install ./build/release/emberfall-launcher_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
cmake --preset release
cmake --build --preset release -j "$(nproc)"
(cd build/release && cpack -G DEB)
ls -l build/release/emberfall-launcher_*.deb
