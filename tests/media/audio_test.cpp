// A call's sound devices on the fake device layer: the device lists, the
// choice of device with its fallback, the conversions of each sample format,
// the failures of opening, running errors and the audio thread.
#include "media/audio/audio.h"

#include "media/audio/callbacks.h"
#include "media/audio/sample_convert.h"
#include "support/allocation_counter.h"
#include "support/fake_audio_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace zp::media::audio {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;
using test::FakeDeviceLayer;
using testing::ElementsAre;
using testing::IsEmpty;

// Empties the ring and returns its samples in order. The buffer is made as long as the ring's
// limit first, then cut to the number that pop() reports.
std::vector<std::int16_t> drain(RingBuffer& ring) {
  std::vector<std::int16_t> out(kRingMaxSamples);
  out.resize(ring.pop(out));
  return out;
}

// The flags are capture first, then playback, and both are plain bools, so swapping them compiles.
// Errors have no parameter here; tests that need one set it on the result.
FakeDevice device(std::string name, bool capture, bool playback,
                  StreamConfig config = {2, 48000, SampleFormat::F32}) {
  FakeDevice d;
  d.name = std::move(name);
  d.capture = capture;
  d.playback = playback;
  d.config = config;
  return d;
}

// Pins the mix to mono: the channels are averaged, the mean is limited to -1 to 1, scaled by 32767
// and cut toward zero. So {-0.5, 0} has the mean -0.25 and gives -8191, where rounding down would
// give -8192. NaN has to become silence, as casting it to an integer is undefined.
TEST(FrameConversion, FloatInput) {
  const struct {
    std::vector<float> frame;
    std::int16_t want;
  } cases[] = {
      {{1.0f}, 32767},          {{-1.0f}, -32767},     // not -32768
      {{1.0f, 1.0f}, 32767},    {{2.0f}, 32767},       // clamped first
      {{-3.0f, -1.0f}, -32767}, {{0.5f, 0.0f}, 8191},  // 0.25 x 32767 = 8191.75, toward zero
      {{-0.5f, 0.0f}, -8191},   {{0.0f, 0.0f}, 0},    {{std::numeric_limits<float>::quiet_NaN()}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.frame));
    EXPECT_EQ(frame_to_i16(std::span<const float>(c.frame)), c.want);
  }
}

// Integer channels are averaged too, again cut toward zero: (-3 + 0) / 2 gives -1, not -2. Three
// times -32768 adds up to -98304, so the sum needs a type wider than 16 bits.
TEST(FrameConversion, IntegerInput) {
  const struct {
    std::vector<std::int16_t> frame;
    std::int16_t want;
  } signed_cases[] = {{{-32768}, -32768},
                      {{32767, 32767}, 32767},
                      {{-3, 0}, -1},
                      {{3, 0}, 1},
                      {{-32768, -32768, -32768}, -32768}};
  for (const auto& c : signed_cases) {
    SCOPED_TRACE(testing::PrintToString(c.frame));
    EXPECT_EQ(frame_to_i16(std::span<const std::int16_t>(c.frame)), c.want);
  }
  // Unsigned samples are centred on 32768, and that has to come off before the division. {32765,
  // 32768} becomes -3 and 0, whose mean is cut to -1; averaging the raw values first gives 32766
  // and then -2.
  const struct {
    std::vector<std::uint16_t> frame;
    std::int16_t want;
  } unsigned_cases[] = {{{0}, -32768},       {{0, 0}, -32768}, {{32768}, 0},
                        {{32768, 32768}, 0}, {{65535}, 32767}, {{32765, 32768}, -1}};
  for (const auto& c : unsigned_cases) {
    SCOPED_TRACE(testing::PrintToString(c.frame));
    EXPECT_EQ(frame_to_i16(std::span<const std::uint16_t>(c.frame)), c.want);
  }
}

