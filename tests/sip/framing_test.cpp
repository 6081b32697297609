/*
 * Checks how frame_len finds the first complete SIP message in a stream buffer. The result holds
 * the start of the message, past any blank lines in front of it, and its length, head plus body;
 * nullopt means that these bytes give no frame. One test hands the framed bytes to
 * SipMessage::parse and compares the body found there with the frame's length.
 */
#include "sip/message.h"

#include <gtest/gtest.h>

#include <limits>

namespace zp::sip::message {
namespace {

constexpr std::string_view kRequest = "OPTIONS sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";

// In `BYE x` with `Content-Length: 5` the head is 7 + 19 + 2 = 28 bytes, so five body bytes give
// 33 and three give nullopt. An unreadable length is passed over for the next one (`abc`, then `l:
// 4`), and without a length the body counts as empty.
TEST(FrameLen, Cases) {
  const std::string req(kRequest);
  struct Case {
    std::string buffer;
    std::optional<Frame> frame;
  } cases[] = {
      {"", std::nullopt},
      {"\r\n\r\n", std::nullopt},
      {"\r\n\r\n" + req, Frame{4, req.size()}},
      {"\r\n" + req, Frame{2, req.size()}},
      {req + "INVITE", Frame{0, req.size()}},
      {"abc", std::nullopt},
      {"OPTIONS sip:a SIP/2.0\r\nContent-Length: 0\r\n", std::nullopt},
      {"BYE x\r\nContent-Length: 5\r\n\r\nabc", std::nullopt},
      {"BYE x\r\nContent-Length: 5\r\n\r\nabcde", Frame{0, 33}},
      {"BYE x\r\ncontent-length: abc\r\nl: 4\r\n\r\nabcdXYZ", Frame{0, 40}},  // "XYZ" starts the next message
      {"BYE x\r\nL : +2\r\n\r\nab", Frame{0, 19}},
      {"BYE x\r\nX: 1\r\n\r\nbody", Frame{0, 15}},
      // A head that is not UTF-8 is not framed.
      {"BYE \xFF\r\nContent-Length: 0\r\n\r\n", std::nullopt},
      // Only CRLFCRLF ends a head here.
      {"BYE x\nL: 0\n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    EXPECT_EQ(frame_len(c.buffer), c.frame);
  }
}

TEST(FrameLen, ReadsContentLengthAsTheParserDoes) {
  // Both must agree on where the body ends, or the next message on the
  // stream is lost.
  const std::string_view heads[] = {
      "BYE x\r\nContent-Length:\r\n 5\r\n\r\n",
      "BYE x\r\nContent-Length:\r\n\t  5 \r\n\r\n",
      "BYE x\r\nl: \r\n  +5\r\nVia: a\r\n\r\n",
      "BYE x\r\nContent-Length: 9\r\n\r\n",
      "BYE x\r\nContent-Length: \r\n\r\n",
  };
  for (std::string_view head : heads) {
    SCOPED_TRACE(head);
    const std::string stream = std::string(head) + "helloworldINVITE sip:b SIP/2.0\r\n\r\n";
    const auto frame = frame_len(stream);
    ASSERT_TRUE(frame);
    auto parsed = SipMessage::parse(std::string_view(stream).substr(frame->start, frame->length));
    ASSERT_TRUE(parsed);
    // Length 9 cuts the body at `helloworl`; an empty value means no body, so that frame ends with
    // the head.
    EXPECT_EQ(frame->length, head.size() + parsed->body.size());
  }
  EXPECT_EQ(frame_len("BYE x\r\nContent-Length:\r\n 5\r\n\r\nhelloNEXT"), (Frame{0, 35}));
}

TEST(FrameLen, ArrivesByteByByte) {
  const std::string msg = "INVITE sip:a SIP/2.0\r\nContent-Length: 3\r\n\r\nabc";
  // Prefixes of 43 to 45 bytes hold the whole head but not yet the 3-byte body.
  for (std::size_t n = 0; n < msg.size(); ++n) EXPECT_EQ(frame_len(msg.substr(0, n)), std::nullopt) << n;
  EXPECT_EQ(frame_len(msg), (Frame{0, msg.size()}));
}

TEST(FrameLen, AnyHeadFramesWhatIsNotUtf8) {
  const std::string msg = "BYE \xFF\r\nContent-Length: 2\r\n\r\nabNEXT";
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size());
  EXPECT_EQ(frame_len(bytes), std::nullopt);
  // The 4 bytes left out are `NEXT`.
  EXPECT_EQ(frame_len_any_head(bytes), (Frame{0, msg.size() - 4}));
}

TEST(FrameLen, HugeContentLengthDoesNotWrap) {
  const std::string max = std::to_string(std::numeric_limits<std::size_t>::max());
  // With a 64-bit size_t the head is 47 bytes, so max - 40 + 47 would wrap to 6 and seem to fit
  // the buffer.
  const std::string near_max = std::to_string(std::numeric_limits<std::size_t>::max() - 40);
  for (const std::string& n : {max, near_max}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(frame_len("BYE x\r\nContent-Length: " + n + "\r\n\r\nabc"), std::nullopt);
  }
}

}  // namespace
}  // namespace zp::sip::message
