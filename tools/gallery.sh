#!/usr/bin/env bash
# Screenshots of the gallery (the icon glyphs, the small widgets, the text
# sizes and the palette) in both themes, on a private Xvfb display:
#   tools/gallery.sh [OUT_DIR]   (default build/gallery)
# Builds zp_gallery if needed; writes gallery-light.png and gallery-dark.png.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/gallery}
mkdir -p "$out"
[ -x build/tools/gallery/zp_gallery ] || cmake --build build --target zp_gallery

# Xvfb picks a free display itself and writes its number to the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp +extension GLX > "$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
read -r -t 10 -u "$fd" display
export DISPLAY=:$display

for theme in light dark; do
  build/tools/gallery/zp_gallery "$theme" &
  app=$!
  win=$(timeout 10 xdotool search --sync --class zemtalPhone | head -1)
  # The pointer over the third pill shows its hovered look.
  xdotool mousemove --window "$win" 245 418
  sleep 0.5
  import -window "$win" "$out/gallery-$theme.png"
  kill "$app"
  wait "$app" || true
  echo "$out/gallery-$theme.png"
done
