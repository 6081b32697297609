/*
 * Pins down how SIP text becomes a SipMessage and how it is written back. The tables feed raw text
 * to SipMessage::parse through parse_ok or parse_error and compare the start line, headers and
 * body, or the exact error text. Stored header names are in lower case with compact forms
 * expanded, list headers are split into one entry per value, and serialize turns this stored form
 * into the usual spelling. Several tests therefore check both sides, and two parse the written
 * text again and expect an equal message.
 */
#include "sip/message.h"

#include "util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::sip::message {

// GoogleTest finds this by argument-dependent lookup when it prints a Header in a failure, so it
// must stay outside the unnamed namespace below.
void PrintTo(const Header& h, std::ostream* os) { *os << h.name << ": " << h.value; }

namespace {

using ::testing::ElementsAre;

// Uses EXPECT because ASSERT needs a function that returns void. After a failed parse the test
// goes on with an empty message, so later checks can fail as a consequence.
SipMessage parse_ok(std::string_view text) {
  auto r = SipMessage::parse(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : SipMessage{};
}

// A text that parses by mistake gives `(parsed)`, which matches none of the expected errors,
// instead of reading an error that is not there.
std::string parse_error(std::string_view text) {
  auto r = SipMessage::parse(text);
  return r ? "(parsed)" : r.error().to_string();
}

// The Via line holds two values to exercise list splitting. The body is 4 bytes, as Content-Length
// says, and ends in a bare LF, so removing the CRs from the head does not change it.
constexpr std::string_view kInvite =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9, SIP/2.0/TCP 10.0.0.1\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: a84b4c76e66710\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Content-Length: 4\r\n"
    "\r\n"
    "v=0\n";

TEST(SipMessageParse, RequestWithListHeaderAndBody) {
  SipMessage m = parse_ok(kInvite);
  ASSERT_TRUE(m.start.request());
  EXPECT_EQ(m.start.request()->method, Method::Invite);
  EXPECT_EQ(m.start.request()->uri, "sip:bob@example.com");
  EXPECT_THAT(m.header_values("via"),
              ElementsAre("SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9", "SIP/2.0/TCP 10.0.0.1"));
  // Lookup ignores the case of the name asked for; the entry itself is stored as `from`.
  EXPECT_EQ(m.header("FROM"), "\"Alice\" <sip:alice@example.com>;tag=1928301774");
  EXPECT_EQ(m.body, "v=0\n");
  EXPECT_EQ(m.cseq_number(), 314159u);
  EXPECT_EQ(m.cseq_method(), Method::Invite);
}

TEST(SipMessageParse, BareLfParsesLikeCrlf) {
  std::string lf(kInvite);
  // Each pass drops only the CR of the first CRLF left, so the loop ends when there are none.
  std::string::size_type p;
  while ((p = lf.find("\r\n")) != std::string::npos) lf.erase(p, 1);
  SipMessage a = parse_ok(kInvite), b = parse_ok(lf);
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.headers, b.headers);
  EXPECT_EQ(b.body, "v=0\n");
  // Two CRs before the LF both go.
  SipMessage c = parse_ok("BYE sip:a SIP/2.0\r\r\nSubject: x\r\r\n\r\n");
  EXPECT_EQ(c.header("subject"), "x");
}

// CRLFCRLF is looked for in the whole text before LFLF is considered. The empty line after `A: 1`
// therefore does not end the head, and `B: 2` is still a header.
TEST(SipMessageParse, CrlfSeparatorWinsOverEarlierLfLf) {
  SipMessage m = parse_ok("OPTIONS sip:a SIP/2.0\nA: 1\n\nB: 2\r\n\r\nbody");
  EXPECT_EQ(m.header("b"), "2");
  EXPECT_EQ(m.body, "body");
}

// One space ends the code and the rest is the reason, byte for byte, so `200  OK` has the reason `
// OK`. A leading `+` is accepted and the code is not held to three digits: 0 and 99 pass.
TEST(SipMessageParse, StatusLines) {
  struct Case {
    std::string_view line;
    std::uint16_t code;
    std::string_view reason;
  } cases[] = {
      {"SIP/2.0 200 OK", 200, "OK"},        {"SIP/2.0 200", 200, ""},
      {"SIP/2.0 200  OK", 200, " OK"},      {"SIP/2.0 +180 Ringing", 180, "Ringing"},
      {"SIP/2.0 99 x y ", 99, "x y "},      {"SIP/2.0 0 Zero", 0, "Zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SipMessage m = parse_ok(std::string(c.line) + "\r\n\r\n");
    ASSERT_TRUE(m.start.response());
    EXPECT_EQ(m.start.response()->code, c.code);
    EXPECT_EQ(m.start.response()->reason, c.reason);
  }
}

// The `SIP/2.0` of a status line is matched with its case, so `sip/2.0 200 OK` is tried as a
// request and fails there. 99999 does not fit the 16-bit code. A leading blank line makes the
// message empty here, whereas frame_len steps over it and returns a start behind it.
TEST(SipMessageParse, Failures) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"", "empty SIP message"},
      {"\r\nINVITE sip:a SIP/2.0\r\n\r\n", "empty SIP message"},
      {"   \r\nX: 1\r\n\r\n", "empty SIP message"},
      {"\r\n\r\n", "empty SIP message"},
      {"sip/2.0 200 OK\r\n\r\n", "invalid request line: sip/2.0 200 OK"},
      {"SIP/2.0 99999 X\r\n\r\n", "invalid status code: 99999 X"},
      {"SIP/2.0  200 OK\r\n\r\n", "invalid status code:  200 OK"},
      {"SIP/2.0 -1 X\r\n", "invalid status code: -1 X"},
      {"SIP/2.0 +\r\n", "invalid status code: +"},
      {"FOO sip:a SIP/2.0\r\n\r\n", "invalid request line: FOO sip:a SIP/2.0"},
      {" INVITE sip:a SIP/2.0\r\n\r\n", "invalid request line:  INVITE sip:a SIP/2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.error);
  }
}

