/*
 * Converts between RTP datagrams and header fields, with numbers in network byte order. Reading
 * goes through parse_rtp(), which checks each variable part against the datagram's size before
 * stepping over it; both packet builders share write_rtp_header() and add their payload behind its
 * 12 bytes.
 */
#include "media/session/rtp_header.h"

#include <algorithm>

namespace zp::media::session {
namespace {

// Version 2 in the top two bits; padding, extension and CSRC count stay zero.
constexpr std::uint8_t kVersion2 = 0x80;
constexpr std::uint8_t kEventVolume = 10;
constexpr std::uint8_t kEventEndBit = 0x80;

// The readers and writers here do not check bounds; the caller makes sure the bytes exist.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  // Highest byte first: the shifts are 24, 16, 8 and 0.
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kRtpHeaderBytes) return std::nullopt;
  const std::uint8_t first = datagram[0];
  if ((first >> 6) != 2) return std::nullopt;
  const bool padding = (first & 0x20) != 0;
  const bool extension = (first & 0x10) != 0;
  const std::size_t csrc_count = first & 0x0F;

  RtpPacket p;
  p.header.marker = (datagram[1] & 0x80) != 0;
  p.header.payload_type = datagram[1] & 0x7F;
  p.header.seq = be16(datagram, 2);
  p.header.timestamp = be32(datagram, 4);
  p.header.ssrc = be32(datagram, 8);

  // Two CSRCs move the start from 12 to 20; an extension of one word then moves it to 28.
  std::size_t start = kRtpHeaderBytes + 4 * csrc_count;
  if (start > datagram.size()) return std::nullopt;
  if (extension) {
    // 16-bit profile word, 16-bit length in 32-bit words, then the words.
    if (start + 4 > datagram.size()) return std::nullopt;
    start += 4 + 4 * std::size_t{be16(datagram, start + 2)};
    if (start > datagram.size()) return std::nullopt;
  }
  std::size_t end = datagram.size();
  if (padding) {
    // The last octet counts the padding, itself included.
    const std::size_t pad = datagram.back();
    // The start is at most the end here, so the subtraction cannot wrap. Padding may fill all the
    // rest, which leaves an empty payload.
    if (pad == 0 || pad > end - start) return std::nullopt;
    end -= pad;
  }
  // A view into the datagram, not a copy: it lasts only as long as the caller's buffer.
  p.payload = datagram.subspan(start, end - start);
  return p;
}

void write_rtp_header(std::span<std::uint8_t, kRtpHeaderBytes> out, const RtpHeader& header) {
  out[0] = kVersion2;
  // The mask keeps an oversized payload type from setting the marker bit.
  out[1] = static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | (header.payload_type & 0x7F));
  put16(out, 2, header.seq);
  put32(out, 4, header.timestamp);
  put32(out, 8, header.ssrc);
}

std::vector<std::uint8_t> voice_packet(const RtpHeader& header, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet(kRtpHeaderBytes + payload.size());
  write_rtp_header(std::span<std::uint8_t, kRtpHeaderBytes>(packet.data(), kRtpHeaderBytes), header);
  std::copy(payload.begin(), payload.end(), packet.begin() + kRtpHeaderBytes);
  return packet;
}

std::array<std::uint8_t, kEventPacketBytes> event_packet(const RtpHeader& header, std::uint8_t event_code, bool end,
                                                         std::uint16_t duration) {
  std::array<std::uint8_t, kEventPacketBytes> packet{};
  write_rtp_header(std::span<std::uint8_t, kRtpHeaderBytes>(packet.data(), kRtpHeaderBytes), header);
  packet[12] = event_code;
  // An end packet carries 0x80 | 10 = 0x8A, the others 0x0A.
  packet[13] = static_cast<std::uint8_t>((end ? kEventEndBit : 0) | kEventVolume);
  put16(packet, 14, duration);
  return packet;
}

}  // namespace zp::media::session
