/*
 * Maps keys to frequency pairs, and tones to the segments, loop flag and level that the
 * synthesizer plays.
 */
#include "media/tones/tone.h"

#include <string_view>

namespace zp::media::tones {

std::optional<std::pair<float, float>> dtmf_frequencies(char key) {
  static constexpr float rows_hz[] = {697.0f, 770.0f, 852.0f, 941.0f};
  static constexpr float columns_hz[] = {1209.0f, 1336.0f, 1477.0f, 1633.0f};
  static constexpr std::string_view keypad = "123A456B789C*0#D";
  if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
  const auto at = keypad.find(key);
  if (key == '\0' || at == std::string_view::npos) return std::nullopt;
  // The keypad string holds four keys per row, so the position gives both indexes: '8' is at 9,
  // which is row 9 / 4 = 2 (852 Hz) and column 9 % 4 = 1 (1336 Hz).
  return std::pair{rows_hz[at / 4], columns_hz[at % 4]};
}

ToneRecipe tone_recipe(Tone tone) {
  switch (tone.kind()) {
    case Tone::Ring:
      // One round lasts 2980 ms, the last 1800 ms of it silence.
      return {{{1046.5f, 0, 180},
               {0, 0, 40},
               {784.0f, 0, 260},
               {0, 0, 220},
               {1046.5f, 0, 180},
               {0, 0, 40},
               {784.0f, 0, 260},
               {0, 0, 1800}},
              true,
              0.3f};
    case Tone::Ringback:
      return {{{425.0f, 0, 1000}, {0, 0, 4000}}, true, 0.16f};
    case Tone::Dtmf: {
      const auto pair = dtmf_frequencies(tone.key());
      // A character that is not a key becomes 110 ms of silence, so it takes as long as a real
      // digit and then finishes.
      return {{pair ? ToneSegment{pair->first, pair->second, 110} : ToneSegment{0, 0, 110}}, false, 0.1f};
    }
    case Tone::Ended:
      return {{{425.0f, 0, 180}, {0, 0, 140}, {425.0f, 0, 180}, {0, 0, 140}, {425.0f, 0, 180}}, false, 0.16f};
    case Tone::CallWaiting:
      return {{{440.0f, 0, 200}, {0, 0, 200}, {440.0f, 0, 200}, {0, 0, 4000}}, true, 0.08f};
  }
  return {};
}

}  // namespace zp::media::tones
