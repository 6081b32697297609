// HTTP digest authentication (RFC 2617) for answering 401 and 407 challenges:
// reading the challenge, computing the response, writing the credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zp::sip::digest {

// One WWW-Authenticate or Proxy-Authenticate challenge; each field is the
// parameter's value without its enclosing quotes.
struct DigestChallenge {
  std::optional<std::string> realm;
  std::optional<std::string> nonce;
  std::optional<std::string> opaque;
  std::optional<std::string> algorithm;
  std::optional<std::string> qop;  // the raw list, e.g. "auth,auth-int"

  // Fails with "malformed challenge: {value}" only when the value has no
  // scheme word ended by white space or a comma; no parameter is required.
  [[nodiscard]] static Result<DigestChallenge> parse(std::string_view value);

  // "auth" if offered, else "auth-int" if offered, else nothing.
  std::optional<std::string_view> picked_qop() const;

  friend bool operator==(const DigestChallenge&, const DigestChallenge&) = default;
};

// The response digest as 32 lower-case hex digits. An algorithm other than
// MD5-sess (case-insensitive) is computed as MD5.
std::string response(std::string_view user, std::string_view password, std::string_view realm,
                     std::string_view nonce, std::string_view method, std::string_view digest_uri,
                     std::string_view cnonce, std::uint32_t nc, std::optional<std::string_view> qop,
                     std::optional<std::string_view> algorithm, std::string_view body);

// The credentials value for an Authorization or Proxy-Authorization header,
// beginning with "Digest ".
[[nodiscard]] Result<std::string> authorization_header(const DigestChallenge& challenge,
                                                       std::string_view user, std::string_view password,
                                                       std::string_view method, std::string_view digest_uri,
                                                       std::string_view cnonce, std::uint32_t nc,
                                                       std::string_view body);

// Of the challenge values of one response, the first Digest challenge (the
// scheme in any case) that parses and that we can answer: algorithm absent,
// MD5 or MD5-sess. Servers after RFC 8760 offer SHA-256 first, and an MD5
// answer to that challenge can never succeed.
std::optional<DigestChallenge> pick_challenge(std::span<const std::string_view> values);

}  // namespace zp::sip::digest
