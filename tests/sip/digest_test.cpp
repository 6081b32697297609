/*
 * Tests Digest authentication from the challenge a server sends to the Authorization header that
 * answers it. DigestChallenge::parse splits the text into fields, picked_qop chooses the
 * protection to use, response computes the hash, and authorization_header combines them.
 * pick_challenge comes before that and selects one challenge out of several. The hashes are pinned
 * to fixed values in the first two tests, and later tests call response() to build their expected
 * headers. So those later tests check the header's layout and quoting, not the hash itself.
 */
#include "sip/digest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zp::sip::digest {

// Found by gtest through argument-dependent lookup.
void PrintTo(const DigestChallenge& c, std::ostream* os) {
  // An unset field prints as none and an empty one as "", so a failed comparison shows which of
  // the two it was.
  for (const auto* f : {&c.realm, &c.nonce, &c.opaque, &c.algorithm, &c.qop})
    *os << (f->has_value() ? "\"" + **f + "\" " : "none ");
}

namespace {

// RFC 2617 section 3.5.
constexpr std::string_view kRfcChallenge =
    R"(Digest realm="testrealm@host.com", qop="auth,auth-int", )"
    R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")";
constexpr std::string_view kUser = "Mufasa", kPassword = "Circle Of Life", kRealm = "testrealm@host.com",
                           kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093", kUri = "/dir/index.html",
                           kCnonce = "0a4f113b";

TEST(Digest, Rfc2617WorkedExample) {
  // Computes the hash directly from the inputs first, so a failure here points at the hash and not
  // at parsing or header layout.
  EXPECT_EQ(response(kUser, kPassword, kRealm, kNonce, "GET", kUri, kCnonce, 1, "auth", std::nullopt, ""),
            "6629fae49393a05397450978507c4ef1");

  auto c = DigestChallenge::parse(kRfcChallenge);
  ASSERT_TRUE(c) << c.error().to_string();
  auto h = authorization_header(*c, kUser, kPassword, "GET", kUri, kCnonce, 1, "");
  ASSERT_TRUE(h) << h.error().to_string();
  // The qop and nc values stand without quotes, and nc is written as eight hex digits. Of the
  // offered "auth,auth-int", auth is the one used.
  EXPECT_EQ(
      *h,
      R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
      R"(uri="/dir/index.html", response="6629fae49393a05397450978507c4ef1", qop=auth, nc=00000001, )"
      R"(cnonce="0a4f113b", opaque="5ccc069c403ebaf9f0171e9517f40e41")");
}

// Expected digests computed independently (Python hashlib) from the RFC 2617
// example inputs with GET /dir/index.html.
TEST(Digest, ResponseVariants) {
  // Without qop, neither the count nor the client nonce enters the final hash, but md5-sess still
  // mixes the client nonce into its first part. The body counts only for auth-int, where an empty
  // body is hashed too. An unknown algorithm is computed as MD5, so refusing such challenges is
  // left to pick_challenge.
  struct Case {
    std::string name;
    std::uint32_t nc;
    std::optional<std::string_view> qop, algorithm;
    std::string_view body, want;
  } cases[] = {
      {"no qop", 1, std::nullopt, std::nullopt, "", "670fd8c2df070c60b045671b8b24ff02"},
      {"MD5 equals no algorithm", 1, "auth", "MD5", "", "6629fae49393a05397450978507c4ef1"},
      {"unknown algorithm as MD5", 1, "auth", "SHA-256", "", "6629fae49393a05397450978507c4ef1"},
      {"md5-sess auth", 1, "auth", "MD5-sess", "", "8e3825c57e897f5a0dec6c2d4e5059d0"},
      {"MD5-SESS upper case", 1, "auth", "MD5-SESS", "", "8e3825c57e897f5a0dec6c2d4e5059d0"},
      {"md5-sess no qop", 1, std::nullopt, "md5-sess", "", "4726bc10c33fa6cb357eb27807b1cce8"},
      {"auth-int with body", 1, "auth-int", std::nullopt, "v=0\r\n", "151b6cabb7e59e0ac757207a039ff3d0"},
      {"auth-int empty body", 1, "auth-int", std::nullopt, "", "5e6610ecf9ba3017a4870ad48e3ad30b"},
      {"auth ignores the body", 1, "auth", std::nullopt, "v=0\r\n", "6629fae49393a05397450978507c4ef1"},
      {"nc 255", 255, "auth", std::nullopt, "", "07cb56002dba50df7247c34d46357e6b"},
      {"md5-sess auth-int max nc", 0xffffffff, "auth-int", "md5-sess", "v=0\r\n",
       "4b316f9ae212fa8c5117bbb306efdf3c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        response(kUser, kPassword, kRealm, kNonce, "GET", kUri, kCnonce, c.nc, c.qop, c.algorithm, c.body),
        c.want);
  }
}

TEST(Digest, ParseCases) {
  using S = std::optional<std::string>;
  // The parser is lenient. Key names match in any case, the last of two equal keys wins, unknown
  // keys and parts without "=" are skipped, and quotes are optional. The scheme is not checked, so
  // a Basic challenge parses as well. It ends at the first space or comma, so a leading space
  // makes it empty and spoils the first key, while the nonce after it is still found.
  struct Case {
    std::string_view value;
    S realm, nonce, opaque, algorithm, qop;
  } cases[] = {
      {R"(Digest realm="a,b", nonce="n")", "a,b", "n", {}, {}, {}},
      {R"(Digest realm="first", realm="second")", "second", {}, {}, {}, {}},
      {R"(Digest REALM = " r " , Nonce=n, QOP="auth-int,auth", Algorithm=MD5-sess, opaque="o")", " r ", "n",
       "o", "MD5-sess", "auth-int,auth"},
      {R"(Basic realm="x")", "x", {}, {}, {}, {}},
      {R"( Digest realm="x", nonce="n")", {}, "n", {}, {}, {}},  // first key is "digest realm"
      {"Digest,realm=x", "x", {}, {}, {}, {}},
      {"Digest\xC2\xA0realm=x", "x", {}, {}, {}, {}},  // U+00A0 ends the scheme
      {R"(Digest realm=""x"", stale=true, noequals, domain="sip:a")", "x", {}, {}, {}, {}},
      {"Digest ", {}, {}, {}, {}, {}},
      {R"(Digest realm="unterminated, nonce=n)", "unterminated, nonce=n", {}, {}, {}, {}},
      // Outside quotes a backslash is a plain character: the quote opens a
      // quoted run to the end.
      {R"(Digest realm=a\"b, nonce=c)", R"(a\"b, nonce=c)", {}, {}, {}, {}},
      // Inside quotes it escapes: the nonce goes on past \", and the fields
      // after it are still read.
      {R"(Digest realm="r", nonce="ab\"c,d", qop="auth", opaque="o\\p")", "r", R"(ab"c,d)", R"(o\p)", {}, "auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = DigestChallenge::parse(c.value);
    ASSERT_TRUE(got) << got.error().to_string();
    // Compares the whole struct, so a field that should have stayed unset fails the case too.
    EXPECT_EQ(*got, (DigestChallenge{c.realm, c.nonce, c.opaque, c.algorithm, c.qop}));
  }
}

// A separator must follow the scheme: "Digest" alone is refused, while "Digest " with a trailing
// space parses to a challenge with no fields. A quote does not count as a separator.
TEST(Digest, ParseRejectsValuesWithoutScheme) {
  for (std::string_view bad : {"", "Digest", R"(Digest"realm=x")"}) {
    SCOPED_TRACE(bad);
    auto got = DigestChallenge::parse(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "malformed challenge: " + std::string(bad));
  }
}

TEST(Digest, PickedQop) {
  // auth wins over auth-int wherever it stands in the list. Names are trimmed and matched whole in
  // any case, so "authx" is no match, and the result is always lower case: "AUTH-INT" gives
  // "auth-int". If nothing usable is offered, the result is unset, as if the server had sent no
  // qop.
  struct Case {
    std::optional<std::string> qop;
    std::optional<std::string_view> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"auth", "auth"},
      {"auth-int,auth", "auth"},
      {"AUTH-INT", "auth-int"},
      {"auth-conf", std::nullopt},
      {" Auth , auth-int", "auth"},
      {"auth-conf, auth-int", "auth-int"},
      {"", std::nullopt},
      {"authx", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qop.value_or("(none)"));
    DigestChallenge ch;
    ch.qop = c.qop;
    EXPECT_EQ(ch.picked_qop(), c.want);
  }
}

TEST(Digest, AuthorizationHeaderElements) {
  // The algorithm is echoed just as the server spelled it, md5-SESS included, and left out if the
  // challenge had none. qop, by contrast, is sent as the picked lower-case name. The qop, nc and
  // cnonce fields appear together or not at all. A count of 255 becomes 000000ff.
  struct Case {
    std::string_view challenge;
    std::uint32_t nc;
    std::string want;
  } cases[] = {
      {R"(Digest realm="r", nonce="n", algorithm=MD5)", 1,
       R"(Digest username="Mufasa", realm="r", nonce="n", uri="/dir/index.html", )"
       R"(response=")" +
           response(kUser, kPassword, "r", "n", "GET", kUri, kCnonce, 1, {}, {}, "") + R"(", algorithm=MD5)"},
      {R"(Digest realm="r", nonce="n")", 1,
       R"(Digest username="Mufasa", realm="r", nonce="n", uri="/dir/index.html", )"
       R"(response=")" +
           response(kUser, kPassword, "r", "n", "GET", kUri, kCnonce, 1, {}, {}, "") + R"(")"},
      // Only qop values we cannot do: the RFC 2069 form.
      {R"(Digest realm="r", nonce="n", qop="auth-conf", opaque="o")", 1,
       R"(Digest username="Mufasa", realm="r", nonce="n", uri="/dir/index.html", )"
       R"(response=")" +
           response(kUser, kPassword, "r", "n", "GET", kUri, kCnonce, 1, {}, {}, "") + R"(", opaque="o")"},
      {R"(Digest realm="r", nonce="n", qop="AUTH", algorithm=md5-SESS)", 255,
       R"(Digest username="Mufasa", realm="r", nonce="n", uri="/dir/index.html", )"
       R"(response=")" +
           response(kUser, kPassword, "r", "n", "GET", kUri, kCnonce, 255, "auth", "md5-SESS", "") +
           R"(", algorithm=md5-SESS, qop=auth, nc=000000ff, cnonce="0a4f113b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    auto ch = DigestChallenge::parse(c.challenge);
    ASSERT_TRUE(ch);
    auto h = authorization_header(*ch, kUser, kPassword, "GET", kUri, kCnonce, c.nc, "");
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(*h, c.want);
  }
  // MD5 and no algorithm give the same digest.
  EXPECT_EQ(response(kUser, kPassword, "r", "n", "GET", kUri, kCnonce, 1, {}, "MD5", ""),
            response(kUser, kPassword, "r", "n", "GET", kUri, kCnonce, 1, {}, {}, ""));
}

