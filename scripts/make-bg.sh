#!/usr/bin/env bash
# Draws assets/bg.jpg, the launcher's background picture: a night sky with
# drifting mist over two mountain ridges and a glow of embers below. Made only
# from gradients, seeded noise and polygons, so it is the project's own work.
# Usage: scripts/make-bg.sh   (needs ImageMagick)
set -euo pipefail
cd "$(dirname "$0")/.."
out=assets/bg.jpg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
w=1200 h=700

convert -size ${w}x${h} gradient:'#2b2350-#07060d' "$tmp/sky.png"
convert -seed 11 -size ${w}x${h} plasma:fractal -colorspace gray -blur 0x18 \
  -level 35%,85% -fill '#8fa0d8' -colorize 70% "$tmp/mist.png"
convert -size ${w}x${h} xc:none -fill '#15122a' \
  -draw "polygon 0,430 120,360 230,400 360,300 470,380 590,290 700,350 820,270 960,360 1080,310 1200,380 1200,700 0,700" \
  -blur 0x2 "$tmp/far.png"
convert -size ${w}x${h} xc:none -fill '#0a0812' \
  -draw "polygon 0,520 150,450 260,500 400,420 520,490 660,430 780,500 900,440 1040,520 1200,470 1200,700 0,700" \
  "$tmp/near.png"
convert -size ${w}x${h} xc:none -fill '#c9a44a' -draw "ellipse 600,720 560,190 0,360" \
  -blur 0x70 -channel A -evaluate multiply 0.45 +channel "$tmp/embers.png"

convert "$tmp/sky.png" \
  \( "$tmp/mist.png" \) -compose soft-light -composite \
  "$tmp/far.png" -compose over -composite \
  "$tmp/embers.png" -compose screen -composite \
  "$tmp/near.png" -compose over -composite \
  -strip -quality 82 "$out"
echo "wrote $out"
