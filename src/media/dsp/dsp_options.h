// Which stages of the voice processor a call uses. Header-only so that the
// settings can hold it without linking call media.
#pragma once

namespace zp::media::dsp {

struct DspOptions {
  bool echo_cancel = true;
  bool noise_suppress = true;
  bool auto_gain = false;
  bool vad = false;

  bool operator==(const DspOptions&) const = default;
};

}  // namespace zp::media::dsp