TEST(Digest, AuthorizationHeaderEscapesQuotedValues) {
  // A Windows-style user name and a realm with a quote survive the trip; the
  // digest is over the values themselves.
  auto ch = DigestChallenge::parse(R"(Digest realm="a\"b", nonce="n\\1", opaque="o")");
  ASSERT_TRUE(ch);
  // Parsing removes the escapes, so the header builder has to add them again. Sent as it is, the
  // quote in a"b would end the realm after the first letter.
  EXPECT_EQ(ch->realm, R"(a"b)");
  auto h = authorization_header(*ch, R"(CORP\al"ice)", kPassword, "REGISTER", "sip:x", kCnonce, 1, "");
  ASSERT_TRUE(h) << h.error().to_string();
  // The header carries the escaped texts, while response() is given the plain ones. Hashing the
  // escaped forms would give a digest the server does not expect.
  EXPECT_EQ(*h, R"(Digest username="CORP\\al\"ice", realm="a\"b", nonce="n\\1", uri="sip:x", response=")" +
                    response(R"(CORP\al"ice)", kPassword, R"(a"b)", R"(n\1)", "REGISTER", "sip:x", kCnonce, 1, {},
                             {}, "") +
                    R"(", opaque="o")");
}

TEST(Digest, AuthorizationHeaderNeedsRealmAndNonce) {
  // Such challenges parse without error; they are refused only when the header is built. The realm
  // is checked first, so a challenge that lacks both reports the realm.
  struct Case {
    std::string_view challenge, error;
  } cases[] = {
      {"Digest opaque=o", "challenge has no realm"},
      {"Digest nonce=n", "challenge has no realm"},
      {"Digest realm=r", "challenge has no nonce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    auto ch = DigestChallenge::parse(c.challenge);
    ASSERT_TRUE(ch);
    auto h = authorization_header(*ch, kUser, kPassword, "REGISTER", "sip:example.com", kCnonce, 1, "");
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().to_string(), c.error);
  }
}

