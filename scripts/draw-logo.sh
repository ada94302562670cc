#!/usr/bin/env bash
# Draws the page's own logo (src/logo.png): a winged staff with two entwined curves on a round
# badge. Run once by hand with ImageMagick when the mark changes; the PNG is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
curve() { # phase -> "x,y x,y ..." along the staff
  local pts="" y
  for y in $(seq 84 3 206); do
    pts+="$(awk -v y="$y" -v p="$1" 'BEGIN{printf "%.1f,%d ", 128+30*sin((y-84)/122*2*3.14159*1.5+p), y}')"
  done
  echo "$pts"
}
convert -size 256x256 xc:none \
  -fill '#0d1829' -stroke '#6366f1' -strokewidth 8 -draw 'circle 128,128 128,8' \
  -fill none -stroke '#e2e8f0' -strokewidth 10 -draw 'line 128,52 128,222' \
  -fill '#e2e8f0' -stroke none -draw 'circle 128,48 128,36' \
  -fill '#22d3ee' -draw 'polygon 122,70 52,52 70,78 46,86 68,96 122,92' \
  -fill '#22d3ee' -draw 'polygon 134,70 204,52 186,78 210,86 188,96 134,92' \
  -fill none -stroke '#10b981' -strokewidth 8 -draw "polyline $(curve 0)" \
  -fill none -stroke '#a78bfa' -strokewidth 8 -draw "polyline $(curve 3.14159)" \
  -resize 128x128 \
  src/logo.png
echo "drew src/logo.png"
