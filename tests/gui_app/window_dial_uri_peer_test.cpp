// A SIP URI with parameters typed into the dial field calls its address:
// the parameters' characters stay, so the host and port are not run
// together with them into another address.
#include "gui_app/program_fixture.h"

#include "support/wait_until.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using test::ProgramFixture;
using zp::test::Baresip;
using zp::test::BaresipAnswer;

TEST(WindowDialUriPeerTest, ATypedUriWithParametersReachesItsAddress) {
  ProgramFixture p;
  auto started = p.start_peers();
  ASSERT_TRUE(started) << started.error().to_string();
  Baresip bob;
  auto options = p.phone("bob");
  options.answer = BaresipAnswer::Manual;
  auto phone = bob.start(options);
  ASSERT_TRUE(phone) << phone.error().to_string();
  auto s = p.alice();
  s.log_to_file = true;
  p.prepare(s, {}, "secret");
  ASSERT_TRUE(p.launch()) << p.program_output();
  ASSERT_TRUE(p.kamailio().wait_bindings("alice", 1, 10s)) << p.program_output();
  ASSERT_TRUE(p.wait_log_file("[REG] registered", 10s)) << p.log_file();
  // The window has drawn the registration (the header's dot in the success
  // colour): Enter dials from here on.
  ASSERT_TRUE(zp::test::wait_until([&] { return p.pixel(16, 17) == "#22a559"; }, 10s, 100ms)) << p.pixel(16, 17);

  // The dial field has the keyboard. The server's own address with its
  // port, then a parameter.
  p.type(fmt::format("sip:bob@127.0.0.1:{};transport=udp", p.kamailio().port()));
  p.key("Return");
  EXPECT_TRUE(bob.wait_event("CALL_INCOMING", 10s)) << p.log_file();
  p.key("Escape");
  p.close_window();
  EXPECT_EQ(p.wait_exit(10s), 0) << p.program_output();
}

}  // namespace
}  // namespace zp::gui::app
