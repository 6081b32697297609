#!/usr/bin/env bash
# Installs what is missing, builds the program (not the tests or the
# benchmarks) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
echo "run: configuring the build in build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
echo "run: building zemtalPhone (a first build takes a few minutes)"
cmake --build build --target zemtalPhone
exec build/src/zemtalPhone "$@"
