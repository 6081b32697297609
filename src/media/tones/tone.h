// The application's built-in tones and their cadences.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zp::media::tones {

class Tone {
 public:
  enum Kind : std::uint8_t { Ring, Ringback, Dtmf, Ended, CallWaiting };

  constexpr Tone(Kind kind) : kind_(kind) {}  // implicit: Tone::Ring reads as a tone
  static constexpr Tone dtmf(char key) {
    Tone t(Dtmf);
    t.key_ = key;
    return t;
  }

  constexpr Kind kind() const { return kind_; }
  constexpr char key() const { return key_; }  // Dtmf only
  friend constexpr bool operator==(const Tone&, const Tone&) = default;

 private:
  Kind kind_;
  char key_ = 0;
};

// Frequencies of 0 are absent; a segment with neither is silence.
struct ToneSegment {
  float freq1_hz = 0.0f;
  float freq2_hz = 0.0f;
  std::uint32_t duration_ms = 0;
  friend bool operator==(const ToneSegment&, const ToneSegment&) = default;
};

struct ToneRecipe {
  std::vector<ToneSegment> segments;
  bool looping = false;
  float level = 0.0f;
};

ToneRecipe tone_recipe(Tone tone);

// The ITU-T Q.23 pair of a key (row frequency first), lower-case a to d taken
// as upper case; none for a character that is not a key.
std::optional<std::pair<float, float>> dtmf_frequencies(char key);

}  // namespace zp::media::tones
