// Registration against one local kamailio, ours beside baresip's in the same
// run: starts alternate between the two (ours first on even rounds), after
// one discarded warm-up start of each.
// - both from the start of a new process (fork and exec) to the registered
//   state as the process reports it: ours, bench_phone (the program
//   without its window), to its "reg ok" line; baresip to its "200 OK"
//   registration line. Each line is stamped as it arrives through a FIFO.
// - both: from that start to the first REGISTER on the wire, and from that
//   REGISTER to the 200 OK that ends the exchange (REGISTER, 401, REGISTER
//   with credentials, 200), as dumpcap sees them on the loopback interface.
// ZP_BENCH_REG_STARTS sets the number of starts of each (default 20).
#include "support/bench_baresip.h"
#include "support/bench_phone.h"
#include "support/env_count.h"
#include "support/kamailio.h"
#include "support/packet_capture.h"
#include "support/ports.h"
#include "support/series.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>


namespace zp::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

struct Start {
  bool ours = false;
  Wall::time_point wall0;
  double registered_ms = 0;      // start -> registered
  std::uint16_t sip_port = 0;    // the client's port on the wire
};

using Results = SeriesResults;  // series by entry name

unsigned starts_wanted() { return env_count("ZP_BENCH_REG_STARTS", 20); }

std::optional<Start> start_ours(BenchPhone& phone, std::uint16_t kamailio_port) {
  PhoneSetup setup;
  setup.kamailio_port = kamailio_port;
  setup.no_audio = true;  // as baresip here: registration opens no device
  if (auto r = phone.launch(setup); !r) {
    std::fprintf(stderr, "our start failed: %s\n", r.error().to_string().c_str());
    return std::nullopt;
  }
  const auto reg = phone.wait_line("reg ok", 5s);
  if (!reg) {
    std::fprintf(stderr, "our registration failed:\n%s\n", phone.output().c_str());
    phone.stop();
    return std::nullopt;
  }
  Start s{true, phone.launched_wall(), ms_between(phone.launched_at(), *reg), phone.sip_port()};
  phone.stop();
  return s;
}

std::optional<Start> start_baresip(BenchBaresip& phone, std::uint16_t kamailio_port) {
  BaresipSetup setup;
  setup.user = "bob";
  setup.kamailio_port = kamailio_port;
  if (auto r = phone.launch(setup); !r) {
    std::fprintf(stderr, "baresip failed: %s\n", r.error().to_string().c_str());
    return std::nullopt;
  }
  const auto ok = phone.wait_line("200 OK", 5s);
  if (!ok) {
    std::fprintf(stderr, "baresip did not register:\n%s\n", phone.output().c_str());
    phone.stop();
    return std::nullopt;
  }
  Start s{false, phone.launched_wall(), ms_between(phone.launched_at(), *ok), phone.sip_port()};
  phone.stop();
  return s;
}

double epoch_s(Wall::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The wire times of one start: its first REGISTER, and the 200 OK to a
// REGISTER that follows it, both to or from the client's port.
struct Wire {
  double to_register_ms = 0;
  double register_to_ok_ms = 0;
};

std::optional<Wire> wire_of(const Start& s, const std::vector<std::vector<std::string>>& rows) {
  const std::string port = std::to_string(s.sip_port);
  const double t0 = epoch_s(s.wall0);
  std::optional<double> request;
  for (const auto& r : rows) {
    // frame.time_epoch, udp.srcport, udp.dstport, sip.Method, sip.Status-Code, sip.CSeq.method
    const double t = std::strtod(r[0].c_str(), nullptr);
    if (t < t0) continue;
    if (!request && r[1] == port && r[3] == "REGISTER") request = t;
    if (request && r[2] == port && r[4] == "200" && r[5] == "REGISTER")
      return Wire{(*request - t0) * 1000, (t - *request) * 1000};
  }
  return std::nullopt;
}

Results measure() {
  Results out;
  test::Kamailio kamailio;
  if (auto r = kamailio.start(); !r) {
    out.failure = "kamailio: " + r.error().to_string();
    return out;
  }
  PacketCapture capture;
  if (auto r = capture.start("udp port " + std::to_string(kamailio.port())); !r) {
    out.failure = r.error().to_string();
    return out;
  }
  BenchPhone ours;
  BenchBaresip phone;
  const unsigned n = starts_wanted();
  std::vector<Start> starts;
  // One warm-up start of each (libraries into the page cache, the support
  // library's sentinel process forked), not counted.
  (void)start_ours(ours, kamailio.port());
  (void)start_baresip(phone, kamailio.port());
  for (unsigned i = 0; i < n; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool ours_first = i % 2 == 0;
      auto s = ours_first == (k == 0) ? start_ours(ours, kamailio.port()) : start_baresip(phone, kamailio.port());
      if (s) starts.push_back(*s);
      std::this_thread::sleep_for(200ms);
    }
  }
  capture.stop();
  {
    const auto text = phone.output();
    const auto at = text.find("200 OK");
    if (at != std::string::npos) {
      const auto begin = text.rfind('\n', at);
      const auto line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                    text.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
      std::fprintf(stderr, "baresip's registered line: %s\n", line.c_str());
    }
  }
  auto rows = capture.read({"frame.time_epoch", "udp.srcport", "udp.dstport", "sip.Method", "sip.Status-Code",
                            "sip.CSeq.method"});
  if (!rows) {
    out.failure = rows.error().to_string();
    return out;
  }
  for (const auto& s : starts) {
    const std::string who = s.ours ? "zemtalPhone" : "baresip";
    out.series[who + "/start_to_registered"].push_back(s.registered_ms);
    if (auto w = wire_of(s, *rows)) {
      out.series[who + "/start_to_first_REGISTER_on_wire"].push_back(w->to_register_ms);
      out.series[who + "/first_REGISTER_to_200_on_wire"].push_back(w->register_to_ok_ms);
    }
  }

  std::fprintf(stderr, "\nRegistration at a local kamailio, %u starts of each, alternating:\n%s\n", n,
               out.table().c_str());
  return out;
}

const bool registered = [] {
  std::vector<std::string> names;
  for (const char* who : {"zemtalPhone", "baresip"}) {
    for (const char* what : {"start_to_registered", "start_to_first_REGISTER_on_wire", "first_REGISTER_to_200_on_wire"})
      names.push_back(std::string(who) + "/" + what);
  }
  register_series_of("registration", names, measure);
  return true;
}();

}  // namespace
}  // namespace zp::bench
