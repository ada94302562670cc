#!/usr/bin/env bash
# Draws the application icons (a staff with wings and two entwined curves) with ImageMagick.
# Run once by hand when the mark changes; the PNG and ICO files are committed.
set -euo pipefail
cd "$(dirname "$0")/../shell/icons"
big=$(mktemp --suffix=.png)
# sine-like curves around the staff, as two polylines
curve() { # phase
  local pts="" y
  for y in $(seq 70 4 220); do
    pts+="$(awk -v y="$y" -v p="$1" 'BEGIN{printf "%.1f,%d ", 128+34*sin((y-70)/150*2*3.14159*2+p), y}')"
  done
  echo "$pts"
}
convert -size 256x256 xc:none \
  -fill '#0d1829' -stroke none -draw 'roundrectangle 8,8 248,248 48,48' \
  -fill none -stroke '#22d3ee' -strokewidth 12 -draw 'line 128,40 128,228' \
  -fill '#22d3ee' -stroke none -draw 'circle 128,40 128,28' \
  -fill '#67e8f9' -draw 'polygon 120,62 40,40 64,72 36,80 120,84' \
  -fill '#67e8f9' -draw 'polygon 136,62 216,40 192,72 220,80 136,84' \
  -fill none -stroke '#10b981' -strokewidth 9 -draw "polyline $(curve 0)" \
  -fill none -stroke '#a78bfa' -strokewidth 9 -draw "polyline $(curve 3.14159)" \
  "$big"
convert "$big" -resize 32x32 32x32.png
convert "$big" -resize 128x128 128x128.png
cp "$big" 128x128@2x.png
convert "$big" -define icon:auto-resize=256,128,64,48,32,16 icon.ico
rm -f "$big"
