// Keeping the account registered: one REGISTER exchange (send_register),
// the refresh with keep-alives, the re-registration after a TCP reconnect.
// Ua::register_account and Ua::unregister are declared in core.h.
#pragma once

#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zp::ua {

// One REGISTER exchange asking for `expires` seconds (0 removes the
// registration); returns the lifetime granted.
[[nodiscard]] asio::awaitable<Result<std::uint32_t>> send_register(std::shared_ptr<Core> core, std::uint32_t expires);

// Reports the outcome of a REGISTER: Registered with the lifetime granted,
// or Failed with the error, logged as "[ERR] {failure_log}: {error}" when
// a text is given; nothing when the user agent was stopped meanwhile.
void report_registration(const Core& core, const Result<std::uint32_t>& granted,
                         std::optional<std::string_view> failure_log);

asio::awaitable<void> registration_refresh_task(std::shared_ptr<Core> core, std::uint32_t granted_s);
asio::awaitable<void> reregister_after_reconnect_task(std::shared_ptr<Core> core);

// Seconds from a successful registration to its refresh: 8/10 of the
// lifetime but at least 20 s, except where 20 s would not come before the
// lifetime ends.
std::uint32_t refresh_delay_s(std::uint32_t granted_s);

}  // namespace zp::ua
