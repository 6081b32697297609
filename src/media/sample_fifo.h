// A first-in-first-out queue of 16-bit samples in one circular array that is
// allocated when the queue is made and never again: pushing into a full queue
// forgets the oldest samples instead of growing. Not locked; RingBuffer puts a
// mutex around it, the voice processor keeps one for its far end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zp::media {

class SampleFifo {
 public:
  explicit SampleFifo(std::size_t capacity)
      : buf_(std::make_unique_for_overwrite<std::int16_t[]>(capacity)), capacity_(capacity) {}

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Appends in order; whatever would overflow pushes out the oldest samples,
  // so the queue ends up holding the newest `capacity` of old + new.
  void push(std::span<const std::int16_t> samples) {
    if (samples.size() >= capacity_) {
      samples = samples.last(capacity_);
      head_ = 0;
      size_ = 0;
    } else if (size_ + samples.size() > capacity_) {
      drop(size_ + samples.size() - capacity_);
    }
    if (samples.empty()) return;
    std::size_t tail = (head_ + size_) % capacity_;
    while (!samples.empty()) {
      const std::size_t n = std::min(samples.size(), capacity_ - tail);
      std::copy_n(samples.data(), n, buf_.get() + tail);
      samples = samples.subspan(n);
      size_ += n;
      tail = 0;
    }
  }

  // Moves the oldest min(size, out.size()) samples into the front of `out`;
  // the rest of `out` is left as it was.
  std::size_t pop(std::span<std::int16_t> out) {
    const std::size_t total = std::min(size_, out.size());
    std::size_t done = 0;
    while (done < total) {
      const std::size_t n = std::min(total - done, capacity_ - head_);
      std::copy_n(buf_.get() + head_, n, out.data() + done);
      done += n;
      drop(n);
    }
    return total;
  }

  // Keeps only the newest `keep` samples.
  void trim_to(std::size_t keep) {
    if (size_ > keep) drop(size_ - keep);
  }

 private:
  void drop(std::size_t n) {
    head_ = size_ == n ? 0 : (head_ + n) % capacity_;
    size_ -= n;
  }

  std::unique_ptr<std::int16_t[]> buf_;
  std::size_t capacity_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
};

}  // namespace zp::media
