#!/usr/bin/env bash
# Screenshots of the account page (the Account segment and each settings
# section) in both themes, taken from the real program on a private Xvfb:
#   tools/account-screenshots.sh [OUT_DIR]   (default docs/screenshots)
# Builds the program and the window's peer tests if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")
cmake --build build --target zemtalPhone zp_gui_app_peer_tests > /dev/null
ZP_SCREENSHOT_DIR="$out" build/tests/zp_gui_app_peer_tests --gtest_filter='AccountScreens.*'
ls "$out"/account-*.png
