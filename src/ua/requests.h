// Handling of every SIP request that reaches the user agent: one short task
// per request.
#pragma once

#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string_view>

namespace zp::ua {

asio::awaitable<void> handle_request_task(SipMessage request, Endpoint source, std::shared_ptr<Core> core);

// The message exists and its first Call-ID is exactly `call_id`.
bool has_call_id(const SipMessage* message, std::string_view call_id);

}  // namespace zp::ua
