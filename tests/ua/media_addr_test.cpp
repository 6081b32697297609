/*
 * Exercises the SDP text helpers by comparing whole strings, then the awaitable media functions by
 * running them to completion on a fixture's io context. The string tests feed untidy input on
 * purpose, so their expected values also pin which line ends, blank lines and spaces survive. The
 * socket tests bind real UDP ports and read them back, with `run` driving one awaitable at a time
 * and `drain` showing what was reported.
 */
#include "ua/core_fixture.h"
#include "ua/media_addr.h"

#include <asio/co_spawn.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace zp::ua {
namespace {

using test::config_for;
using test::CoreFixture;

TEST(WithAddress, RewritesConnectionAndOrigin) {
  // The match is case-sensitive, so the lower-case c= line keeps its address; the blank line
  // stays, and the bare \n after the m= line comes back as \r\n.
  const std::string sdp = "v=0\r\no=- 1 2 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\n\r\nc=in ip4 10.0.0.1\r\nm=audio 4000 RTP/AVP 0\nc=IN IP4 10.0.0.1\r\n";
  EXPECT_EQ(with_address(sdp, asio::ip::make_address("192.0.2.7")),
            "v=0\r\no=- 1 2 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 192.0.2.7\r\n\r\nc=in ip4 10.0.0.1\r\n"
            "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 192.0.2.7\r\n");
  EXPECT_EQ(with_address("o=- 1 2 IN IP4 10.0.0.1\r\nc=IN IP4 10.0.0.1\r\n", asio::ip::make_address("2001:db8::5")),
            "o=- 1 2 IN IP6 2001:db8::5\r\nc=IN IP6 2001:db8::5\r\n");
  EXPECT_EQ(with_address("o=a b c\r\n", asio::ip::make_address("1.2.3.4")), "o=a b c\r\n");
}

TEST(WithDirection, ReplacesOrAppends) {
  EXPECT_EQ(with_direction("v=0\r\nm=audio 1 RTP/AVP 0\r\na=ptime:20\r\n", "sendonly"),
            "v=0\r\nm=audio 1 RTP/AVP 0\r\na=ptime:20\r\na=sendonly\r\n");
  // An existing direction is replaced where it stands, even with no m= line before it. The blank
  // line goes, and \r\r\n shrinks to \r\n.
  EXPECT_EQ(with_direction("v=0\r\n\r\na=sendrecv\r\na=ptime:20\r\r\n", "inactive"),
            "v=0\r\na=inactive\r\na=ptime:20\r\n");
}

TEST(BumpSdpVersion, Cases) {
  EXPECT_EQ(bump_sdp_version("o=zp 1 07 IN IP4 1.2.3.4\r\n"), "o=zp 1 8 IN IP4 1.2.3.4\r\n");
  EXPECT_EQ(bump_sdp_version(bump_sdp_version("o=zp 1 07 IN IP4 1.2.3.4\r\n")), "o=zp 1 9 IN IP4 1.2.3.4\r\n");
  // A version that is not a number stays, yet the line is still rejoined with single spaces, the
  // blank line dropped and \n made \r\n.
  EXPECT_EQ(bump_sdp_version("o=zp  1   x IN IP4 h\r\n\r\nv=0\n"), "o=zp 1 x IN IP4 h\r\nv=0\r\n");
  // 2^64, one more than 64 unsigned bits can hold, is left as it was instead of wrapping to 0.
  EXPECT_EQ(bump_sdp_version("o=zp 1 18446744073709551616 IN IP4 h\r\n"), "o=zp 1 18446744073709551616 IN IP4 h\r\n");
}

TEST(TelephoneEventFor, FallsBackTo8000) {
  auto sdp = sdp::Sdp::parse(
      "m=audio 4000 RTP/AVP 111 101\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n");
  ASSERT_TRUE(sdp);
  // Opus runs on a 48000 Hz RTP clock, but the offer has telephone-event at 8000 only, so that one
  // is taken.
  EXPECT_EQ(telephone_event_for(sdp->media[0], CodecId::Opus), (TelephoneEvent{8000, 101}));
  EXPECT_EQ(telephone_event_for(sdp->media[0], CodecId::Pcmu), (TelephoneEvent{8000, 101}));
}

// Runs an awaitable to completion on the fixture's context.
template <class T>
T run(CoreFixture& f, asio::awaitable<T> aw) {
  std::optional<T> out;
  asio::co_spawn(f.io, std::move(aw), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  // A run() that ran out of work leaves the context stopped, and without restart() the next run()
  // would return at once with `out` still empty.
  f.io.restart();
  f.io.run();
  return std::move(*out);
}

TEST(RemoteMedia, Cases) {
  CoreFixture f(config_for());
  const std::vector<CodecId> all{CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};
  // No usable media is a success holding nullopt; an m= line without a port is an error.
  EXPECT_EQ(run(f, remote_media("  ", all)).value(), std::nullopt);
  EXPECT_EQ(run(f, remote_media("c=IN IP4 10.0.0.2\r\nm=audio 0 RTP/AVP 0\r\n", all)).value(), std::nullopt);
  EXPECT_EQ(run(f, remote_media("m=audio\r\n", all)).error().to_string(), "invalid media port");
  auto target = run(f, remote_media("c=IN IP4 10.0.0.2\r\nm=audio 4000 RTP/AVP 111 101\r\n"
                                    "a=rtpmap:111 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n",
                                    all));
  ASSERT_TRUE(target && *target);
  EXPECT_EQ((*target)->remote, Endpoint(asio::ip::make_address("10.0.0.2"), 4000));
  EXPECT_EQ((*target)->codec, CodecId::Opus);
  EXPECT_EQ((*target)->payload_type, 111);
  EXPECT_EQ((*target)->telephone_event, (TelephoneEvent{8000, 101}));
  EXPECT_FALSE(run(f, remote_media("c=IN IP4 no.such.host.invalid\r\nm=audio 4000 RTP/AVP 0\r\n", all)));
}

TEST(BindRtpSocket, EvenPortsOfTheRange) {
  UaConfig config = config_for();
  // Both ends are odd, which leaves the 20 even ports 40002 to 40040 for eight sockets.
  config.rtp_ports = std::pair<std::uint16_t, std::uint16_t>{40001, 40041};
  CoreFixture f(config);
  std::set<std::uint16_t> seen;
  std::vector<std::shared_ptr<UdpSocket>> keep;
  for (int i = 0; i < 8; ++i) {
    auto s = run(f, bind_rtp_socket(f.core));
    ASSERT_TRUE(s);
    const auto port = (*s)->local_endpoint().port();
    EXPECT_EQ(port % 2, 0);
    EXPECT_GE(port, 40002);
    EXPECT_LE(port, 40040);
    seen.insert(port);
    // Keeps the socket open; once closed, its port could be handed out again and `seen` would come
    // up short.
    keep.push_back(*s);
  }
  EXPECT_EQ(seen.size(), 8u);  // every socket holds its own port
}

TEST(BindRtpSocket, FullRangeFallsBackToAnyPortWithALogLine) {
  CoreFixture probe(config_for());
  auto taken = run(probe, bind_rtp_socket(probe.core));  // any port
  ASSERT_TRUE(taken);
  std::uint16_t port = (*taken)->local_endpoint().port();
  if (port % 2) {  // need an even port held by somebody else
    taken = util::UdpSocket::bind(probe.io.get_executor(), Endpoint(asio::ip::address_v4::any(), port - 1));
    ASSERT_TRUE(taken) << "port busy";
    port = port - 1;
  }
  UaConfig config = config_for();
  // A range of one even port, which `taken` holds until the test ends, leaves nothing to bind.
  config.rtp_ports = std::pair<std::uint16_t, std::uint16_t>{port, port};
  CoreFixture f(config);
  auto s = run(f, bind_rtp_socket(f.core));
  ASSERT_TRUE(s);
  EXPECT_NE((*s)->local_endpoint().port(), port);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (UaEvent{UaEvent::Log{fmt::format("[ERR] no free RTP port in {}-{}, using any", port, port)}}));
}

TEST(StunMapRtp, WithoutStunServerUsesTheLocalAddress) {
  CoreFixture f(config_for());
  auto s = run(f, bind_rtp_socket(f.core));
  ASSERT_TRUE(s);
  EXPECT_EQ(run(f, stun_map_rtp(f.core, *s)), Endpoint(asio::ip::make_address("127.0.0.1"), (*s)->local_endpoint().port()));
  EXPECT_TRUE(f.drain().empty());
}

}  // namespace
}  // namespace zp::ua
