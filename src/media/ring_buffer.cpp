/*
 * Runs each queue operation whole under one mutex, so a pushing and a popping thread can share the
 * ring that ring_buffer() hands out.
 */
#include "media/ring_buffer.h"

namespace zp::media {

void RingBuffer::push(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  queue_.push(samples);
}

std::size_t RingBuffer::pop(std::span<std::int16_t> out) {
  std::lock_guard lock(mutex_);
  return queue_.pop(out);
}

void RingBuffer::trim_to(std::size_t keep) {
  std::lock_guard lock(mutex_);
  queue_.trim_to(keep);
}

std::shared_ptr<RingBuffer> ring_buffer() { return std::make_shared<RingBuffer>(kRingMaxSamples); }

}  // namespace zp::media