// The line is split at single spaces, so two spaces after the method leave an empty URI. What
// follows the URI is not checked, a missing URI is an empty string, and the method matches in
// either case.
TEST(SipMessageParse, RequestLineParts) {
  SipMessage a = parse_ok("OPTIONS");
  EXPECT_EQ(a.start.request()->method, Method::Options);
  EXPECT_EQ(a.start.request()->uri, "");
  SipMessage b = parse_ok("invite sip:x SIP/2.0\r\n\r\n");
  EXPECT_EQ(b.start.request()->method, Method::Invite);
  SipMessage c = parse_ok("INVITE  sip:a SIP/2.0\r\n\r\n");
  EXPECT_EQ(c.start.request()->uri, "");
  SipMessage d = parse_ok("REGISTER sip:reg anything else\r\n\r\n");
  EXPECT_EQ(d.start.request()->uri, "sip:reg");
}

TEST(SipMessageParse, HeaderLines) {
  SipMessage m = parse_ok(
      "MESSAGE sip:a SIP/2.0\r\n"
      " dropped continuation\r\n"
      "V: SIP/2.0/UDP h\r\n"
      "X: 1\r\n"
      "Subject: a\r\n"
      "  b\r\n"
      "\t c \r\n"
      "no colon here\r\n"
      ": empty name\r\n"
      "Route:\r\n"
      "Contact: *\r\n"
      "E: gzip\r\n"
      "Empty:\r\n"
      "Spaces:   \r\n"
      "   \r\n"
      "\r\n");
  // The continuation before the first header and the line without a colon are dropped, while an
  // empty name is kept. `Route:` leaves no entry because an empty list has no values, but `Empty:`
  // is stored with an empty value. The line of blanks only continues `Spaces` and adds nothing to
  // it.
  EXPECT_THAT(m.headers, ElementsAre(Header{"via", "SIP/2.0/UDP h"}, Header{"x", "1"}, Header{"subject", "a b c"},
                                     Header{"", "empty name"}, Header{"contact", "*"},
                                     Header{"content-encoding", "gzip"}, Header{"empty", ""},
                                     Header{"spaces", ""}));
  EXPECT_EQ(m.header("VIA"), "SIP/2.0/UDP h");
  // Compact names are expanded while parsing, not at lookup: the `V:` line is found as `via`,
  // never as `v`.
  EXPECT_EQ(m.header("v"), std::nullopt);
}

