// The RTP header reader on arbitrary datagrams: no crash, no read outside
// the datagram, and an accepted packet's payload always lies inside it,
// after the CSRC list and any extension.
#include "media/session/rtp_header.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace s = zp::media::session;
  const std::span<const std::uint8_t> datagram(data, size);
  const auto p = s::parse_rtp(datagram);
  if (!p) return 0;
  if (size < s::kRtpHeaderBytes || (data[0] >> 6) != 2) __builtin_trap();
  const std::size_t header_end = s::kRtpHeaderBytes + 4 * std::size_t{data[0] & 0x0Fu};
  if (p->payload.data() < data + header_end) __builtin_trap();
  if (p->payload.data() + p->payload.size() > data + size) __builtin_trap();
  // Written back, the header reads the same.
  std::uint8_t again[s::kRtpHeaderBytes];
  s::write_rtp_header(std::span<std::uint8_t, s::kRtpHeaderBytes>(again), p->header);
  const auto q = s::parse_rtp(again);
  if (!q || q->header.seq != p->header.seq || q->header.ssrc != p->header.ssrc ||
      q->header.timestamp != p->header.timestamp || q->header.payload_type != p->header.payload_type ||
      q->header.marker != p->header.marker || !q->payload.empty())
    __builtin_trap();
  return 0;
}
