#!/usr/bin/env bash
# Draws the application's marks with ImageMagick: the window icons (shell/icons/) and the page's
# logo (src/logo.png), a winged staff with two entwined curves. Run by hand when the mark
# changes; the images are committed.
set -euo pipefail
cd "$(dirname "$0")/.."

curve() { # from to amplitude cycles phase -> "x,y x,y ..." along the staff
  local pts="" y
  for y in $(seq "$1" 3 "$2"); do
    pts+="$(awk -v y="$y" -v a="$1" -v b="$2" -v amp="$3" -v n="$4" -v p="$5" \
      'BEGIN{printf "%.1f,%d ", 128+amp*sin((y-a)/(b-a)*2*3.14159*n+p), y}')"
  done
  echo "$pts"
}

icon=$(mktemp --suffix=.png)
trap 'rm -f "$icon"' EXIT
convert -size 256x256 xc:none \
  -fill '#0d1829' -stroke none -draw 'roundrectangle 8,8 248,248 48,48' \
  -fill none -stroke '#22d3ee' -strokewidth 12 -draw 'line 128,40 128,228' \
  -fill '#22d3ee' -stroke none -draw 'circle 128,40 128,28' \
  -fill '#67e8f9' -draw 'polygon 120,62 40,40 64,72 36,80 120,84' \
  -fill '#67e8f9' -draw 'polygon 136,62 216,40 192,72 220,80 136,84' \
  -fill none -stroke '#10b981' -strokewidth 9 -draw "polyline $(curve 70 220 34 2 0)" \
  -fill none -stroke '#a78bfa' -strokewidth 9 -draw "polyline $(curve 70 220 34 2 3.14159)" \
  "$icon"
convert "$icon" -resize 32x32 shell/icons/32x32.png
convert "$icon" -resize 128x128 shell/icons/128x128.png
cp "$icon" shell/icons/128x128@2x.png
convert "$icon" -define icon:auto-resize=256,128,64,48,32,16 shell/icons/icon.ico
chmod 644 shell/icons/*

convert -size 256x256 xc:none \
  -fill '#0d1829' -stroke '#6366f1' -strokewidth 8 -draw 'circle 128,128 128,8' \
  -fill none -stroke '#e2e8f0' -strokewidth 10 -draw 'line 128,52 128,222' \
  -fill '#e2e8f0' -stroke none -draw 'circle 128,48 128,36' \
  -fill '#22d3ee' -draw 'polygon 122,70 52,52 70,78 46,86 68,96 122,92' \
  -fill '#22d3ee' -draw 'polygon 134,70 204,52 186,78 210,86 188,96 134,92' \
  -fill none -stroke '#10b981' -strokewidth 8 -draw "polyline $(curve 84 206 30 1.5 0)" \
  -fill none -stroke '#a78bfa' -strokewidth 8 -draw "polyline $(curve 84 206 30 1.5 3.14159)" \
  -resize 128x128 src/logo.png
echo "drew shell/icons/* and src/logo.png"