// Output divides by 32768 while float input multiplies by 32767, so the two are not exact
// inverses: 16384 goes out as 0.5, but 0.5 comes in as 16383. Silence for unsigned samples is the
// middle value 32768, since 0 is their lowest extreme.
TEST(FrameConversion, Output) {
  EXPECT_EQ(from_i16<float>(-32768), -1.0f);
  EXPECT_EQ(from_i16<float>(16384), 0.5f);
  EXPECT_EQ(from_i16<std::int16_t>(-5), -5);
  EXPECT_EQ(from_i16<std::uint16_t>(-32768), 0);
  EXPECT_EQ(from_i16<std::uint16_t>(0), 32768);
  EXPECT_EQ(from_i16<std::uint16_t>(32767), 65535);
  EXPECT_EQ(silence<float>(), 0.0f);
  EXPECT_EQ(silence<std::int16_t>(), 0);
  EXPECT_EQ(silence<std::uint16_t>(), 32768);
}

// The names end up in the messages about unsupported formats that the tests below compare word for
// word. The list is written by hand, so a new format has to be added to it.
TEST(FormatName, NamesEveryFormat) {
  const SampleFormat all[] = {SampleFormat::I8,  SampleFormat::I16, SampleFormat::I32, SampleFormat::I64,
                              SampleFormat::U8,  SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                              SampleFormat::F32, SampleFormat::F64};
  std::string joined;
  for (const auto f : all) joined += std::string(format_name(f)) + " ";
  EXPECT_EQ(joined, "I8 I16 I32 I64 U8 U16 U32 U64 F32 F64 ");
}

TEST(ListDevices, NamesInEnumerationOrderWithoutUnreadableNames) {
  FakeDeviceLayer layer;
  layer.add(device("Built-in Mic", true, false));
  layer.add(device("USB Headset", true, true));
  // The helper takes a string, so the name is removed afterwards. The device can do both
  // directions, so it would show up in either list if it were not skipped.
  FakeDevice unnamed = device("", true, true);
  unnamed.name.reset();
  layer.add(unnamed);
  layer.add(device("Speakers", false, true));
  layer.add(device("USB Headset", true, true));  // names are not de-duplicated
  layer.add(device("A Mic", true, false));       // nor sorted
  const auto names = list_devices(layer);
  EXPECT_THAT(names.inputs, ElementsAre("Built-in Mic", "USB Headset", "USB Headset", "A Mic"));
  EXPECT_THAT(names.outputs, ElementsAre("USB Headset", "Speakers", "USB Headset"));
  EXPECT_EQ(layer.rescans(), 1u);  // a fresh list each time

  // A direction that cannot be enumerated gives an empty list rather than an error, and the other
  // direction is listed as before.
  layer.fail_enumeration(Direction::Capture, true);
  const auto half = list_devices(layer);
  EXPECT_THAT(half.inputs, IsEmpty());
  EXPECT_THAT(half.outputs, ElementsAre("USB Headset", "Speakers", "USB Headset"));
}

// Three devices with different rates, so the rate alone tells which one was opened. Mic and
// Speakers are the defaults; Headset does both directions and is reached only by its name.
class OpenTest : public testing::Test {
 protected:
  OpenTest() {
    layer_.add(device("Mic", true, false, {2, 48000, SampleFormat::F32}));
    layer_.add(device("Speakers", false, true, {2, 44100, SampleFormat::F32}));
    layer_.add(device("Headset", true, true, {1, 16000, SampleFormat::I16}));
    layer_.set_default(Direction::Capture, "Mic");
    layer_.set_default(Direction::Playback, "Speakers");
  }

  Result<AudioStreams> open_on(std::optional<std::string> in, std::optional<std::string> out) {
    return open(layer_, capture_, playback_, in, out);
  }

  // The streams are locals of the tests, so they are gone before the layer and the rings they use.
  FakeDeviceLayer layer_;
  std::shared_ptr<RingBuffer> capture_ = ring_buffer();
  std::shared_ptr<RingBuffer> playback_ = ring_buffer();
};

