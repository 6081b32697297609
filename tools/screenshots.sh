#!/usr/bin/env bash
# Screenshots of the application's pages and call screens in both themes, on
# a private Xvfb display, for the README and for looking them over:
#   tools/screenshots.sh [OUT_DIR]   (default docs/screenshots)
# Each screen is the real App brought there by the worker's events (see
# tools/screens/screens.cpp). Builds zp_screens if needed; writes
# <screen>-<theme>.png.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
mkdir -p "$out"
cmake --build build --target zp_screens > /dev/null

screens=(signin signin-failed dial recent recent-empty log incoming calling connected keypad transfer waiting held ended)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Xvfb picks a free display itself and writes its number to the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp +extension GLX > "$log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$log"' EXIT
read -r -t 10 -u "$fd" display
export DISPLAY=:$display

for theme in light dark; do
  for screen in "${screens[@]}"; do
    build/tools/screens/zp_screens "$screen" "$theme" &
    app=$!
    win=$(timeout 10 xdotool search --sync --onlyvisible --class zemtalPhone | head -1)
    # The pointer off the window, so nothing shows its hovered look.
    xdotool mousemove 1200 1000
    sleep 0.6
    import -window "$win" "$out/$screen-$theme.png"
    kill "$app"
    wait "$app" || true
    echo "$out/$screen-$theme.png"
  done
done
