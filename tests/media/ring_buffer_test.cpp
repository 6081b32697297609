/*
 * Exercises a bounded sample queue through push, pop and trim_to. The input comes from ramps in
 * which a sample's value tells its position, so a lost, repeated or shifted sample shows up as a
 * wrong value. Most tests fill a ring, empty it through one pop and compare the result with a
 * slice of the input. The others run against a deque model, count allocations, or push and pop
 * from two threads.
 */
#include "media/ring_buffer.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace zp::media {
namespace {

// Sample i is (first + i) % 32768, so values stay non-negative and a second ramp can carry on
// where the first stopped: ramp(10000, 90000) starts at 24464. Negative fill values such as -1 and
// -7 therefore never match a pushed sample.
std::vector<std::int16_t> ramp(std::size_t n, int first = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((first + static_cast<int>(i)) % 32768);
  return v;
}

std::vector<std::int16_t> drain(RingBuffer& ring) {
  // One slot more than the limit, so a ring that held too much would return a size above
  // kRingMaxSamples instead of being cut off by the slice.
  std::vector<std::int16_t> all(kRingMaxSamples + 1);
  all.resize(ring.pop(all));
  return all;
}

TEST(RingBuffer, OverflowForgetsTheOldestSamples) {
  auto ring = ring_buffer();
  const auto in = ramp(kRingMaxSamples + 1);
  ring->push(in);
  const auto out = drain(*ring);
  ASSERT_EQ(out.size(), kRingMaxSamples);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin() + 1));
}

TEST(RingBuffer, OverflowAcrossPushesKeepsTheNewestInOrder) {
  auto ring = ring_buffer();
  const auto first = ramp(90000);
  const auto second = ramp(10000, 90000);
  ring->push(first);
  ring->push(second);
  const auto out = drain(*ring);
  ASSERT_EQ(out.size(), kRingMaxSamples);
  // 100000 pushed: the first 4000 are gone.
  EXPECT_EQ(out.front(), static_cast<std::int16_t>(4000 % 32768));
  // The literals rest on a limit of 96000 samples: 90000 - 4000 = 86000 survive from the first
  // push, followed by all 10000 of the second.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 86000, first.begin() + 4000));
  EXPECT_TRUE(std::equal(out.begin() + 86000, out.end(), second.begin()));
}

TEST(RingBuffer, PopTakesWhatThereIsAndLeavesTheRestOfTheSlice) {
  auto ring = ring_buffer();
  const auto in = ramp(100, 1);
  ring->push(in);
  std::vector<std::int16_t> out(4096, -7);
  EXPECT_EQ(ring->pop(out), 100u);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](std::int16_t s) { return s == -7; }));
  // The second pop finds nothing, which shows that pop removes what it hands out.
  EXPECT_EQ(ring->pop(out), 0u);
}

TEST(RingBuffer, PopFromEmptyReturnsZeroAndTouchesNothing) {
  auto ring = ring_buffer();
  std::vector<std::int16_t> out(160, 42);
  EXPECT_EQ(ring->pop(out), 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 42; }));
  EXPECT_EQ(ring->pop(std::span<std::int16_t>{}), 0u);
}

TEST(RingBuffer, TrimToKeepsTheNewest) {
  // The expected remainder is the smaller of held and keep, so trimming never adds samples.
  struct Case {
    std::size_t held, keep, left;
  } cases[] = {{5000, 1600, 1600}, {1000, 1600, 1000}, {1600, 1600, 1600}, {5000, 0, 0}, {0, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " trimmed to " << c.keep);
    auto ring = ring_buffer();
    const auto in = ramp(c.held);
    ring->push(in);
    ring->trim_to(c.keep);
    const auto out = drain(*ring);
    ASSERT_EQ(out.size(), c.left);
    // Comparing with the tail of the input proves which end was dropped: with 5000 held and 1600
    // kept, the first sample out must be in[3400].
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.end() - static_cast<std::ptrdiff_t>(c.left)));
  }
}