TEST_F(OpenTest, OpensNamedDevicesOrFallsBackToTheDefaults) {
  const struct {
    std::optional<std::string> in, out;
    const char* want_in;
    const char* want_out;
    std::uint32_t in_rate, out_rate;
  } cases[] = {
      {std::nullopt, std::nullopt, "Mic", "Speakers", 48000, 44100},
      {"Headset", "Headset", "Headset", "Headset", 16000, 16000},
      {"Unplugged", "Unplugged", "Mic", "Speakers", 48000, 44100},  // no message either
      {"headset", " Headset", "Mic", "Speakers", 48000, 44100},     // byte for byte
      {"Speakers", "Mic", "Mic", "Speakers", 48000, 44100},         // a device of the wrong kind
  };
  // The layer goes on listing streams that have closed, so each case finds its own pair behind the
  // earlier ones: the third case looks at indexes 4 and 5.
  std::size_t built = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.value_or("(none)") << " / " << c.out.value_or("(none)"));
    auto streams = open_on(c.in, c.out);
    ASSERT_TRUE(streams.has_value()) << streams.error().to_string();
    EXPECT_EQ(streams->input_rate_hz, c.in_rate);
    EXPECT_EQ(streams->output_rate_hz, c.out_rate);
    const auto all = layer_.streams();
    ASSERT_EQ(all.size(), built + 2);
    EXPECT_EQ(all[built]->device(), c.want_in);
    EXPECT_EQ(all[built]->direction(), Direction::Capture);
    EXPECT_EQ(all[built + 1]->device(), c.want_out);
    EXPECT_EQ(all[built + 1]->direction(), Direction::Playback);
    EXPECT_TRUE(all[built]->running());
    EXPECT_TRUE(all[built + 1]->running());
    // Releasing the handle is what closes a stream. The test's own list still refers to the fake
    // streams, so their state can be read afterwards.
    streams->input.reset();
    streams->output.reset();
    EXPECT_TRUE(all[built]->closed());
    EXPECT_TRUE(all[built + 1]->closed());
    built += 2;
  }
}

// Besides the texts, the number of streams built pins the order of the steps in open(): find both
// devices, read both configurations, build the input, build the output, start them.
TEST_F(OpenTest, FailuresCarryTheirOwnText) {
  FakeDeviceLayer none;
  none.add(device("Mic", true, false));
  none.set_default(Direction::Capture, "Mic");
  auto r = open(none, capture_, playback_, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "no audio output device");
  EXPECT_THAT(none.streams(), IsEmpty());  // the input was not even built

  // Both devices are missing here, and the input is the one reported.
  FakeDeviceLayer empty;
  r = open(empty, capture_, playback_, "Mic", "Speakers");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "no audio input device");

  // The count shows how far open() came. An output without a configuration gives 0, as that is
  // read before the input is built; an unsupported output format gives 1, as the input exists by
  // then; a failed start gives 2.
  const struct {
    const char* what;
    FakeDevice in, out;
    const char* want;
    std::size_t streams_built;
  } cases[] = {
      {"I32 input", device("In", true, false, {1, 48000, SampleFormat::I32}), device("Out", false, true),
       "unsupported device input sample format: I32", 0},
      {"F64 output", device("In", true, false), device("Out", false, true, {2, 48000, SampleFormat::F64}),
       "unsupported device output sample format: F64", 1},
      {"U8 output", device("In", true, false), device("Out", false, true, {2, 48000, SampleFormat::U8}),
       "unsupported device output sample format: U8", 1},
      {"config",
       [] {
         // Built in a lambda called on the spot, because the error has to be set after device()
         // has returned.
         auto d = device("In", true, false);
         d.config_error = "device busy";
         return d;
       }(),
       device("Out", false, true), "device busy", 0},
      {"output config", device("In", true, false),
       [] {
         auto d = device("Out", false, true);
         d.config_error = "no config";
         return d;
       }(),
       "no config", 0},
      {"build", device("In", true, false),
       [] {
         auto d = device("Out", false, true);
         d.build_error = "cannot build";
         return d;
       }(),
       "cannot build", 1},
      {"start", device("In", true, false),
       [] {
         auto d = device("Out", false, true);
         d.start_error = "cannot start";
         return d;
       }(),
       "cannot start", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new layer for each case, so that its list of streams starts empty.
    FakeDeviceLayer layer;
    layer.add(c.in);
    layer.add(c.out);
    layer.set_default(Direction::Capture, "In");
    layer.set_default(Direction::Playback, "Out");
    auto failed = open(layer, capture_, playback_, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), c.want);
    const auto built = layer.streams();
    EXPECT_EQ(built.size(), c.streams_built);
    // A failure halfway must also close what was built before it, such as the input when the
    // output cannot be built.
    for (const auto& s : built) EXPECT_TRUE(s->closed()) << s->device();  // nothing left running
  }
}