TEST(SipMessageParse, ListHeadersSplitOutsideQuotesAndBrackets) {
  SipMessage m = parse_ok(
      "NOTIFY sip:a SIP/2.0\r\n"
      "Contact: \"Doe, John\" <sip:j@h>, <sip:k@h;x=a,b>;q=1 , ,\r\n"
      "Record-Route: <sip:p1;lr>,<sip:p2;lr>\r\n"
      "Allow: INVITE, ACK\r\n"
      "\r\n");
  // The comma in `"Doe, John"` is inside quotes and the one in `x=a,b` inside brackets, so neither
  // splits. The empty items after the last comma are dropped.
  EXPECT_THAT(m.header_values("contact"), ElementsAre("\"Doe, John\" <sip:j@h>", "<sip:k@h;x=a,b>;q=1"));
  EXPECT_THAT(m.header_values("record-route"), ElementsAre("<sip:p1;lr>", "<sip:p2;lr>"));
  // Allow is not split at commas: its line stays one value.
  EXPECT_THAT(m.header_values("allow"), ElementsAre("INVITE, ACK"));
}

// A length that is unreadable, negative, too large for a number or longer than the body leaves the
// body whole. The cut is also skipped when it would fall inside a UTF-8 character: `\xC3\xA9` is
// one character of 2 bytes, so length 2 cuts behind it and length 1 does not cut.
TEST(SipMessageParse, ContentLengthCutsTheBody) {
  struct Case {
    std::string_view length_line, body_in, body_out;
  } cases[] = {
      {"Content-Length: 2", "abcd", "ab"},
      {"L: 3", "abcd", "abc"},
      {"Content-Length: 10", "abcd", "abcd"},
      {"Content-Length: abc", "abcd", "abcd"},
      {"Content-Length: -1", "abcd", "abcd"},
      {"Content-Length: +", "abcd", "abcd"},
      {"Content-Length: 99999999999999999999999", "abcd", "abcd"},
      {"Content-Length: 0", "abcd", ""},
      {"Content-Length: +1", "abcd", "a"},
      {"X-None: 1", "abcd", "abcd"},
      {"Content-Length: 2", "\xC3\xA9z", "\xC3\xA9"},
      {"Content-Length: 1", "\xC3\xA9z", "\xC3\xA9z"},  // inside a character: whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length_line);
    SipMessage m = parse_ok("BYE sip:a SIP/2.0\r\n" + std::string(c.length_line) + "\r\n\r\n" + std::string(c.body_in));
    EXPECT_EQ(m.body, c.body_out);
  }
}

TEST(SipMessageParse, IllFormedUtf8IsReplacedAndCountedDecoded) {
  // The ill-formed byte becomes U+FFFD (3 bytes): Content-Length counts those.
  SipMessage m = parse_ok("BYE sip:\xFF SIP/2.0\r\nContent-Length: 4\r\n\r\n\xFF" "abc");
  EXPECT_EQ(m.start.request()->uri, "sip:\xEF\xBF\xBD");
  // The 4 raw bytes decode to 3 + 3 = 6, and a length of 4 keeps the 3-byte U+FFFD and `a`.
  // Counting raw bytes would have kept all of the body.
  EXPECT_EQ(m.body, "\xEF\xBF\xBD" "a");
}

