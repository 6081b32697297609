/*
 * Lays a keypad character's two sine waves over the caller's frame. start() looks up the pair and
 * resets the sample counter; next_frame() advances that counter and, once the tone is through,
 * opens the gap that ready() waits out.
 */
#include "media/session/dtmf_tone.h"

#include "media/sample.h"

#include <array>
#include <cmath>

namespace zp::media::session {
namespace {

constexpr std::array<float, 4> kRowHz{697, 770, 852, 941};
constexpr std::array<float, 4> kColumnHz{1209, 1336, 1477, 1633};
constexpr std::array<const char*, 4> kKeypad{"123A", "456B", "789C", "*0#D"};

constexpr float kTwoPi = 6.2831855f;
// Each of the two tones at 0.35 x half of full scale: together about 11468.
constexpr float kToneScale = 0.35f * 32767.0f * 0.5f;
constexpr float kVoiceUnderTone = 0.3f;

}  // namespace

std::optional<std::pair<float, float>> dtmf_frequencies(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::size_t row = 0; row < kKeypad.size(); ++row)
    for (std::size_t col = 0; col < 4; ++col)
      if (kKeypad[row][col] == c) return std::pair{kRowHz[row], kColumnHz[col]};
  return std::nullopt;
}

// At 8000 Hz the tone is 1280 samples, eight frames of 160.
DtmfTone::DtmfTone(std::uint32_t rate_hz) : rate_hz_(rate_hz), tone_len_(rate_hz * 8 / 50) {}

bool DtmfTone::start(char c) {
  const auto f = dtmf_frequencies(c);
  if (!f) return false;
  f1_hz_ = f->first;
  f2_hz_ = f->second;
  counter_ = 0;
  playing_ = true;
  return true;
}

void DtmfTone::next_frame(std::span<std::int16_t> frame) {
  if (!playing_) {
    if (gap_frames_left_ > 0) --gap_frames_left_;
    return;
  }
  const float rate = static_cast<float>(rate_hz_);
  for (auto& sample : frame) {
    const float t = static_cast<float>(counter_) / rate;
    // Even over a full-scale sample the sum stays near 11468 + 9830 = 21298, so it does not clip.
    const float x = (std::sin(f1_hz_ * kTwoPi * t) + std::sin(f2_hz_ * kTwoPi * t)) * kToneScale +
                    kVoiceUnderTone * static_cast<float>(sample);
    sample = float_to_i16(x);
    ++counter_;
  }
  // Tested after the whole frame, so a tone ends on a frame boundary.
  if (counter_ >= tone_len_) {
    playing_ = false;
    gap_frames_left_ = kGapFrames;
  }
}

}  // namespace zp::media::session
