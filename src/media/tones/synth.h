// A small two-oscillator sequencer: plays a tone's segments one after the
// other, with a 5 ms linear fade at both ends of every sounding segment.
// The phases run on across segments, so equal frequencies continue one wave.
#pragma once

#include "media/tones/tone.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zp::media::tones {

struct Synth {
  // At the tone's start, for a device running at `rate_hz`.
  Synth(Tone tone, std::uint32_t rate_hz);

  // Advances by one sample.
  float next_sample();
  // A one-shot tone past its last segment; a looping one never finishes.
  bool finished() const { return !looping && index >= segments.size(); }

  std::vector<ToneSegment> segments;
  std::size_t index = 0;      // current segment
  float rate_hz = 0.0f;       // the output device's rate
  float level = 0.0f;         // the tone's own level
  std::uint32_t counter = 0;  // samples played in the current segment
  float phase1 = 0.0f;        // radians
  float phase2 = 0.0f;
  bool looping = false;
};

}  // namespace zp::media::tones
