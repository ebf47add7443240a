#!/usr/bin/env bash
# Makes assets/Gildmark_Font.ttf, the page's display face: EB Garamond 12
# Regular from Debian's fonts-ebgaramond-extra, cut down to Latin, Cyrillic
# and common punctuation. The whole face is five times larger, and the page's
# load waits until the web view has read and checked it.
# Usage: scripts/make-font.sh   (as root: installs the two packages it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
for pkg in fonts-ebgaramond-extra fonttools; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    apt-get install -y -qq --no-install-recommends "$pkg"
done
source=$(dpkg -L fonts-ebgaramond-extra | grep '/EBGaramond12-Regular.ttf$')
pyftsubset "$source" --output-file=assets/Gildmark_Font.ttf \
  --unicodes="U+0020-007E,U+00A0-00FF,U+0400-045F,U+0490-0491,U+2010-2027,U+2030-203A,U+20AC,U+2116,U+2122,U+2190-2193,U+25B2-25BC"
