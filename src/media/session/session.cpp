/*
 * Wires one call's media together and takes it apart again. start() opens the sound devices first,
 * because their rates go into the setups of the RTP tasks, then builds the session with its
 * channels and rings, and spawns the send and receive tasks last. The session and its tasks share
 * the remote endpoint, the hold flag, the controls and the recording slot through shared pointers,
 * so a setter reaches a task that is already running. Teardown runs from the destructor; awaiting
 * stop() beforehand is the way to know that both tasks have ended.
 */
#include "media/session/session.h"

#include "media/recorder/file_name.h"
#include "media/ring_buffer.h"
#include "media/session/recording_slot.h"
#include "media/session/rtp_receive.h"
#include "media/session/rtp_send.h"

#include <asio/this_coro.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace zp::media {
namespace {

// Stands in for both device rates when no device is open, so the tasks still get a non-zero rate.
constexpr std::uint32_t kRateWithoutDevices = 8000;
constexpr std::uint32_t kMaxRecordRate = 16000;

// The defaults are the result for a call without sound: no stop sender and both rates at 8000 Hz.
// `stop` is filled only together with the real device rates.
struct DeviceOutcome {
  std::uint32_t input_rate_hz = kRateWithoutDevices;
  std::uint32_t output_rate_hz = kRateWithoutDevices;
  std::optional<util::ThreadSender<audio::AudioStop>> stop;
};

// Starts the audio thread and waits, at most `timeout`, for the device rates.
asio::awaitable<DeviceOutcome> open_devices(const MediaParams& params, std::shared_ptr<audio::DeviceLayer> layer,
                                            std::shared_ptr<RingBuffer> capture,
                                            std::shared_ptr<RingBuffer> playback,
                                            std::chrono::milliseconds timeout, const MediaLog& log) {
  DeviceOutcome out;
  auto [stop_tx, stop_rx] = util::thread_channel<audio::AudioStop>();
  auto [opened_tx, opened_rx] = util::async_channel<audio::AudioOpened>();
  audio::AudioThreadStart start{layer ? std::move(layer) : audio::system_device_layer(),
                                std::move(stop_rx),
                                params.input_device,
                                params.output_device,
                                std::move(capture),
                                std::move(playback),
                                std::move(opened_tx)};
  try {
    // Detached, so nothing joins this thread; the session ends it through the stop channel
    // instead.
    std::thread(audio::audio_thread, std::move(start)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::terminate();
  }

  // A thread still opening when the wait ends finds the stop channel closed
  // and gives the devices up as soon as it has them.
  const auto opened = co_await opened_rx.receive_until(std::chrono::steady_clock::now() + timeout);
  // Two results are nested here: the outer one says whether an answer arrived, the inner one
  // whether the devices opened. So `opened->error()` is the audio thread's own reason, while
  // `opened.error()` tells a timeout from another end of the wait.
  if (opened && *opened) {
    out.input_rate_hz = (*opened)->input_hz;
    out.output_rate_hz = (*opened)->output_hz;
    out.stop = std::move(stop_tx);
    log(fmt::format("audio open: in {} Hz / out {} Hz", out.input_rate_hz, out.output_rate_hz));
  } else if (opened) {
    log(fmt::format("audio unavailable: {}", opened->error()));
  } else if (opened.error() == util::RecvStatus::TimedOut) {
    log(fmt::format("audio unavailable: no answer from the sound devices within {} ms", timeout.count()));
  } else {
    log("audio unavailable");
  }
  co_return out;
}

}  // namespace

// Makes controls of its own when the caller gives none, so finish() can write to `controls_`
// without a null check.
MediaSession::MediaSession(const MediaParams& params, std::shared_ptr<util::UdpSocket> socket, LogFn log)
    : remote_user(params.remote_user),
      codec(params.codec),
      payload_type(params.payload_type),
      telephone_event(params.telephone_event),
      socket(std::move(socket)),
      log_(std::move(log)),
      controls_(params.controls ? params.controls : std::make_shared<AudioControls>()),
      remote_(std::make_shared<util::Guarded<asio::ip::udp::endpoint>>(util::to_endpoint(params.remote))),
      held_(std::make_shared<std::atomic<bool>>(false)),
      recording_(std::make_shared<RecordingSlot>()) {}

asio::awaitable<std::unique_ptr<MediaSession>> MediaSession::start(MediaParams params,
                                                                   std::shared_ptr<util::UdpSocket> socket,
                                                                   std::shared_ptr<std::atomic<bool>> muted,
                                                                   LogFn log) {
  co_return co_await start(std::move(params), std::move(socket), std::move(muted), std::move(log), Options{});
}

asio::awaitable<std::unique_ptr<MediaSession>> MediaSession::start(MediaParams params,
                                                                   std::shared_ptr<util::UdpSocket> socket,
                                                                   std::shared_ptr<std::atomic<bool>> muted,
                                                                   LogFn log, Options options) {
  // Wraps the caller's log once and turns an empty one into a no-op, so the code below can call
  // `tagged` unchecked.
  LogFn tagged = [log = std::move(log)](std::string_view text) {
    if (log) log(media_log_text(text));
  };

  // Made even for a call without sound, since the task setups take their rings regardless.
  auto capture = ring_buffer();
  auto playback = ring_buffer();
  DeviceOutcome devices;
  // This wait comes before any RTP task exists: with the default timeout, slow devices delay the
  // start of the media by up to 3 s. With `no_audio` set, the outcome keeps its defaults.
  if (!params.no_audio)
    devices = co_await open_devices(params, std::move(options.device_layer), capture, playback,
                                    options.audio_open_timeout, tagged);

  // Plain `new`, since the constructor is private and std::make_unique could not reach it.
  std::unique_ptr<MediaSession> session(new MediaSession(params, std::move(socket), tagged));
  // From here the session owns the stop sender, so destroying it, even through an exception
  // further down, also lets go of the devices.
  session->audio_stop_ = std::move(devices.stop);
  const std::filesystem::path folder = params.record_dir ? std::filesystem::path(*params.record_dir)
                                                         : recorder::recordings_dir();
  // The session keeps the sending ends for its callers; the receiving ends move into the send
  // task's setup.
  auto [dtmf_tx, dtmf_rx] = util::async_channel<char>();
  auto [event_tx, event_rx] = util::async_channel<std::uint8_t>();
  session->dtmf_tx = std::move(dtmf_tx);
  session->event_tx = std::move(event_tx);
  auto echo = ring_buffer();

  const std::uint32_t media_rate_hz = params.codec.media_rate();
  const std::size_t frame_samples = params.codec.frame_samples();
  // Recordings follow the call's rate up to the cap: 8000 Hz media is recorded at 8000 Hz, 48000
  // Hz media at 16000 Hz.
  const std::uint32_t record_rate_hz = std::min(media_rate_hz, kMaxRecordRate);

  // Filled by position, so the order must match the struct; the three rates have one type here,
  // and a swapped pair is easy to miss. `echo` and `recording_` also go into the receive setup,
  // which links the two tasks.
  session::SendSetup send{capture,
                          echo,
                          muted ? std::move(muted) : std::make_shared<std::atomic<bool>>(false),
                          session->held_,
                          session->controls_,
                          std::move(dtmf_rx),
                          std::move(event_rx),
                          session->recording_,
                          session->remote_,
                          session->socket,
                          tagged,
                          params.remote_user,
                          folder,
                          devices.input_rate_hz,
                          media_rate_hz,
                          record_rate_hz,
                          frame_samples,
                          params.codec,
                          params.payload_type,
                          params.telephone_event,
                          params.dsp};
  session::ReceiveSetup receive{session->socket,   session->recording_, session->controls_,
                                echo,              playback,            params.codec,
                                params.payload_type, media_rate_hz,     devices.output_rate_hz,
                                record_rate_hz,    frame_samples};

  const auto ex = co_await asio::this_coro::executor;
  session->send_task_ = util::spawn(ex, session::rtp_send_task(std::move(send)));
  session->recv_task_ = util::spawn(ex, session::rtp_receive_task(std::move(receive)));
  co_return session;
}

MediaSession::~MediaSession() { finish(); }

asio::awaitable<void> MediaSession::stop() {
  // Both aborts come before the first join, so the tasks wind down side by side. `finished_` stays
  // unset, and the destructor still does the rest of the teardown.
  send_task_.abort();
  recv_task_.abort();
  co_await send_task_.join();
  co_await recv_task_.join();
}

void MediaSession::finish() {
  if (finished_) return;
  finished_ = true;
  // A destructor cannot co_await, so the tasks are only told to end here, not waited for.
  send_task_.abort();
  recv_task_.abort();
  // The controls may be shared with the caller and outlive the session; without this a meter would
  // keep showing the last level.
  controls_->mic_level.store(0.0f);
  controls_->speaker_level.store(0.0f);
  // Closing the slot also keeps a send tick still in flight from starting
  // a new recording after this one. The file is finished off this thread.
  recording_->close_and_finish(log_);
  // Empty when the devices did not open, and then this does nothing.
  audio_stop_.reset();
}


asio::ip::udp::endpoint MediaSession::remote() const { return remote_->get(); }

void MediaSession::set_remote(const asio::ip::udp::endpoint& remote) { remote_->set(remote); }

void MediaSession::set_hold(bool held) { held_->store(held); }

bool MediaSession::held() const { return held_->load(); }

}  // namespace zp::media
