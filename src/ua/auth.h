// Answering digest challenges: one policy for every request of ours. The
// first 401 or 407 of a request is answered; a further one only when it
// says the nonce went stale (the password was right), and never more than
// twice in all.
#pragma once

#include "sip/message.h"
#include "ua/config.h"
#include "util/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zp::ua {

class DigestAnswer {
 public:
  explicit DigestAnswer(const UaConfig& config);

  enum class Refusal {
    Rejected,      // answered once and not stale: the credentials are wrong
    Exhausted,     // answered twice already
    BadChallenge,  // no challenge header we can read
    CannotAnswer,  // a challenge without realm or nonce
  };
  struct Failure {
    Refusal refusal;
    Error error;
  };
  struct Credentials {
    std::string header;  // "authorization" or "proxy-authorization"
    std::string value;
  };

  // The credentials that answer a 401 or 407 to `method request_uri` with
  // `body`, or why the request must not be sent again.
  [[nodiscard]] std::expected<Credentials, Failure> answer(const sip::message::SipMessage& challenge,
                                                           std::string_view method, std::string_view request_uri,
                                                           std::string_view body);

 private:
  const UaConfig& config_;
  std::string cnonce_;
  int answered_ = 0;
};

// Takes every credentials header out of a request before it is sent anew.
void strip_auth_headers(sip::message::SipMessage& request);

}  // namespace zp::ua
