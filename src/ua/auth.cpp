/*
 * Decides whether a 401 or 407 may be answered and, if so, builds the matching credentials header.
 * One DigestAnswer must serve one request through its repeats, because its count of answers given
 * drives the decision. The sender removes the old credentials with strip_auth_headers before it
 * adds the new ones.
 */
#include "ua/auth.h"

#include "sip/digest.h"
#include "ua/request.h"

#include <fmt/format.h>

namespace zp::ua {

namespace {

constexpr int kMaxAnswers = 2;

Error status_error(const sip::message::SipMessage& response) {
  const auto* status = response.start.response();
  return Error(fmt::format("{} {}", status->code, status->reason));
}

}  // namespace

// Keeps a reference to the configuration, which must outlive this object.
DigestAnswer::DigestAnswer(const UaConfig& config) : config_(config), cnonce_(sip::message::rand_tag(16)) {}

std::expected<DigestAnswer::Credentials, DigestAnswer::Failure> DigestAnswer::answer(
    const sip::message::SipMessage& challenge, std::string_view method, std::string_view request_uri,
    std::string_view body) {
  const std::uint16_t code = challenge.start.response()->code;
  const bool www = code == 401;
  if (answered_ >= kMaxAnswers) return std::unexpected(Failure{Refusal::Exhausted, status_error(challenge)});
  // The first challenge skips this test. After one answer, a plain 401 is Rejected and a stale one
  // goes on to be answered; a third challenge is Exhausted above, stale or not.
  if (answered_ > 0 && !stale(challenge, www ? "www-authenticate" : "proxy-authenticate"))
    return std::unexpected(Failure{Refusal::Rejected, status_error(challenge)});
  auto read = read_challenge(challenge, code);
  if (!read) return std::unexpected(Failure{Refusal::BadChallenge, std::move(read.error())});
  const std::string& user =
      config_.auth_username && !config_.auth_username->empty() ? *config_.auth_username : config_.username;
  auto value = sip::digest::authorization_header(*read, user, config_.password, method, request_uri, cnonce_, 1, body);
  if (!value) return std::unexpected(Failure{Refusal::CannotAnswer, std::move(value.error())});
  ++answered_;
  return Credentials{www ? "authorization" : "proxy-authorization", std::move(*value)};
}

void strip_auth_headers(sip::message::SipMessage& request) {
  std::erase_if(request.headers, [](const sip::message::Header& h) {
    return h.name == "authorization" || h.name == "proxy-authorization";
  });
}

}  // namespace zp::ua
