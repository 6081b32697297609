// The program's own microphone gain control: loud frames steer the gain
// towards a level of about 4100 rms, quiet frames keep it, and peaks above
// half scale are compressed softly instead of clipping.
#pragma once

#include <cstdint>
#include <span>

namespace zp::media::dsp {

class AutoGain {
 public:
  // Updates the gain from this frame's level and applies it in place.
  void process(std::span<std::int16_t> frame);

  float gain() const { return gain_; }

 private:
  float gain_ = 1.0f;
};

}  // namespace zp::media::dsp