TEST(SipMessageParse, IdentityHeadersKeepTheirBytesWhenNotUtf8) {
  // A peer finds its transaction by these: they must come back unchanged.
  SipMessage m = parse_ok(
      "INVITE sip:a SIP/2.0\r\n"
      "Via: SIP/2.0/UDP h;branch=z9hG4bK\xFE, SIP/2.0/UDP g\r\n"
      "From: \"J\xF6rg\" <sip:j@h>;tag=\xFF" "1\r\n"
      "Subject: caf\xE9\r\n"
      "i: id-\xC0\xAF\r\n"
      "CSeq: 1 INVITE\r\n\r\n");
  // The list is still split at its comma although the first value holds a byte that is not UTF-8.
  EXPECT_THAT(m.header_values("via"), ElementsAre("SIP/2.0/UDP h;branch=z9hG4bK\xFE", "SIP/2.0/UDP g"));
  EXPECT_EQ(m.header("from"), "\"J\xF6rg\" <sip:j@h>;tag=\xFF" "1");
  // The compact `i` gets the same treatment as the full name, so the bytes come back undecoded.
  EXPECT_EQ(m.header("call-id"), "id-\xC0\xAF");
  EXPECT_EQ(m.header("cseq"), "1 INVITE");
  // Other headers are decoded as usual.
  EXPECT_EQ(m.header("subject"), "caf\xEF\xBF\xBD");
}

// A fold becomes one space and the ends are trimmed, so a value that starts on the next line reads
// as plain `5` and can still cut the body. The continuation that holds only a tab adds no second
// space between `a` and `b`.
TEST(SipMessageParse, FoldedValuesAreOneSpaceAndTrimmed) {
  SipMessage m = parse_ok(
      "BYE sip:a SIP/2.0\r\n"
      "Content-Length:\r\n"
      " 5\r\n"
      "Subject: a\r\n"
      "\t\r\n"
      "  b  \r\n\r\n"
      "helloNEXT");
  EXPECT_EQ(m.header("content-length"), "5");
  EXPECT_EQ(m.header("subject"), "a b");
  EXPECT_EQ(m.body, "hello");
}

TEST(SipMessageSerialize, WritesStoredFormOnly) {
  SipMessage m = parse_ok("SIP/2.0 200\nVia: a, b\nSubject: x\n  y\n\nbody");
  // Line ends become CRLF, each Via value gets its own line, and an empty reason still leaves the
  // space after the code. No Content-Length is added for the body, so a caller who needs one must
  // set it.
  EXPECT_EQ(m.serialize(), "SIP/2.0 200 \r\nVia: a\r\nVia: b\r\nSubject: x y\r\n\r\nbody");
  SipMessage r{StartLine{StartLine::Request{Method::Register, "sip:example.com"}}, {}, {}};
  r.add_header("Call-ID", std::string_view("x"));
  r.add_header("content-length", "0");
  EXPECT_EQ(r.serialize(), "REGISTER sip:example.com SIP/2.0\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n");
}

