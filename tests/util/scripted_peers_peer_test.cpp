// The scripted UDP and TCP peers that tests use for what no real server does.
#include "support/scripted_tcp_peer.h"
#include "support/scripted_udp_peer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <span>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

TEST(ScriptedUdpPeer, RecordsDatagramsWithSourceAndTimeAndReplies) {
  ScriptedUdpPeer server;
  ScriptedUdpPeer client;
  // Taken before the first send, so that the receive time can be checked against it on the same
  // steady clock.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send_to(server.address(), "one"));
  ASSERT_TRUE(client.send_to(server.address(), "two"));

  auto first = server.next(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, "one");
  EXPECT_EQ(first->from, client.address());
  EXPECT_GE(first->at, before);
  auto second = server.next(2s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, "two");
  EXPECT_GE(second->at, first->at);
  // next() hands out each datagram once, so a third call finds nothing, yet received_count() still
  // counts both.
  EXPECT_FALSE(server.next(20ms));
  EXPECT_EQ(server.received_count(), 2u);

  // reply() takes no address: it answers the sender of what was received, here the client.
  ASSERT_TRUE(server.reply("answer"));
  auto answer = client.next(2s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, "answer");
  EXPECT_EQ(answer->from, server.address());
}

TEST(ScriptedUdpPeer, HandlerAnswersOnTheReceivingThread) {
  ScriptedUdpPeer server;
  // The handler calls reply() on the peer that is running it, so reply() has to work from inside a
  // handler.
  server.set_handler([](ScriptedUdpPeer& self, const UdpDatagram& d) { self.reply("re: " + d.bytes); });
  ScriptedUdpPeer client;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send_to(server.address(), "ping" + std::to_string(i)));
  // Without this wait, got could hold fewer than three entries when the loop below indexes it.
  ASSERT_TRUE(client.wait_received(3, 2s));
  const auto got = client.received();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)].bytes, "re: ping" + std::to_string(i));
  // The server's record holds them too.
  EXPECT_TRUE(server.wait_received(3, 2s));
}

TEST(ScriptedUdpPeer, ItsRecordIsReadInPlaceOrFromAnIndexOn) {
  ScriptedUdpPeer server;
  ScriptedUdpPeer client;
  for (const char* bytes : {"a", "b", "c"}) ASSERT_TRUE(client.send_to(server.address(), bytes));
  // The condition tests for empty first because back() on an empty span is undefined. Waiting for
  // "c", the last one sent, means that all three are in the record.
  ASSERT_TRUE(server.wait_received_until(
      [](std::span<const UdpDatagram> got) { return !got.empty() && got.back().bytes == "c"; }, 2s));
  // The callback sees the record itself and its result is passed back; index 1 exists because of
  // the wait above.
  EXPECT_EQ(server.look_at_received([](std::span<const UdpDatagram> all) { return all[1].bytes; }), "b");
  // Starting at index 1 of three entries leaves "b" and "c". An index equal to the size, 3, or
  // beyond it, 10, gives an empty list.
  const auto rest = server.received_from(1);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].bytes, "b");
  EXPECT_EQ(rest[1].bytes, "c");
  EXPECT_TRUE(server.received_from(3).empty());
  EXPECT_TRUE(server.received_from(10).empty());
}

TEST(ScriptedUdpPeer, AWaitSeesADatagramOnceItsHandlerIsDone) {
  ScriptedUdpPeer server;
  // Two promises steer the handler: handling tells the test that it has begun, and release lets it
  // finish. This holds the peer between recording a datagram and being done with it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> handling;
  server.set_handler([&](ScriptedUdpPeer&, const UdpDatagram&) {
    // A promise can be set only once, so this handler is good for a single datagram; a second one
    // would make set_value() throw.
    handling.set_value();
    released.wait();
  });
  ScriptedUdpPeer client;
  ASSERT_TRUE(client.send_to(server.address(), "held"));
  // No ASSERT until the handler is let go: the peer's end waits for it.
  EXPECT_EQ(handling.get_future().wait_for(10s), std::future_status::ready);
  // Recorded, but its handler holds it: a wait does not see it yet.
  EXPECT_EQ(server.received_count(), 1u);
  // The condition is true of the record already, so only the unfinished handler can make this wait
  // fail.
  EXPECT_FALSE(
      server.wait_received_until([](std::span<const UdpDatagram> got) { return !got.empty(); }, 50ms));
  release.set_value();
  EXPECT_TRUE(server.wait_received_until([](std::span<const UdpDatagram> got) { return !got.empty(); }, 2s));
}

