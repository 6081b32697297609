// Starting the user agent again while one runs, as applying an account
// again or switching between accounts does: the old user agent's socket
// must be gone before the new one binds the same local port.
#include "bridge/worker_fixture.h"
#include "support/fake_audio_devices.h"
#include "support/ports.h"
#include "support/scripted_udp_peer.h"
#include "support/wait_until.h"
#include "ua/sip_script.h"

#include <gtest/gtest.h>

namespace zp::gui::bridge {
namespace {

using namespace std::chrono_literals;
using test::reg_state;
using test::WorkerFixture;
using zp::test::ScriptedUdpPeer;
using Method = sip::message::Method;
using SipMessage = sip::message::SipMessage;

// A registrar that grants every REGISTER.
class Registrar {
 public:
  Registrar() {
    peer_.set_handler([](ScriptedUdpPeer& p, const zp::test::UdpDatagram& d) {
      const SipMessage m = ua::test::parse_sip(d.bytes);
      if (!ua::test::is_request(m, Method::Register)) return;
      p.reply(ua::test::peer_response(m, 200, "OK",
                                      {{"contact", std::string(m.header("contact").value_or("")) + ";expires=60"}}));
    });
  }
  std::uint16_t port() const { return peer_.port(); }

 private:
  ScriptedUdpPeer peer_;
};

bool is_devices(const GuiEvent& e) { return e.get<GuiEvent::Devices>() != nullptr; }

TEST(WorkerRestart, StartsAgainAtOnceOnTheSameLocalPort) {
  Registrar registrar;
  WorkerOptions options;
  options.devices = std::make_shared<zp::test::FakeDeviceLayer>();
  WorkerFixture worker(options);
  UaConfig config;
  config.server = "127.0.0.1:" + std::to_string(registrar.port());
  config.username = "alice";
  config.password = "secret";
  config.domain = "test.local";
  config.no_audio = true;
  config.local_port = zp::test::free_port();
  // The stop before a start runs into the new bind only now and then.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::size_t from = worker.events().size();
    worker.send(UaCommand{UaCommand::Start{config}});
    worker.send(UaCommand{UaCommand::Start{config}});
    // Taken once both starts are complete.
    worker.send(UaCommand{UaCommand::ListDevices{}});
    ASSERT_TRUE(worker.wait_event(is_devices, 10s, from));
    const auto events = worker.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      const auto state = reg_state(events[i]);
      const auto* failed = state ? state->get<ua::RegState::Failed>() : nullptr;
      EXPECT_FALSE(failed && failed->text.starts_with("failed to bind SIP socket")) << test::describe(events, from);
    }
    // The second one registers.
    EXPECT_TRUE(zp::test::wait_until(
        [&] {
          const auto now = worker.events();
          for (auto e = now.rbegin(); e != now.rend(); ++e)
            if (const auto state = reg_state(*e)) return state->get<ua::RegState::Registered>() != nullptr;
          return false;
        },
        5s))
        << test::describe(worker.events(), from);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace zp::gui::bridge
