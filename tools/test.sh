#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build and an AddressSanitizer + UndefinedBehaviourSanitizer build, with a
# short bounded libFuzzer run of every parser in between.
# FUZZ_SECONDS (default 10) bounds each fuzz target.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

jobs=$(nproc)
status=0
summary=()

stage() {  # stage NAME COMMAND...
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    summary+=("$name: passed")
  else
    summary+=("$name: FAILED")
    status=1
  fi
}

build() {  # build DIR CMAKE_ARGS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" > /dev/null && cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests DIR
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 300
}

stage "build" build build -DCMAKE_BUILD_TYPE=Release
stage "tests" run_tests build
stage "fuzz" tools/fuzz.sh "${FUZZ_SECONDS:-10}"
stage "build (sanitizers)" build build-asan -DCMAKE_BUILD_TYPE=Debug -DZP_SANITIZE=ON -DZP_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 stage "tests (sanitizers)" run_tests build-asan

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
