#!/usr/bin/env bash
# Draws the window icon (src/gui/app/window_icon.png): a white handset on a
# blue rounded square, 256 x 256 RGBA. The handset follows the program's
# phone glyph at size 150 about the centre. Needs ImageMagick; run it only to
# change the picture, the PNG itself is kept in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
out=src/gui/app/window_icon.png
# Glyph at centre (128, 128), size s = 150: the body is a quarter circle of
# radius 0.62 s about (cx + 0.31 s, cy - 0.31 s), 0.2 s wide; ear and mouth
# pieces are 0.3 s wide with round ends.
convert -size 256x256 xc:none \
  -fill '#3b82f6' -stroke none -draw 'roundrectangle 8,8 247,247 52,52' \
  -fill none -stroke white -strokewidth 30 -draw 'stroke-linejoin round stroke-linecap butt path "M 81.5,81.5 A 93,93 0 0,0 174.5,174.5"' \
  -strokewidth 45 \
  -draw 'stroke-linecap round line 81.5,81.5 105.5,81.5' \
  -draw 'stroke-linecap round line 174.5,174.5 174.5,150.5' \
  -define png:color-type=6 -strip "PNG32:$out"
echo "$out: $(stat -c %s "$out") bytes"