TEST(Digest, PickChallengeSkipsWhatWeCannotAnswer) {
  // The first challenge that parses, has the Digest scheme in any case, and names MD5, MD5-sess or
  // no algorithm is taken. Others are passed over without an error, so a SHA-256 entry listed
  // first does not hide the MD5 one behind it. A missing realm does not rule a challenge out here,
  // as the "ok" case shows; authorization_header reports that later.
  struct Case {
    std::string name;
    std::vector<std::string_view> values;
    std::optional<std::string> want_nonce;
  } cases[] = {
      {"SHA-256 listed first",
       {R"(Digest realm="r", nonce="sha", algorithm=SHA-256)",
        R"(Digest realm="r", nonce="md5", algorithm=MD5)"},
       "md5"},
      {"no algorithm",
       {R"(Digest realm="r", nonce="a", algorithm=SHA-512-256)", R"(Digest realm="r", nonce="b")"},
       "b"},
      {"md5-sess any case", {R"(Digest realm="r", nonce="s", algorithm="md5-SESS")"}, "s"},
      {"unparsable skipped", {"Digest", R"(Digest nonce="ok", algorithm=md5)"}, "ok"},
      {"first of several", {R"(Digest nonce="1")", R"(Digest nonce="2")"}, "1"},
      {"only SHA-256", {R"(Digest realm="r", nonce="n", algorithm=SHA-256)"}, std::nullopt},
      {"Basic before Digest", {R"(Basic realm="r")", R"(DIGEST realm="r", nonce="d")"}, "d"},
      {"only Basic", {R"(Basic realm="r", nonce="b")"}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = pick_challenge(c.values);
    // Stops the test if only one side has a value, so the nonce is compared only when a challenge
    // was both found and expected.
    ASSERT_EQ(got.has_value(), c.want_nonce.has_value());
    if (got) {
      EXPECT_EQ(got->nonce, c.want_nonce);
    }
  }
}

}  // namespace
}  // namespace zp::sip::digest
