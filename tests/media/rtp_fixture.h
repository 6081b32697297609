// What the RTP and media-session tests share: datagrams built by hand, a
// plain loopback UDP peer that sees exactly what went over the wire, a
// runtime with worker threads, recordings read back, and DTMF heard by
// spandsp's receiver.
#pragma once

#include "support/runtime.h"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zp::media::test {

using Bytes = std::vector<std::uint8_t>;

// Blocking work done where it is asked for, for tests that see its effect
// at once.
inline void run_inline(std::function<void()> job) { job(); }

// A version-2 datagram with no CSRC, extension or padding.
Bytes rtp_datagram(std::uint8_t payload_type, std::uint16_t seq, std::uint32_t timestamp, std::uint32_t ssrc,
                   std::span<const std::uint8_t> payload, bool marker = false);

// The fixed header's fields as read from the raw bytes.
struct WireRtp {
  unsigned version = 0;
  bool padding = false;
  bool extension = false;
  unsigned csrc_count = 0;
  bool marker = false;
  unsigned payload_type = 0;
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  Bytes payload;  // everything after the 12 bytes
  std::chrono::steady_clock::time_point at;
};
WireRtp read_wire(std::span<const std::uint8_t> datagram);

// A POSIX UDP socket on 127.0.0.1 with a free port.
class UdpPeer {
 public:
  UdpPeer();
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  asio::ip::udp::endpoint endpoint() const;
  void send_to(const asio::ip::udp::endpoint& to, std::span<const std::uint8_t> bytes) const;
  // The next datagram within `timeout`.
  std::optional<WireRtp> receive(std::chrono::milliseconds timeout) const;
  // Everything that arrives within `window`.
  std::vector<WireRtp> receive_for(std::chrono::milliseconds window) const;
  // Whatever has already arrived.
  std::vector<WireRtp> drain() const;
  // Everything that arrives before a datagram shorter than an RTP header,
  // waiting up to `timeout` for that one. A sender that follows its packets
  // with such a fence learns exactly what it sent, however late a loaded
  // machine delivers loopback traffic.
  std::vector<WireRtp> receive_until_fence(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

using zp::test::Runtime;

struct StereoWav {
  std::uint32_t rate_hz = 0;
  std::uint16_t channels = 0;
  std::uint32_t data_bytes = 0;  // as the header says
  std::vector<std::int16_t> left;
  std::vector<std::int16_t> right;
};
// A 16-bit PCM WAV of the recorder's layout.
std::optional<StereoWav> read_stereo_wav(const std::filesystem::path& path);

// The digits spandsp's DTMF receiver hears in 8 kHz audio.
std::string detect_dtmf(std::span<const std::int16_t> samples_8k);

// tshark capturing UDP to one loopback port and printing the chosen fields
// of each packet, decoded as RTP.
class TsharkCapture {
 public:
  // Starts and waits until tshark captures; an error text when it cannot.
  static std::unique_ptr<TsharkCapture> start(std::uint16_t port, const std::vector<std::string>& fields,
                                              std::string& why_not);
  ~TsharkCapture();
  TsharkCapture(const TsharkCapture&) = delete;
  TsharkCapture& operator=(const TsharkCapture&) = delete;

  // Stops capturing; one row of fields (tab-separated by tshark) per packet.
  std::vector<std::vector<std::string>> stop();

 private:
  TsharkCapture() = default;
  int pid_ = -1;
  std::filesystem::path dir_;
};

// Waits until `pred` holds or `timeout` passes; returns the last value.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zp::media::test
