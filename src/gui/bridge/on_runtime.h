// Runs an operation of the user agent on the runtime and awaits it from the
// command loop, which runs on a context of its own (the thread
// "sip-worker"). Shared inside the bridge only.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>

namespace zp::gui::bridge::detail {

// co_spawn needs a result it can default-construct.
template <class T>
asio::awaitable<std::optional<T>> optional_result(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

template <class T>
asio::awaitable<T> on_runtime(asio::any_io_executor runtime, asio::awaitable<T> op) {
  auto result = co_await asio::co_spawn(runtime, optional_result(std::move(op)), asio::use_awaitable);
  co_return std::move(*result);
}

inline asio::awaitable<void> on_runtime(asio::any_io_executor runtime, asio::awaitable<void> op) {
  co_await asio::co_spawn(runtime, std::move(op), asio::use_awaitable);
}

}  // namespace zp::gui::bridge::detail
