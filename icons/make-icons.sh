#!/usr/bin/env bash
# Draws the application icon and writes every size the packaging settings name, the further
# hicolor sizes of the Linux install, and the 32 x 32 RGBA pixels that are compiled in as the
# default window icon. Run by hand after a change to the drawing (needs ImageMagick); the
# outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master" icns-*.png' EXIT

convert -size 512x512 xc:none \
  -fill '#1f4e79' -draw 'roundrectangle 16,16 495,495 96,96' \
  -fill '#f2b134' -draw 'circle 256,256 256,116' \
  -fill '#1f4e79' -draw 'rectangle 226,150 286,362' \
  "$master"

convert "$master" -resize 32x32 -strip PNG32:32x32.png
convert "$master" -resize 128x128 -strip PNG32:128x128.png
convert "$master" -resize 256x256 -strip PNG32:128x128@2x.png
# The further hicolor sizes that the Linux install puts beside the three above.
for size in 16 24 48 64 512; do
  convert "$master" -resize ${size}x${size} -strip PNG32:${size}x${size}.png
done
convert "$master" -strip -define icon:auto-resize=256,128,64,48,32,16 icon.ico
convert 32x32.png -depth 8 rgba:32x32.rgba

# The icns container: "icns", the total length, then one PNG chunk per size (big-endian).
be32() {
  printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))"
  printf "\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"
}
chunk() {
  local type=$1 file=$2
  printf '%s' "$type"
  be32 $(( $(stat -c %s "$file") + 8 ))
  cat "$file"
}
convert "$master" -resize 128x128 -strip PNG32:icns-128.png
convert "$master" -resize 256x256 -strip PNG32:icns-256.png
convert "$master" -strip PNG32:icns-512.png
body=$(mktemp)
{ chunk ic07 icns-128.png; chunk ic08 icns-256.png; chunk ic09 icns-512.png; } > "$body"
{ printf 'icns'; be32 $(( $(stat -c %s "$body") + 8 )); cat "$body"; } > icon.icns
rm -f "$body"
