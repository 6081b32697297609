// The sample queue between the device callbacks and the RTP tasks of a call.
// Bounded, never blocks and never refuses: a full ring forgets its oldest
// samples. Storage is reserved at creation, so push, pop and trim_to never
// allocate and are safe to call from a real-time callback.
#pragma once

#include "media/sample_fifo.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace zp::media {

// 2 s at 48000 Hz, 6 s at 16000 Hz, 12 s at 8000 Hz.
inline constexpr std::size_t kRingMaxSamples = 96000;

class RingBuffer {
 public:
  explicit RingBuffer(std::size_t max_samples) : queue_(max_samples) {}

  // Appends in order; when full, each new sample pushes out the oldest one.
  void push(std::span<const std::int16_t> samples);
  // Moves up to out.size() of the oldest samples into the front of `out` and
  // returns how many; the rest of `out` is untouched. 0 when empty.
  [[nodiscard]] std::size_t pop(std::span<std::int16_t> out);
  // Drops the oldest samples so that at most the newest `keep` remain.
  void trim_to(std::size_t keep);

 private:
  std::mutex mutex_;
  SampleFifo queue_;  // guarded by mutex_
};

// A shared, empty ring holding at most kRingMaxSamples.
std::shared_ptr<RingBuffer> ring_buffer();

}  // namespace zp::media