TEST_F(OpenTest, FloatStereoInputIsMixedToMono) {
  auto streams = open_on(std::nullopt, std::nullopt);
  ASSERT_TRUE(streams.has_value());
  // open() builds the input first, so index 0 is the capture stream and index 1 the playback
  // stream.
  auto in = layer_.streams()[0];
  // Three whole frames and a trailing half frame that is ignored.
  ASSERT_TRUE(in->deliver(std::vector<float>{0.5f, 0.0f, 1.0f, 1.0f, -1.0f, -1.0f, 0.9f}));
  // The first frame has the mean 0.25 and gives 8191. If the odd 0.9 were used, there would be a
  // fourth sample.
  EXPECT_THAT(drain(*capture_), ElementsAre(8191, 32767, -32767));
}

TEST_F(OpenTest, UnsignedAndZeroChannelDevices) {
  FakeDeviceLayer layer;
  layer.add(device("U16 Mic", true, false, {3, 8000, SampleFormat::U16}));
  layer.add(device("Mono Out", false, true, {0, 8000, SampleFormat::I16}));  // 0 channels: fed as mono
  layer.set_default(Direction::Capture, "U16 Mic");
  layer.set_default(Direction::Playback, "Mono Out");
  auto streams = open(layer, capture_, playback_, std::nullopt, std::nullopt);
  ASSERT_TRUE(streams.has_value());
  auto in = layer.streams()[0];
  auto out = layer.streams()[1];
  ASSERT_TRUE(
      in->deliver(std::vector<std::uint16_t>{0, 0, 0, 32768, 32768, 32768, 65535, 65535, 65535, 1, 2}));
  // Eleven samples in frames of three make three frames; the last two samples are dropped.
  EXPECT_THAT(drain(*capture_), ElementsAre(-32768, 0, 32767));

  const std::int16_t ring[] = {100, -200, 300};
  playback_->push(ring);
  // Five samples are five mono frames: three come from the ring and the rest are silence. The
  // prefill of 77 must not remain anywhere.
  EXPECT_THAT(*out->render<std::int16_t>(5, 77), ElementsAre(100, -200, 300, 0, 0));
}

TEST_F(OpenTest, OutputWritesEveryChannelAndSilenceInTheDevicesFormat) {
  const struct {
    SampleFormat format;
    std::uint16_t channels;
  } cases[] = {
      {SampleFormat::F32, 2}, {SampleFormat::I16, 2}, {SampleFormat::U16, 2}, {SampleFormat::U16, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << format_name(c.format) << " x" << c.channels);
    FakeDeviceLayer layer;
    layer.add(device("In", true, false));
    layer.add(device("Out", false, true, {c.channels, 48000, c.format}));
    layer.set_default(Direction::Capture, "In");
    layer.set_default(Direction::Playback, "Out");
    // Each case has its own ring, so nothing is left over from the one before.
    auto playback = ring_buffer();
    auto streams = open(layer, ring_buffer(), playback, std::nullopt, std::nullopt);
    ASSERT_TRUE(streams.has_value());
    auto out = layer.streams()[1];
    const std::int16_t ring[] = {-32768, 16384};
    playback->push(ring);
    // Four frames and a partial one, which is left as it was (prefill 3).
    const std::size_t samples = 4 * c.channels + (c.channels > 1 ? 1 : 0);
    // Takes the two ring samples as the device should get them, and its silence. The type of the
    // prefill selects the type rendered, so it has to match the format of the case.
    auto expect = [&](auto prefill, auto a, auto b, auto quiet) {
      using T = decltype(prefill);
      const auto got = *out->render<T>(samples, prefill);
      std::vector<T> want;
      // Each value is repeated for every channel. For float stereo that is -1, -1, 0.5, 0.5, four
      // zeros and then the untouched 3.
      for (const T v : {a, b, quiet, quiet}) want.insert(want.end(), c.channels, v);
      if (c.channels > 1) want.push_back(prefill);
      EXPECT_EQ(got, want);
    };
    // The prefill 3 differs from all values expected in these calls, so a sample that was wrongly
    // written or wrongly skipped shows up.
    if (c.format == SampleFormat::F32) expect(3.0f, -1.0f, 0.5f, 0.0f);
    if (c.format == SampleFormat::I16)
      expect(std::int16_t{3}, std::int16_t{-32768}, std::int16_t{16384}, std::int16_t{0});
    if (c.format == SampleFormat::U16)
      expect(std::uint16_t{3}, std::uint16_t{0}, std::uint16_t{49152}, std::uint16_t{32768});
  }
}