TEST(ScriptedUdpPeer, StoppedPeerNoLongerReceives) {
  ScriptedUdpPeer server;
  ScriptedUdpPeer client;
  server.stop();
  EXPECT_FALSE(server.reply("x"));
  // The result is ignored: what matters is that the stopped peer records nothing.
  client.send_to(server.address(), "lost");
  EXPECT_FALSE(server.next(30ms));
}

// The body "v=0\n" is exactly the 4 bytes that Content-Length announces; change one and the
// framing below breaks.
const std::string kInvite =
    "INVITE sip:bob@test.local SIP/2.0\r\nCall-ID: a\r\nContent-Length: 4\r\n\r\nv=0\n";
// Uses "l", the compact form of Content-Length, so the framing has to know both names.
const std::string kBye = "BYE sip:bob@test.local SIP/2.0\r\nl: 0\r\n\r\n";
// Has no space after the colon, which the framing must accept too.
const std::string kAck = "ACK sip:bob@test.local SIP/2.0\r\nContent-Length:0\r\n\r\n";

TEST(ScriptedTcpPeer, FramesSplitAndCoalescedSipMessagesAndKeepsTheChunks) {
  ScriptedTcpPeer server;
  ScriptedTcpPeer client;
  const auto conn = client.connect(server.address());
  ASSERT_TRUE(conn);
  // connect() can return before the server has accepted, and connection 0 can be asked about only
  // once it has.
  ASSERT_TRUE(server.wait_connections(1, 2s));
  EXPECT_EQ(server.remote(0).host, "127.0.0.1");

  // Two messages and a keep-alive in one write, then one message in two writes.
  ASSERT_TRUE(client.send(*conn, kInvite + "\r\n\r\n" + kBye));
  auto chunk = server.next(2s);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->connection, 0u);
  // A chunk is the raw bytes as they arrived, with the keep-alive still between the messages.
  EXPECT_EQ(chunk->bytes, kInvite + "\r\n\r\n" + kBye);
  // Cuts inside the request line, after "ACK sip:bo". Waiting for this part before sending the
  // rest keeps the two writes from arriving as one chunk.
  ASSERT_TRUE(client.send(*conn, kAck.substr(0, 10)));
  ASSERT_TRUE(server.next(2s));
  ASSERT_TRUE(client.send(*conn, kAck.substr(10)));

  // Taking chunks with next() does not use up the bytes for next_sip_message(). The blank lines
  // between INVITE and BYE are skipped and not returned as a message.
  EXPECT_EQ(server.next_sip_message(0, 2s), kInvite);
  EXPECT_EQ(server.next_sip_message(0, 2s), kBye);
  EXPECT_EQ(server.next_sip_message(0, 2s), kAck);
  EXPECT_FALSE(server.next_sip_message(0, 20ms));
  // The stream still holds everything in order, including the keep-alive and the messages already
  // taken.
  EXPECT_EQ(server.stream(0), kInvite + "\r\n\r\n" + kBye + kAck);

  // Answer on the accepted connection.
  ASSERT_TRUE(server.send("SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(client.next_sip_message(*conn, 2s), "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST(ScriptedTcpPeer, CloseResetAndStopAccepting) {
  ScriptedTcpPeer server;
  ScriptedTcpPeer client;
  // The server numbers connections as they arrive, so a is its connection 0 and b its connection
  // 1; the calls below rely on that.
  const auto a = client.connect(server.address());
  const auto b = client.connect(server.address());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(server.wait_connections(2, 2s));

  server.close(0);
  EXPECT_TRUE(client.wait_peer_closed(*a, 2s));
  EXPECT_FALSE(server.send(0, "x"));
  // A reset, unlike the orderly close above, is an abrupt end, but the server has to notice it as
  // a close as well.
  client.reset(*b);
  EXPECT_TRUE(server.wait_peer_closed(1, 2s));
  const auto chunks = server.chunks();
  ASSERT_FALSE(chunks.empty());
  // The end of a connection is recorded as a chunk of its own with closed set, here the last one,
  // for connection 1.
  EXPECT_TRUE(chunks.back().closed);
  EXPECT_EQ(chunks.back().connection, 1u);

  server.stop_accepting();
  EXPECT_FALSE(client.connect(server.address(), 500ms));
  // Both connections have ended by now but still count, and the refused attempt adds none.
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(ScriptedTcpPeer, HandlerAnswersEachChunk) {
  ScriptedTcpPeer server;
  server.set_handler([](ScriptedTcpPeer& self, const TcpChunk& c) {
    // A chunk can also stand for the end of its connection, and then there is nobody left to
    // answer.
    if (!c.closed) self.send(c.connection, "echo:" + c.bytes);
  });
  ScriptedTcpPeer client;
  const auto conn = client.connect(server.address());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(client.send(*conn, "hello"));
  auto echo = client.next(2s);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->bytes, "echo:hello");
}

}  // namespace
}  // namespace zp::test
