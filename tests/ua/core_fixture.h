// A Core made without start_ua, for tests of its own operations: a UDP
// socket on loopback and a server address that nothing listens on.
#pragma once

#include "ua/core.h"

#include <asio/io_context.hpp>

#include <memory>
#include <vector>

namespace zp::ua::test {

struct CoreFixture {
  explicit CoreFixture(UaConfig config = {}, bool tcp = false, double time_scale = 1.0);

  // The events emitted so far, without waiting.
  std::vector<UaEvent> drain();

  asio::io_context io;
  std::shared_ptr<Core> core;
  util::AsyncReceiver<UaEvent> events;
};

UaConfig config_for(std::string server = "127.0.0.1:5999", std::string user = "alice");

}  // namespace zp::ua::test
