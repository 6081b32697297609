// The RTP fixed header (RFC 3550, section 5.1) as the call's tasks write and
// read it. Packets we send never carry padding, extension or CSRCs; packets
// we receive may, from mixers and gateways, and none of that is audio.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zp::media::session {

inline constexpr std::size_t kRtpHeaderBytes = 12;
inline constexpr std::size_t kEventPacketBytes = 16;

struct RtpHeader {
  bool marker = false;
  std::uint8_t payload_type = 0;  // 7 bits
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

// A received datagram's header and the payload between the header's end
// (after CSRCs and extension) and the padding.
struct RtpPacket {
  RtpHeader header;
  std::span<const std::uint8_t> payload;
};

// None unless the datagram is RTP version 2 whose CSRC list, extension and
// padding all fit inside it.
std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> datagram);

// Version 2, no padding, no extension, no CSRC.
void write_rtp_header(std::span<std::uint8_t, kRtpHeaderBytes> out, const RtpHeader& header);

std::vector<std::uint8_t> voice_packet(const RtpHeader& header, std::span<const std::uint8_t> payload);

// An RFC 4733 telephone event; volume 10 (-10 dBm0).
std::array<std::uint8_t, kEventPacketBytes> event_packet(const RtpHeader& header, std::uint8_t event_code, bool end,
                                                         std::uint16_t duration);

}  // namespace zp::media::session
