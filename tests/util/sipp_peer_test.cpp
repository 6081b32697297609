// The Sipp fixture: a scenario file against the test kamailio, and SIPp's
// built-in client and server against each other.
#include "support/kamailio.h"
#include "support/peer_files.h"
#include "support/sipp.h"

#include <gtest/gtest.h>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

TEST(SippPeer, ScenarioFileAgainstKamailio) {
  Kamailio kamailio;
  ASSERT_TRUE(kamailio.start().has_value());
  for (const char* transport : {"u1", "t1"}) {
    SCOPED_TRACE(transport);
    const auto result = run_sipp({.scenario = peers_dir() / "sipp" / "register_challenged.xml",
                                  .target = kamailio.address(),
                                  .transport = transport,
                                  .timeout = 5s});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
  }
}

TEST(SippPeer, BuiltInClientAndServer) {
  Sipp server;
  auto started = server.start({.builtin = "uas", .timeout = 5s});
  ASSERT_TRUE(started) << started.error().to_string();
  const auto client = run_sipp({.builtin = "uac", .target = server.address(), .timeout = 5s});
  EXPECT_EQ(client.exit_code, 0) << client.output << client.errors;
  // The built-in server lingers 4 s after the BYE; its destructor ends it.
}

TEST(SippPeer, StoppedAfterItsTimeOut) {
  Sipp server;
  const auto started = server.start({.builtin = "uas", .timeout = 200ms});
  ASSERT_TRUE(started) << started.error().to_string();
  const auto result = server.wait();
  EXPECT_TRUE(result.timed_out) << result.output << result.errors;
  EXPECT_EQ(result.exit_code, -1);
}

}  // namespace
}  // namespace zp::test
