#!/usr/bin/env bash
# Builds (RelWithDebInfo) and runs the benchmarks that compare us with
# baresip on real peers: registration, call set-up and CPU per call. Each
# starts its own kamailio, baresip and PulseAudio on loopback (root is needed
# for dumpcap on the loopback interface). Output, with the tables, goes to
# build/bench-results/<date>/ as well as the terminal.
# Environment: ZP_BENCH_REG_STARTS (20), ZP_BENCH_CALLS (50 per caller and
# mode), ZP_BENCH_CALL_S (60 s per call), ZP_BENCH_ONLY (a subset of the
# CPU calls, e.g. "G.711").
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build --target registration_bench call_setup_bench media_cpu_bench
out="build/bench-results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
for b in registration call_setup media_cpu; do
  echo "=== $b (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  "build/bench/${b}_bench" 2>&1 | grep -v '^Running as user' | tee "$out/$b.txt"
done
echo "results in $out"
