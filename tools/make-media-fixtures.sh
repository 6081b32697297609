#!/usr/bin/env bash
# Makes the speech fixtures of the media tests: a few seconds of synthetic
# speech (espeak-ng), as raw signed 16-bit little-endian mono at 16000 Hz
# (G.722) and 48000 Hz (Opus). The outputs are committed; run this again only
# to change them. Needs espeak-ng and sox.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/media/fixtures
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

espeak-ng -v en-us -s 165 -p 45 -w "$tmp/a.wav" \
  "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore."
espeak-ng -v en-gb+f3 -s 150 -p 70 -w "$tmp/b.wav" "Please call me back at seven thirty."
sox "$tmp/a.wav" "$tmp/b.wav" "$tmp/speech.wav"

for rate in 16000 48000; do
  # Trim to 4 s and normalise to -3 dBFS so the codecs see a realistic level.
  sox -D "$tmp/speech.wav" -r "$rate" -c 1 -b 16 -e signed-integer -L -t raw \
    "$out/speech_$((rate / 1000))k.s16" trim 0 4 norm -3
done
