// The Coturn fixture and kamailio's STUN module answer our Binding request
// with the address they saw.
#include "sip/stun.h"

#include "support/coturn.h"
#include "support/kamailio.h"
#include "support/scripted_udp_peer.h"
#include "util/udp_socket.h"

#include <gtest/gtest.h>

#include <span>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

// Sends a Binding request from `client` and reads the mapped address.
std::optional<asio::ip::udp::endpoint> mapped_address(ScriptedUdpPeer& client, const PeerAddress& server,
                                                      std::chrono::milliseconds timeout) {
  // The same id goes into the request and to the parser below, which ties the answer to this
  // request.
  const auto txid = sip::stun::new_txid();
  const auto request = sip::stun::binding_request(txid);
  if (!client.send_to(server, std::string(request.begin(), request.end()))) return std::nullopt;
  const auto answer = client.next(timeout);
  if (!answer) return std::nullopt;
  // The parser takes unsigned bytes, so the received buffer is viewed as such without a copy.
  // `answer` must stay alive until parsing is done.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer->bytes.data());
  const auto mapped = sip::stun::parse_binding_response(std::span(bytes, answer->bytes.size()), txid);
  if (!mapped) return std::nullopt;
  return util::to_endpoint(*mapped);
}

TEST(CoturnPeer, AnswersABindingRequestWithOurAddress) {
  Coturn coturn;
  const auto started = coturn.start();
  ASSERT_TRUE(started) << started.error().to_string();
  ScriptedUdpPeer client;
  const auto mapped = mapped_address(client, coturn.address(), 2s);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->address().to_string(), "127.0.0.1");
  // Client and server talk over loopback with no address translation between them, so the mapped
  // port must be the client's own.
  EXPECT_EQ(mapped->port(), client.port());
}

TEST(CoturnPeer, KamailioAnswersStunOnItsSipPortUnlessTurnedOff) {
  for (const bool stun : {true, false}) {
    SCOPED_TRACE(stun ? "stun" : "no stun");
    Kamailio kamailio;
    const auto started = kamailio.start({.stun = stun});
    ASSERT_TRUE(started) << started.error().to_string();
    ScriptedUdpPeer client;
    // Without STUN the call has to sit out its whole timeout, so that round waits only 200 ms,
    // while a real answer gets two seconds.
    const auto mapped = mapped_address(client, kamailio.address(), stun ? 2000ms : 200ms);
    // Being an ASSERT, this also guards the dereference below.
    ASSERT_EQ(mapped.has_value(), stun);
    if (stun) {
      EXPECT_EQ(mapped->port(), client.port());
    }
  }
}

}  // namespace
}  // namespace zp::test
