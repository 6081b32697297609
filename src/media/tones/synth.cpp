/*
 * Turns a tone's recipe into samples, one per call, stepping through the segments by counting
 * samples at the device rate. Position and phases live in the object, so each call continues where
 * the previous one stopped.
 */
#include "media/tones/synth.h"

#include <algorithm>
#include <cmath>

namespace zp::media::tones {
namespace {

constexpr float two_pi = 6.2831855f;

}  // namespace

Synth::Synth(Tone tone, std::uint32_t rate) : rate_hz(static_cast<float>(rate)) {
  ToneRecipe recipe = tone_recipe(tone);
  segments = std::move(recipe.segments);
  level = recipe.level;
  looping = recipe.looping;
}

float Synth::next_sample() {
  if (index >= segments.size()) {
    if (segments.empty() || !looping) return 0.0f;
    index = 0;
  }
  const ToneSegment& segment = segments[index];
  // At least one sample, so even a zero-length segment moves on. 110 ms at 44100 Hz gives 4851
  // samples.
  const float length = std::max(static_cast<float>(segment.duration_ms) * rate_hz / 1000.0f, 1.0f);
  const auto total = static_cast<std::uint32_t>(length);
  float sample = 0.0f;
  if (segment.freq1_hz != 0.0f || segment.freq2_hz != 0.0f) {
    const float ramp = std::max(0.005f * rate_hz, 1.0f);
    // Distance to the nearer end, divided by the ramp: at 48000 Hz the ramp is 240 samples, so
    // sample 120 plays at half level.
    const float fade = std::min(static_cast<float>(std::min(counter, total - counter)) / ramp, 1.0f);
    float sum = 0.0f;
    int present = 0;
    for (auto [freq_hz, phase] :
         {std::pair{segment.freq1_hz, &phase1}, std::pair{segment.freq2_hz, &phase2}}) {
      if (freq_hz == 0.0f) continue;
      sum += std::sin(*phase);
      *phase = std::fmod(*phase + freq_hz * two_pi / rate_hz, two_pi);
      ++present;
    }
    // Averaged, so two frequencies together peak no higher than one alone.
    sample = sum / static_cast<float>(present) * fade * level;
  }
  if (++counter >= total) {
    counter = 0;
    ++index;
  }
  return sample;
}

}  // namespace zp::media::tones
