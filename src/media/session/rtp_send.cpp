/*
 * Turns captured audio into a paced RTP stream, one frame per tick. tick() drains the capture ring
 * into a bounded queue, takes a frame through gain, voice processing and tone, and records it
 * before choosing between event, silence and voice. Sequence number and timestamp are shared by
 * voice and events, so both go out through send(), which advances them together.
 */
#include "media/session/rtp_send.h"

#include "media/session/level_meter.h"
#include "media/session/rtp_header.h"
#include "util/random.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace zp::media::session {
namespace {

// Overwrites the raw bytes of T, so it suits only plain types such as integers.
template <class T>
T random_value() {
  T v{};
  util::random_fill(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
  return v;
}

}  // namespace

// s_ is declared first and so filled first; the other members read their settings from it, not
// from the moved-from parameter.
RtpSender::RtpSender(SendSetup setup)
    : s_(std::move(setup)),
      seq_(static_cast<std::uint16_t>(random_value<std::uint32_t>())),
      timestamp_(random_value<std::uint32_t>()),
      ssrc_(random_value<std::uint32_t>()),
      codec_(s_.codec.create()),
      dsp_(s_.media_rate_hz, s_.dsp),
      scratch_(kScratchSamples),
      tone_(s_.media_rate_hz),
      to_media_(s_.input_rate_hz, s_.media_rate_hz),
      to_recording_(s_.media_rate_hz, s_.record_rate_hz),
      // One sample more than the bound: a queue that overflows it is cut to
      // the newest frames below, exactly as if it had grown without limit.
      queue_(kMaxQueuedFrames * s_.frame_samples + 1),
      frame_(s_.frame_samples),
      ts_step_(s_.codec.rtp_ts_step()),
      duration_step_(static_cast<std::uint16_t>(s_.telephone_event ? s_.telephone_event->first / 50 : 160)) {}

void RtpSender::capture() {
  for (;;) {
    const std::size_t n = s_.capture->pop(scratch_);
    if (n == 0) break;
    resampled_.clear();
    to_media_.process(std::span(scratch_).first(n), resampled_);
    queue_.push(resampled_);
  }
  // With 160-sample frames, 600 queued plus 100 new fill the queue to 641; that exceeds 640, so
  // the newest 320 stay.
  if (queue_.size() > kMaxQueuedFrames * s_.frame_samples) queue_.trim_to(kKeptFrames * s_.frame_samples);
}

void RtpSender::tick() {
  capture();

  std::fill(frame_.begin(), frame_.end(), std::int16_t{0});
  (void)queue_.pop(frame_);  // a short queue leaves the end silent
  // Silenced after the pop, so the queue keeps draining and no old speech comes out after
  // unmuting.
  if (s_.muted->load() || s_.held->load()) std::fill(frame_.begin(), frame_.end(), std::int16_t{0});

  apply_gain_and_meter(frame_, s_.controls->mic_volume.load(), s_.controls->mic_level);

  // The far end goes in before process() handles this tick's frame.
  for (;;) {
    const std::size_t n = s_.echo->pop(scratch_);
    if (n == 0) break;
    dsp_.push_far_end(std::span(scratch_).first(n));
  }
  bool voice = dsp_.process(frame_);

  if (tone_.ready()) {
    if (auto c = s_.digits.try_receive()) (void)tone_.start(*c);  // not a keypad character: dropped
  }
  // Asked before next_frame(), which clears playing() on the last frame.
  if (tone_.playing()) voice = true;  // the tone's last frame included
  tone_.next_frame(frame_);

  sync_recorder(s_.controls, s_.recording, s_.record_folder, s_.remote_user, s_.record_rate_hz, s_.log);
  s_.recording->feed(recorder::RecorderChunk::Local, frame_, to_recording_);

  const auto to = s_.remote->get();

  if (auto packet = event_step()) {
    send(*packet, to);
    return;
  }
  if (!voice) {
    mark_after_silence_ = true;
    // Only the timestamp moves: the unbroken sequence numbers show the receiver a pause, not a
    // loss.
    timestamp_ += ts_step_;
    return;
  }
  const auto payload = codec_->encode(frame_);
  if (payload.empty()) {  // the encoder failed: the receiver sees a gap
    advance();
    return;
  }
  const RtpHeader header{mark_first_ || mark_after_silence_, s_.payload_type, seq_, timestamp_, ssrc_};
  mark_first_ = false;
  mark_after_silence_ = false;
  send(voice_packet(header, payload), to);
}

// An event takes 11 ticks: eight packets with durations 160 to 1280 at 8000 Hz, then three end
// packets repeating 1280. All carry the start timestamp, while timestamp_ runs on underneath.
std::optional<std::array<std::uint8_t, kEventPacketBytes>> RtpSender::event_step() {
  if (!event_) {
    auto code = s_.events.try_receive();
    // The code has already been taken from the channel, so an event without negotiation is
    // discarded, not kept for later.
    if (!code || !s_.telephone_event) return std::nullopt;  // never sent without negotiation
    event_ = Event{timestamp_, 0, *code, 0};
  }
  bool marker = false;
  bool end = false;
  std::uint16_t duration;
  if (event_->packets == 0) {
    marker = true;
    event_->packets = 1;
    duration = duration_step_;
  } else if (event_->packets < kEventPackets) {
    ++event_->packets;
    duration = static_cast<std::uint16_t>(event_->packets * duration_step_);
  } else {
    ++event_->end_packets;
    end = true;
    duration = static_cast<std::uint16_t>(kEventPackets * duration_step_);
  }
  const RtpHeader header{marker, s_.telephone_event->second, seq_, event_->start_timestamp, ssrc_};
  auto packet = event_packet(header, event_->code, end, duration);
  if (event_->end_packets >= kEndPackets) event_.reset();
  return packet;
}

void RtpSender::send(std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& to) {
  (void)s_.socket->send_to(packet, to);  // a lost packet is the next tick's business
  advance();
}

void RtpSender::advance() {
  // Both counters are unsigned and wrap to zero.
  ++seq_;
  timestamp_ += ts_step_;
}

asio::awaitable<void> rtp_send_task(SendSetup setup) {
  RtpSender sender(std::move(setup));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    sender.tick();
    // Counted from the previous deadline, not from now, so the time a tick takes does not add up
    // to drift.
    next += std::chrono::milliseconds(20);
  }
}

}  // namespace zp::media::session
