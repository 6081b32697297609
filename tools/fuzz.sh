#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its seed corpus (fuzz/corpus/<target>). Usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
dir=build-fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZP_FUZZ=ON -DZP_TESTS=OFF -DZP_BENCH=OFF > /dev/null
cmake --build "$dir" --target fuzz_all -j "$(nproc)"
# The targets run side by side, each on its own copy of its seed corpus.
pids=()
names=()
for exe in "$dir"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  work="$dir/corpus-$name"
  rm -rf "$work" && mkdir -p "$work"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  (cd "$dir" && "./fuzz/$name" "corpus-$name" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=5 \
      -print_final_stats=0 > "$name.log" 2>&1) &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "$name: $(grep -Eo 'Done [0-9]+ runs' "$dir/$name.log" | tail -1 || echo done)"
  else
    echo "$name: FAILED"
    tail -40 "$dir/$name.log"
    failed=1
  fi
  rm -rf "$dir/corpus-$name"
done
exit $failed
