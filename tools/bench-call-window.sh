#!/usr/bin/env bash
# Builds and runs the window benchmarks: the CPU time of a frame of the pages
# and the in-call panel, and the whole program's CPU per call with its window
# visible, beside linphone-desktop and twinkle in calls to the same baresip.
# The two anchors are installed here when missing (as root); nothing else
# needs them. Output, with the tables, goes to build/bench-results/<date>/ as
# well as the terminal.
# Environment: ZP_BENCH_FRAMES (3000 frames per page), ZP_BENCH_CALL_S (30 s
# of calls).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
missing=()
for p in linphone-desktop twinkle; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench-call-window: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --target pages_bench call_window_bench zemtalPhone
out="build/bench-results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
for b in pages call_window; do
  echo "=== $b (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  "build/bench/${b}_bench" 2> "$out/$b.err" | grep -v '^ALSA lib' | tee "$out/$b.txt"
done
echo "results in $out"