// Every name is stored in lower case and written as the RFCs spell it.
TEST(SipMessageSerialize, HeaderNamesInTheirUsualCapitals) {
  // Names such as `CSeq`, `RAck` or `WWW-Authenticate` cannot be had by raising the first letter
  // of each part, so they need a spelling of their own.
  constexpr std::string_view kWritten[] = {
      "Via", "From", "To", "Call-ID", "CSeq", "Contact", "Max-Forwards", "Content-Type", "Content-Length",
      "Allow", "Supported", "Require", "Unsupported", "Proxy-Require", "Expires", "Min-Expires", "User-Agent",
      "Server", "WWW-Authenticate", "Authorization", "Proxy-Authenticate", "Proxy-Authorization",
      "Authentication-Info", "Record-Route", "Route", "Event", "Subscription-State", "Refer-To", "Referred-By",
      "Reason", "Accept", "Warning", "Retry-After", "RSeq", "RAck", "MIME-Version", "Content-Encoding",
      "Content-Disposition", "Content-Language", "Accept-Encoding", "Accept-Language", "Alert-Info", "Call-Info",
      "Error-Info", "In-Reply-To", "Reply-To", "P-Asserted-Identity", "P-Preferred-Identity", "Allow-Events",
      "SIP-ETag", "SIP-If-Match", "Session-Expires", "Min-SE", "Timestamp", "Organization", "Priority", "Subject",
      "Date", "Path", "Service-Route", "Privacy", "Replaces", "Join", "Identity", "Identity-Info", "Content-ID",
      "Session-ID", "Policy-ID", "User-to-User", "P-Associated-URI", "P-Called-Party-ID", "P-Visited-Network-ID",
      "P-Refused-URI-List", "P-DCS-Trace-Party-ID", "P-DCS-OSPS", "P-DCS-Billing-Info", "P-DCS-LAES",
      "P-Access-Network-Info", "X-Foo-Bar"};
  struct Case {
    // Owns its text because to_lower_ascii produces a new string for many cases; `written` can be
    // a view, as it points at literals.
    std::string added;
    std::string_view written;
  };
  std::vector<Case> cases;
  // Only the lower-case form goes in, so the capitals must come from serialize and not from the
  // input.
  for (std::string_view w : kWritten) cases.push_back({text::to_lower_ascii(w), w});
  // Whatever case the name was added in.
  cases.push_back({"CALL-ID", "Call-ID"});
  cases.push_back({"x-FOO-bar", "X-Foo-Bar"});
  cases.push_back({"cSeQ", "CSeq"});
  // Names outside the table: a capital at the start and after each '-' only.
  cases.push_back({"x", "X"});
  cases.push_back({"x--y-", "X--Y-"});
  cases.push_back({"1-a", "1-A"});
  cases.push_back({"-a", "-A"});
  // A name that merely begins like a known one must follow the general rule: `Call-Ids`, not
  // `Call-IDs`.
  cases.push_back({"call-ids", "Call-Ids"});
  cases.push_back({"", ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.added);
    SipMessage m{StartLine{StartLine::Response{200, "OK"}}, {}, {}};
    m.add_header(c.added, "1");
    // The given spelling is lost on adding: `cSeQ` is stored as `cseq`, and the capitals appear
    // only in the written text.
    EXPECT_EQ(m.headers.front().name, text::to_lower_ascii(c.added));
    EXPECT_EQ(m.serialize(), "SIP/2.0 200 OK\r\n" + std::string(c.written) + ": 1\r\n\r\n");
  }
}

// Covers the compact letters together with full names in odd case. The order of the headers is
// kept, and the two values of the single `v:` line come out as two Via lines.
TEST(SipMessageSerialize, ParsedLowerCaseAndCompactNamesAreWrittenInFull) {
  SipMessage m = parse_ok(
      "INVITE sip:b@h SIP/2.0\r\n"
      "v: SIP/2.0/UDP h1, SIP/2.0/UDP h2\r\n"
      "f: <sip:a@h>;tag=1\r\n"
      "t: <sip:b@h>\r\n"
      "i: abc\r\n"
      "cseq: 1 INVITE\r\n"
      "m: <sip:a@h1>\r\n"
      "k: timer\r\n"
      "o: dialog\r\n"
      "r: <sip:c@h>\r\n"
      "s: hi\r\n"
      "e: gzip\r\n"
      "max-FORWARDS: 70\r\n"
      "www-authenticate: Digest realm=\"r\"\r\n"
      "rack: 1 1 INVITE\r\n"
      "x-foo-bar: 1\r\n"
      "c: text/plain\r\n"
      "l: 2\r\n"
      "\r\n"
      "hi");
  const std::string wire = m.serialize();
  EXPECT_EQ(wire,
            "INVITE sip:b@h SIP/2.0\r\n"
            "Via: SIP/2.0/UDP h1\r\n"
            "Via: SIP/2.0/UDP h2\r\n"
            "From: <sip:a@h>;tag=1\r\n"
            "To: <sip:b@h>\r\n"
            "Call-ID: abc\r\n"
            "CSeq: 1 INVITE\r\n"
            "Contact: <sip:a@h1>\r\n"
            "Supported: timer\r\n"
            "Event: dialog\r\n"
            "Refer-To: <sip:c@h>\r\n"
            "Subject: hi\r\n"
            "Content-Encoding: gzip\r\n"
            "Max-Forwards: 70\r\n"
            "WWW-Authenticate: Digest realm=\"r\"\r\n"
            "RAck: 1 1 INVITE\r\n"
            "X-Foo-Bar: 1\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 2\r\n"
            "\r\n"
            "hi");
  // Read back, it is the same message: names stay stored in lower case.
  EXPECT_EQ(parse_ok(wire), m);
  EXPECT_EQ(m.header("call-id"), "abc");
  EXPECT_EQ(m.header("CSeq"), "1 INVITE");
}