TEST_F(OpenTest, CallbacksDoNotAllocate) {
  auto streams = open_on(std::nullopt, std::nullopt);
  ASSERT_TRUE(streams.has_value());
  auto in = layer_.streams()[0];
  // All buffers are made before the counter starts, since their own allocations would be counted.
  std::vector<float> input(2 * 960, 0.25f);
  std::vector<float> output(2 * 441);
  // Enough for 20 calls of 441 frames at most; the rest of the 50 calls find the ring empty, so
  // the path that writes silence is covered as well.
  std::vector<std::int16_t> feed(441 * 20, 1000);
  playback_->push(feed);
  test::AllocationCounter counter;
  // The count includes the fake's deliver(), so that helper must not allocate either.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(in->deliver(input));
  EXPECT_EQ(counter.count(), 0u);

  // The render helper allocates its buffer, so drive the output callback directly.
  auto callback = output_callback(SampleFormat::F32, 2, playback_, scratch_frames(44100));
  ASSERT_TRUE(callback.has_value());
  // Started after the callback has been made: setting it up may allocate, running it may not.
  test::AllocationCounter again;
  for (int i = 0; i < 50; ++i) (*callback)(output.data(), output.size());
  EXPECT_EQ(again.count(), 0u);
}

// The callback is made for 256 frames but gets 1000 at once, which takes at least four rounds,
// such as three of 256 and one of 232.
TEST_F(OpenTest, LongDeviceBuffersAreConvertedWhole) {
  auto callback = input_callback(SampleFormat::I16, 1, capture_, 256);
  ASSERT_TRUE(callback.has_value());
  std::vector<std::int16_t> big(1000);
  // A rising sequence, so that a lost, repeated or swapped piece changes the result.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::int16_t>(i);
  (*callback)(big.data(), big.size());
  EXPECT_EQ(drain(*capture_), big);
}

TEST_F(OpenTest, RunningErrorsGoToStandardErrorOnly) {
  auto streams = open_on(std::nullopt, std::nullopt);
  ASSERT_TRUE(streams.has_value());
  auto in = layer_.streams()[0];
  auto out = layer_.streams()[1];
  testing::internal::CaptureStderr();
  in->fail("overrun");
  out->fail("underrun");
  layer_.remove("Speakers");  // the output device disappears
  const std::string err = testing::internal::GetCapturedStderr();
  // The whole text is compared, so one extra line or another order fails. Removing the device has
  // to produce a message by itself, without a call to fail().
  EXPECT_EQ(err,
            "audio input error: overrun\n"
            "audio output error: underrun\n"
            "audio output error: the device is no longer available\n");
  // The output stays paused; the input and the call go on.
  EXPECT_FALSE(out->running());
  EXPECT_FALSE(out->closed());
  EXPECT_TRUE(in->deliver(std::vector<float>{0.5f, 0.5f}));
  // 0.5 x 32767 = 16383.5, cut to 16383.
  EXPECT_THAT(drain(*capture_), ElementsAre(16383));
}

// The tone's message begins with "tone output" rather than "audio output", which tells it apart
// from the call's own playback.
TEST(StreamErrorCallback, NamesTheRole) {
  testing::internal::CaptureStderr();
  stream_error_callback(StreamRole::Input)("a");
  stream_error_callback(StreamRole::Output)("b");
  stream_error_callback(StreamRole::Tone)("c");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audio input error: a\naudio output error: b\ntone output error: c\n");
}

