// The media addressing of a call: its RTP socket, the public address of that
// socket, where the other side's media goes, and the rewriting of our own
// stored SDP text (address, direction, version).
#pragma once

#include "sdp/sdp.h"
#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zp::ua {

struct MediaTarget {
  Endpoint remote;
  CodecId codec = CodecId::Pcmu;
  std::uint8_t payload_type = 0;
  std::optional<TelephoneEvent> telephone_event;
};

// A UDP socket for RTP on the IPv4 any-address: an even port of the range
// when one is configured and free, else the fallback port, else any port.
// What it can send to:
inline constexpr sdp::AddressFamily kRtpFamily = sdp::AddressFamily::Ip4;
[[nodiscard]] asio::awaitable<Result<std::shared_ptr<UdpSocket>>> bind_rtp_socket(std::shared_ptr<Core> core);

// The address and port under which the socket is seen from outside: the
// STUN mapping, else the local address with the socket's port.
asio::awaitable<Endpoint> stun_map_rtp(std::shared_ptr<Core> core, std::shared_ptr<UdpSocket> socket);

// Where our media goes for the other side's SDP; none when it offers
// nothing usable.
[[nodiscard]] asio::awaitable<Result<std::optional<MediaTarget>>> remote_media(std::string sdp,
                                                                               std::vector<CodecId> accepted);

// Where the media of a section of `sdp` goes: its connection address,
// resolved, with the section's port; none when it names no address.
[[nodiscard]] asio::awaitable<Result<std::optional<Endpoint>>> media_endpoint(const sdp::Sdp& sdp,
                                                                             const sdp::Media& section);

// An IP literal with the port, or the first address the system finds.
[[nodiscard]] asio::awaitable<Result<Endpoint>> resolve_socket_addr(std::string host, std::uint16_t port);

// The telephone events to use with a codec: at the codec's clock rate, else
// at 8000 Hz.
std::optional<TelephoneEvent> telephone_event_for(const sdp::Media& audio, CodecId codec);

std::string with_address(std::string_view sdp, const asio::ip::address& ip);
std::string with_direction(std::string_view sdp, std::string_view direction);
std::string bump_sdp_version(std::string_view sdp);

}  // namespace zp::ua