TEST(SipMessageSerialize, RoundTripOfParsedMessageIsStable) {
  SipMessage m = parse_ok(kInvite);
  // Writing splits the Via list into two lines, and these must parse back into the same two
  // entries for the messages to be equal.
  SipMessage again = parse_ok(m.serialize());
  EXPECT_EQ(m, again);
}

// The three `A` entries become one, placed behind `D` rather than where the first one stood. Code
// that depends on header order has to allow for this.
TEST(SipMessageHeaders, SetHeaderReplacesAllAndMovesToTheEnd) {
  SipMessage m = parse_ok("OPTIONS sip:a SIP/2.0\r\nA: 1\r\nB: 2\r\nA: 3\r\nD: 4\r\nA: 5\r\n\r\n");
  m.set_header("A", "9");
  EXPECT_THAT(m.headers, ElementsAre(Header{"b", "2"}, Header{"d", "4"}, Header{"a", "9"}));
  m.remove_header("B");
  // Removal ignores case as well: `B` takes out the stored `b`.
  EXPECT_THAT(m.header_values("b"), ElementsAre());
}

// The two readers work independently: 4294967296 is one more than 32 bits can hold, so the number
// is nullopt while ACK is still read, and `5` alone has a number but no method. The no-break space
// `\xC2\xA0` separates like a blank, and text after the method is ignored.
TEST(SipMessageHeaders, CSeqReaders) {
  struct Case {
    std::string_view cseq;
    std::optional<std::uint32_t> number;
    std::optional<Method> method;
  } cases[] = {
      {"CSeq: 1 INVITE", 1u, Method::Invite},
      {"CSeq:  +7\xC2\xA0 \tbye extra", 7u, Method::Bye},
      {"CSeq: 4294967295 ACK", 4294967295u, Method::Ack},
      {"CSeq: 4294967296 ACK", std::nullopt, Method::Ack},
      {"CSeq: x FOO", std::nullopt, std::nullopt},
      {"CSeq: 5", 5u, std::nullopt},
      {"CSeq:", std::nullopt, std::nullopt},
      {"X: 1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cseq);
    SipMessage m = parse_ok("OPTIONS sip:a SIP/2.0\r\n" + std::string(c.cseq) + "\r\n\r\n");
    EXPECT_EQ(m.cseq_number(), c.number);
    EXPECT_EQ(m.cseq_method(), c.method);
  }
}

// Parsing ignores case but does not trim, so a caller has to strip blanks first.
TEST(Method, ParseAndWireNames) {
  EXPECT_EQ(Method::parse("invite"), Method::Invite);
  EXPECT_EQ(Method::parse("Invite"), Method::Invite);
  EXPECT_EQ(Method::parse(" INVITE"), std::nullopt);
  EXPECT_EQ(Method::parse("INVITE "), std::nullopt);
  // The order must match the values of Method::Value from 0 up, because the loop casts the index
  // to a method; a method inserted in the middle has to be inserted here at the same place.
  const char* names[] = {"INVITE", "ACK",    "BYE",       "CANCEL", "REGISTER", "OPTIONS", "INFO",
                         "NOTIFY", "MESSAGE", "UPDATE", "SUBSCRIBE", "REFER",    "PRACK",   "PUBLISH"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    Method m(static_cast<Method::Value>(i));
    EXPECT_EQ(m.wire_name(), names[i]);
    EXPECT_EQ(Method::parse(names[i]), m);
  }
  // Keeps Method at the size of one byte; a second field or a wider value type would stop the
  // build here.
  static_assert(sizeof(Method) == 1);
}

}  // namespace
}  // namespace zp::sip::message
