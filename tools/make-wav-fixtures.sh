#!/usr/bin/env bash
# Writes the seed corpus of the WAV reader's fuzz target: tiny WAV files (a
# few frames each) in every sample format the reader takes, written by sox,
# plus hand-made files with unusual chunk layouts. The tests make their own
# files with sox at run time; this corpus only seeds fuzz/fuzz_wav.cpp.
# Usage: tools/make-wav-fixtures.sh   (needs sox, see tools/install-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/fuzz_wav
mkdir -p "$out"
rm -f "$out"/*.wav

synth() {  # synth NAME RATE CHANNELS OUTPUT-OPTIONS...
  local name=$1 rate=$2 channels=$3
  shift 3
  sox -D -r "$rate" -c "$channels" -n "$@" "$out/$name.wav" \
    synth 0.001 sine 440 square 1000 sawtooth 300 vol 0.9
}

synth u8-mono 8000 1 -b 8 -e unsigned-integer
synth s16-stereo 16000 2 -b 16
synth s24-extensible 8000 1 -b 24
synth s24-plain 8000 2 -t wavpcm -b 24
synth s32-extensible 8000 3 -b 32
synth f32-float 8000 3 -b 32 -e floating-point
synth s16-6ch-extensible 4000 6 -b 16

# Little-endian fields for the hand-made files.
u16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
u32() { u16 $(($1 & 65535)); u16 $(($1 >> 16 & 65535)); }
fmt_pcm16_mono() { printf 'fmt '; u32 16; u16 1; u16 1; u32 8000; u32 16000; u16 2; u16 16; }

# data before fmt, an odd-sized LIST chunk with its pad byte, a trailing chunk.
{
  printf 'RIFF'; u32 0; printf 'WAVE'
  printf 'data'; u32 8; printf '\x00\x10\x00\x20\x00\xf0\x00\xe0'
  printf 'LIST'; u32 5; printf 'INFOx\x00'
  fmt_pcm16_mono
  printf 'id3 '; u32 1; printf 'z\x00'
} > "$out/layout-data-first.wav"

# A data chunk that claims more than the file holds, ending in half a sample.
{
  printf 'RIFF'; u32 4294967295; printf 'WAVE'
  fmt_pcm16_mono
  printf 'data'; u32 4294967295; printf '\x00\x40\x00\xc0\x01'
} > "$out/layout-truncated.wav"

ls -l "$out"
