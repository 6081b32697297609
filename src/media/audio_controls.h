// The one record of volumes, level meters and switches shared by the window,
// the user agent's configuration and the media tasks of every call. Each
// field is a lone atomic: no ordering between fields is needed.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace zp::media {

// A 32-bit float kept as its bit pattern in an atomic word.
class AtomicFloat {
 public:
  explicit AtomicFloat(float v = 0.0f) : bits_(std::bit_cast<std::uint32_t>(v)) {}
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void store(float v) { bits_.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> bits_;
};

struct AudioControls {
  AtomicFloat speaker_volume{1.0f};
  AtomicFloat mic_volume{1.0f};
  AtomicFloat mic_level{0.0f};      // 0..1, written by the send task
  AtomicFloat speaker_level{0.0f};  // 0..1, written by the receive task
  std::atomic<bool> speaker_off{false};
  std::atomic<bool> record{false};     // wanted: written by the window
  std::atomic<bool> recording{false};  // a recording really runs: written by the media side
};

}  // namespace zp::media
