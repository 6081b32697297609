// A real change of the local address: the test program runs itself again in
// a network namespace of its own (unshare -n, loopback only), where the route
// to the server is switched to leave from 127.0.0.2 while a call is up. The
// user agent's own watch has to notice it, register the new Contact and move
// the call by re-INVITE.
#include "support/command.h"
#include "support/scripted_udp_peer.h"
#include "ua/call_events.h"
#include "ua/sip_script.h"
#include "ua/ua_runner_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::is_request;
using test::log_line;
using test::parse_sip;
using testing::HasSubstr;
using zp::test::run_command;

constexpr const char* kInnerEnv = "ZP_NETWORK_NAMESPACE_INNER";

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv).exit_code == 0;
}

asio::awaitable<void> dial_task(Ua ua, std::string target) { (void)co_await ua.dial(std::move(target)); }

TEST(NetworkNamespace, LocalAddressChangeIsFollowed) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  ::setenv(kInnerEnv, "1", 1);
  const auto result = run_command({"unshare", "-n", self.string(),
                                   "--gtest_filter=NetworkNamespace.DISABLED_InsideTheNamespace",
                                   "--gtest_also_run_disabled_tests"});
  ::unsetenv(kInnerEnv);
  if (result.out.find("[ RUN      ]") == std::string::npos)
    GTEST_SKIP() << "cannot make a network namespace here (unshare -n): " << result.out;
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("[  PASSED  ] 1 test"));
}

// Runs only inside the namespace the test above makes.
TEST(NetworkNamespace, DISABLED_InsideTheNamespace) {
  if (!std::getenv(kInnerEnv)) GTEST_SKIP() << "run by LocalAddressChangeIsFollowed";
  ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
  zp::test::ScriptedUdpPeer server;
  zp::test::ScriptedUdpPeer rtp;
  test::accept_everything(server, rtp.port());
  test::UaRunner ua;
  ASSERT_TRUE(ua.start(test::loopback_config(server.port()), StartOptions{0.1}));  // a check every 0.5 s
  ASSERT_TRUE(ua.register_account().get<RegState::Registered>());
  util::Task dialing = ua.spawn(dial_task(ua.ua(), "bob"));
  ASSERT_TRUE(ua.wait_event(test::is_connected, 2s));
  EXPECT_EQ(ua.core()->local_ip(), asio::ip::make_address("127.0.0.1"));
  const auto from = ua.events().size();
  const auto seen = server.received_count();

  // The route to the server now leaves from 127.0.0.2.
  ASSERT_TRUE(ip({"addr", "add", "127.0.0.2/8", "dev", "lo"}));
  ASSERT_TRUE(ip({"route", "replace", "local", "127.0.0.1", "dev", "lo", "scope", "host", "src", "127.0.0.2", "table",
                  "local"}));

  ASSERT_TRUE(ua.wait_event(log_line("[NET] local address changed 127.0.0.1 -> 127.0.0.2"), 3s, from))
      << test::describe(ua.events());
  EXPECT_TRUE(ua.wait_event(log_line("[NET] call moved to the new address"), 3s, from)) << test::describe(ua.events());
  EXPECT_TRUE(ua.wait_event(test::is_registered, 1s, from));
  std::optional<SipMessage> reg, reinvite;
  const auto got = server.received();
  for (std::size_t i = seen; i < got.size(); ++i) {
    SipMessage m = parse_sip(got[i].bytes);
    if (!reg && is_request(m, Method::Register)) reg = m;
    if (!reinvite && is_request(m, Method::Invite)) reinvite = m;
  }
  ASSERT_TRUE(reg);
  EXPECT_THAT(std::string(reg->header("contact").value_or("")), HasSubstr("@127.0.0.2:"));
  ASSERT_TRUE(reinvite);
  EXPECT_THAT(reinvite->body, HasSubstr("c=IN IP4 127.0.0.2\r\n"));
  EXPECT_THAT(std::string(reinvite->header("contact").value_or("")), HasSubstr("@127.0.0.2:"));
  // Handled once.
  std::this_thread::sleep_for(700ms);
  std::size_t changes = 0;
  for (const auto& line : ua.log_lines()) changes += line.starts_with("[NET] local address changed");
  EXPECT_EQ(changes, 1u);
  dialing.abort();
  ua.run(dialing.join());
}

}  // namespace
}  // namespace zp::ua
