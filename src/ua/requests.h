// Handling of every SIP request that reaches the user agent: one short task
// per request.
#pragma once

#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string_view>

namespace zp::ua {

asio::awaitable<void> handle_request_task(SipMessage request, Endpoint source, std::shared_ptr<Core> core);

// What does not parse but reads as a request of a method we do not know:
// 501, so that the sender stops resending it. Anything else is dropped.
asio::awaitable<void> answer_unknown_method(std::shared_ptr<Core> core, std::string bytes, Endpoint source);

// The message exists and its first Call-ID is exactly `call_id`.
bool has_call_id(const SipMessage* message, std::string_view call_id);

}  // namespace zp::ua
