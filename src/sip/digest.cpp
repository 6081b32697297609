#include "sip/digest.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "util/text.h"

namespace zp::sip::digest {

namespace {

// H(x): MD5 as 32 lower-case hex digits.
std::string md5_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  // MD5 with the default provider cannot fail short of memory exhaustion.
  if (EVP_Digest(data.data(), data.size(), md.data(), &md_len, EVP_md5(), nullptr) != 1 || md_len != 16)
    std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '\0');
  for (unsigned int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0x0F];
  }
  return out;
}

std::string nc_hex(std::uint32_t nc) { return fmt::format("{:08x}", nc); }

// Length of the scheme's terminator (white space or a comma) at s[i], or 0.
std::size_t scheme_end_len(std::string_view s, std::size_t i) {
  return s[i] == ',' ? 1 : text::space_len_at(s, i);
}

// Splits at commas outside double quotes; inside them a backslash escapes
// the next character (RFC 2617 quoted-pair), so \" does not end the quote.
std::vector<std::string_view> split_params(std::string_view s) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (quoted && s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == ',' && !quoted) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

// A parameter's value: a quoted string with escapes is read as one
// (quoted-pairs undone, up to its closing quote); anything else loses the
// quotes at both ends.
std::string param_value(std::string_view v) {
  v = text::trim(v);
  if (v.size() < 2 || v.front() != '"' || v.find('\\') == std::string_view::npos) return std::string(text::unquote(v));
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (v[i] == '"') {
      break;
    } else {
      out += v[i];
    }
  }
  return out;
}

// A value inside double quotes, with '"' and '\' escaped.
std::string quoted(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The scheme word of a challenge value, or empty without a terminator.
std::string_view scheme_of(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i)
    if (scheme_end_len(value, i)) return value.substr(0, i);
  return {};
}

}  // namespace

namespace {

// The challenge, or nothing when the value has no scheme terminator;
// pick_challenge skips such values without formatting an error.
std::optional<DigestChallenge> read_challenge(std::string_view value) {
  std::size_t params_at = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (std::size_t n = scheme_end_len(value, i)) {
      params_at = i + n;
      break;
    }
  }
  if (params_at == 0) return std::nullopt;  // empty, or no terminator

  DigestChallenge c;
  for (std::string_view part : split_params(value.substr(params_at))) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = text::to_lower_ascii(text::trim(part.substr(0, eq)));
    std::string val = param_value(part.substr(eq + 1));
    if (key == "realm")
      c.realm = std::move(val);
    else if (key == "nonce")
      c.nonce = std::move(val);
    else if (key == "opaque")
      c.opaque = std::move(val);
    else if (key == "algorithm")
      c.algorithm = std::move(val);
    else if (key == "qop")
      c.qop = std::move(val);
  }
  return c;
}

}  // namespace

Result<DigestChallenge> DigestChallenge::parse(std::string_view value) {
  std::optional<DigestChallenge> c = read_challenge(value);
  if (!c) return fail(fmt::format("malformed challenge: {}", value));
  return std::move(*c);
}

std::optional<std::string_view> DigestChallenge::picked_qop() const {
  if (!qop) return std::nullopt;
  bool auth_int = false;
  std::string_view rest = *qop;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = text::trim(rest.substr(0, comma));
    if (text::iequals_ascii(item, "auth")) return "auth";
    if (text::iequals_ascii(item, "auth-int")) auth_int = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (auth_int) return "auth-int";
  return std::nullopt;
}

std::string response(std::string_view user, std::string_view password, std::string_view realm,
                     std::string_view nonce, std::string_view method, std::string_view digest_uri,
                     std::string_view cnonce, std::uint32_t nc, std::optional<std::string_view> qop,
                     std::optional<std::string_view> algorithm, std::string_view body) {
  std::string ha1 = md5_hex(fmt::format("{}:{}:{}", user, realm, password));
  if (algorithm && text::iequals_ascii(*algorithm, "md5-sess"))
    ha1 = md5_hex(fmt::format("{}:{}:{}", ha1, nonce, cnonce));
  const std::string ha2 = qop == "auth-int"
                              ? md5_hex(fmt::format("{}:{}:{}", method, digest_uri, md5_hex(body)))
                              : md5_hex(fmt::format("{}:{}", method, digest_uri));
  if (!qop) return md5_hex(fmt::format("{}:{}:{}", ha1, nonce, ha2));
  return md5_hex(fmt::format("{}:{}:{}:{}:{}:{}", ha1, nonce, nc_hex(nc), cnonce, *qop, ha2));
}

Result<std::string> authorization_header(const DigestChallenge& challenge, std::string_view user,
                                         std::string_view password, std::string_view method,
                                         std::string_view digest_uri, std::string_view cnonce,
                                         std::uint32_t nc, std::string_view body) {
  if (!challenge.realm) return fail("challenge has no realm");
  if (!challenge.nonce) return fail("challenge has no nonce");
  const std::optional<std::string_view> qop = challenge.picked_qop();
  const std::optional<std::string_view> algorithm =
      challenge.algorithm ? std::optional<std::string_view>(*challenge.algorithm) : std::nullopt;
  const std::string digest = response(user, password, *challenge.realm, *challenge.nonce, method, digest_uri,
                                      cnonce, nc, qop, algorithm, body);

  // The digest is over the values themselves; the header carries them escaped.
  std::string out = fmt::format(R"(Digest username={}, realm={}, nonce={}, uri={}, response="{}")", quoted(user),
                                quoted(*challenge.realm), quoted(*challenge.nonce), quoted(digest_uri), digest);
  if (algorithm) out += fmt::format(", algorithm={}", *algorithm);
  if (qop) out += fmt::format(", qop={}, nc={}, cnonce={}", *qop, nc_hex(nc), quoted(cnonce));
  if (challenge.opaque) out += fmt::format(", opaque={}", quoted(*challenge.opaque));
  return out;
}

std::optional<DigestChallenge> pick_challenge(std::span<const std::string_view> values) {
  for (std::string_view value : values) {
    // A Basic (or any other) challenge cannot be answered with a digest.
    if (!text::iequals_ascii(scheme_of(value), "digest")) continue;
    std::optional<DigestChallenge> c = read_challenge(value);
    if (!c) continue;
    if (!c->algorithm || text::iequals_ascii(*c->algorithm, "md5") ||
        text::iequals_ascii(*c->algorithm, "md5-sess"))
      return std::move(*c);
  }
  return std::nullopt;
}

}  // namespace zp::sip::digest