// Random pushes, pops and trims that wrap around the array many times,
// checked against a plain deque with the same rules.
TEST(RingBuffer, BehavesLikeABoundedQueueAcrossWrapAround) {
  constexpr std::size_t kMax = 1000;
  RingBuffer ring(kMax);
  std::deque<std::int16_t> model;
  // The fixed seed gives the same sequence of operations on every run, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  std::vector<std::int16_t> out(2 * kMax);
  int next = 0;
  for (int round = 0; round < 5000; ++round) {
    SCOPED_TRACE(round);
    // n runs from 0 to 1499 against a capacity of 1000, so some single pushes exceed the whole
    // ring and some pops ask for more than it can hold.
    const std::size_t n = rng() % (kMax * 3 / 2);
    switch (rng() % 4) {
      case 0:
      case 1: {
        const auto in = ramp(n, next);
        next = (next + static_cast<int>(n)) % 32768;
        ring.push(in);
        for (auto s : in) {
          // Dropping one old sample for each new one gives the right result even when a single
          // push is longer than the capacity.
          if (model.size() == kMax) model.pop_front();
          model.push_back(s);
        }
        break;
      }
      case 2: {
        std::fill(out.begin(), out.end(), std::int16_t{-1});
        const std::size_t got = ring.pop(std::span(out).first(n));
        ASSERT_EQ(got, std::min(n, model.size()));
        for (std::size_t i = 0; i < got; ++i) {
          ASSERT_EQ(out[i], model.front());
          model.pop_front();
        }
        // The first sample after those returned must still be -1. The index stays in range because
        // got is at most n, and out has 2000 elements.
        ASSERT_EQ(out[got], -1);
        break;
      }
      case 3:
        ring.trim_to(n);
        while (model.size() > n) model.pop_front();
        break;
    }
  }
  const std::size_t got = ring.pop(out);
  ASSERT_EQ(got, model.size());
  EXPECT_TRUE(std::equal(model.begin(), model.end(), out.begin()));
}

TEST(RingBuffer, PushPopAndTrimNeverAllocate) {
  auto ring = ring_buffer();
  const auto block = ramp(4096);
  const auto big = ramp(kRingMaxSamples + 5000);
  std::vector<std::int16_t> out(4096);
  // The vectors are built before the counter, so their own storage is not counted against the
  // ring.
  test::AllocationCounter counter;
  for (int i = 0; i < 40; ++i) ring->push(block);  // overflows and wraps
  // This single block is 5000 samples longer than the limit, a different case from the many small
  // pushes that overflow step by step.
  ring->push(big);
  for (int i = 0; i < 10; ++i) (void)ring->pop(out);
  ring->trim_to(1600);
  (void)ring->pop(out);
  (void)ring->pop(out);
  EXPECT_EQ(counter.count(), 0u);
}

// A producer and a consumer thread: whatever arrives, arrives in order and
// unchanged; overflow may only drop samples, never corrupt them.
TEST(RingBuffer, ConcurrentProducerAndConsumerKeepOrder) {
  RingBuffer ring(1000);
  // Below 32768, so the ramp never wraps and each sample is larger than the one before it.
  constexpr int kTotal = 30000;
  std::thread producer([&] {
    for (int at = 0; at < kTotal; at += 137) {
      const auto block = ramp(static_cast<std::size_t>(std::min(137, kTotal - at)), at);
      ring.push(block);
    }
  });
  std::vector<std::int16_t> out(64);
  int last = -1;
  bool in_order = true;
  // Overflow drops the oldest samples, so the final one, 29999, still arrives and ends the loop. A
  // break in order ends it too, and the join below is reached either way.
  while (last != kTotal - 1 && in_order) {
    const std::size_t got = ring.pop(out);
    for (std::size_t i = 0; i < got; ++i) {
      // Strictly greater allows gaps from overflow but rejects repeated and reordered samples.
      in_order = in_order && out[i] > last;
      last = out[i];
    }
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(last, kTotal - 1);
}

}  // namespace
}  // namespace zp::media
