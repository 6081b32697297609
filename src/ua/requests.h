// Handling of every SIP request that reaches the user agent: one short task
// per request.
#pragma once

#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string_view>

namespace zp::ua {

asio::awaitable<void> handle_request_task(SipMessage request, Endpoint source, std::shared_ptr<Core> core);

// What we cannot take as a request but reads like one: 505 for another SIP
// version, 400 for a request line without one, 501 for a method we do not
// know, so that the sender stops resending it. Anything else is dropped.
asio::awaitable<void> answer_unreadable_request(std::shared_ptr<Core> core, std::string bytes, Endpoint source);

// The message exists and its first Call-ID is exactly `call_id`.
bool has_call_id(const SipMessage* message, std::string_view call_id);

}  // namespace zp::ua
