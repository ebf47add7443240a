#!/usr/bin/env bash
# Draws the application icon (an ember flame on a dark disc) from primitives
# and writes icons/emberfall.png (256 px) and icons/emberfall.ico (16-256 px).
set -euo pipefail
cd "$(dirname "$0")"

convert -size 256x256 xc:none \
  -fill '#1d1414' -draw 'circle 128,128 128,6' \
  -fill none -stroke '#7a2e12' -strokewidth 6 -draw 'circle 128,128 128,12' -stroke none \
  -fill '#c2330f' -draw 'path "M128,34 C168,86 204,120 196,168 C190,208 160,230 128,230 C96,230 66,208 60,168 C54,128 90,104 102,70 C112,98 120,108 132,116 C140,90 138,62 128,34 Z"' \
  -fill '#f27a1a' -draw 'path "M128,92 C152,126 172,148 166,180 C162,204 146,216 128,216 C110,216 94,204 90,180 C86,156 106,140 112,118 C118,136 124,142 132,148 C136,130 136,112 128,92 Z"' \
  -fill '#ffd45c' -draw 'path "M128,150 C140,168 150,180 146,196 C144,206 136,212 128,212 C120,212 112,206 110,196 C108,184 118,174 122,162 C126,170 130,172 134,174 C134,166 132,158 128,150 Z"' \
  PNG32:emberfall.png

convert emberfall.png -define icon:auto-resize=256,128,64,48,32,16 emberfall.ico
