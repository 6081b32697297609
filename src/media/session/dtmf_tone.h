// In-band DTMF: the two keypad frequencies of a digit mixed over the
// outgoing frames. A tone lasts 8 frames (160 ms) and is followed by 2 frames
// (40 ms) in which no tone starts, so that a receiver hears "11" as two
// digits rather than one long one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace zp::media::session {

// (row Hz, column Hz) of a keypad character; a to d count as A to D.
std::optional<std::pair<float, float>> dtmf_frequencies(char c);

class DtmfTone {
 public:
  static constexpr std::uint32_t kToneFrames = 8;
  static constexpr std::uint32_t kGapFrames = 2;

  explicit DtmfTone(std::uint32_t rate_hz);

  // Whether a new digit may start now: no tone plays and the gap is over.
  bool ready() const { return !playing_ && gap_frames_left_ == 0; }
  bool playing() const { return playing_; }

  // Starts the tone of a keypad character; any other character starts nothing.
  bool start(char c);

  // One frame: while a tone plays, the frame becomes the tone over 0.3 of its
  // own signal; afterwards the gap counts down.
  void next_frame(std::span<std::int16_t> frame);

 private:
  std::uint32_t rate_hz_;
  std::uint32_t tone_len_;  // samples: 160 ms at rate_hz_
  bool playing_ = false;
  float f1_hz_ = 0;
  float f2_hz_ = 0;
  std::uint32_t counter_ = 0;
  std::uint32_t gap_frames_left_ = 0;
};

}  // namespace zp::media::session