// Takes the rings from OpenTest but not its layer: the audio thread holds a share of the layer it
// is given, so each test makes one with make_shared.
class AudioThreadTest : public OpenTest {
 protected:
  // The test's ends of both channels and the thread. The stop sender has to be kept for as long as
  // the streams should run, since releasing it also stops the thread. The thread must be joined
  // before this is destroyed.
  struct Running {
    util::ThreadSender<AudioStop> stop;
    util::AsyncReceiver<AudioOpened> opened;
    std::thread thread;
  };

  Running start(std::shared_ptr<FakeDeviceLayer> layer, std::optional<std::string> in,
                std::optional<std::string> out) {
    auto [stop_tx, stop_rx] = util::thread_channel<AudioStop>();
    auto [opened_tx, opened_rx] = util::async_channel<AudioOpened>();
    // Filled by position: the two names have the same type, and so do the two rings, so exchanging
    // either pair would compile and mix up input and output.
    AudioThreadStart s{std::move(layer), std::move(stop_rx), std::move(in),       std::move(out),
                       capture_,         playback_,          std::move(opened_tx)};
    return {std::move(stop_tx), std::move(opened_rx), std::thread(audio_thread, std::move(s))};
  }

  // There are two levels in the result: the outer one says whether a report came at all, the inner
  // one whether the devices opened. Closing the channel and reaching the 5 s limit both give none.
  static std::optional<AudioOpened> wait_opened(util::AsyncReceiver<AudioOpened>& rx) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = rx.try_receive();
      if (r) return std::move(*r);
      // A closed channel can bring no report any more, so waiting for the deadline would be
      // pointless; with any other status the loop tries again after 1 ms.
      if (r.error() == util::RecvStatus::Closed) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
};

TEST_F(AudioThreadTest, ReportsTheRatesAndHoldsTheStreamsUntilStopped) {
  auto layer = std::make_shared<FakeDeviceLayer>();
  layer->add(device("Mic", true, false, {1, 48000, SampleFormat::I16}));
  layer->add(device("Speakers", false, true, {2, 44100, SampleFormat::F32}));
  layer->set_default(Direction::Capture, "Mic");
  layer->set_default(Direction::Playback, "Speakers");
  // The thread has to end in both cases: on a stop message and when the sender is merely released.
  for (const bool by_message : {true, false}) {
    SCOPED_TRACE(by_message ? "stop message" : "stop sender released");
    auto running = start(layer, std::nullopt, "Speakers");
    const auto opened = wait_opened(running.opened);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->has_value());
    EXPECT_EQ(**opened, (DeviceRates{48000, 44100}));
    const auto streams = layer->streams();
    ASSERT_GE(streams.size(), 2u);
    // The layer is shared by both rounds and keeps the closed streams, so the second round has at
    // least four; the last two belong to it, input before output.
    const auto in = streams[streams.size() - 2];
    const auto out = streams.back();
    // Gives a thread that wrongly drops its streams right after the report time to do so, before
    // they are checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(in->running());
    EXPECT_TRUE(out->running());
    if (by_message)
      running.stop.send(AudioStop{});
    else
      running.stop.reset();
    EXPECT_TRUE(in->wait_closed(2000ms));
    EXPECT_TRUE(out->wait_closed(2000ms));
    running.thread.join();
  }
}

TEST_F(AudioThreadTest, SendsTheWholeErrorChainAndEnds) {
  auto layer = std::make_shared<FakeDeviceLayer>();
  layer->add(device("Mic", true, false, {1, 48000, SampleFormat::I32}));
  layer->add(device("Speakers", false, true));
  layer->set_default(Direction::Capture, "Mic");
  layer->set_default(Direction::Playback, "Speakers");
  auto running = start(layer, std::nullopt, std::nullopt);
  const auto opened = wait_opened(running.opened);
  // The stop sender is still held here, so the end cannot come from its release. Joining before
  // the assertions matters, as a failed one returns and would destroy a thread that can still be
  // joined.
  running.thread.join();  // ends on its own, without a stop
  ASSERT_TRUE(opened.has_value());
  ASSERT_FALSE(opened->has_value());
  // The error arrives as finished text, the same that open() gives for this format when called
  // directly.
  EXPECT_EQ(opened->error(), "unsupported device input sample format: I32");
  EXPECT_THAT(layer->streams(), IsEmpty());
}

}  // namespace
}  // namespace zp::media::audio
