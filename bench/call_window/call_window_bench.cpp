// The whole program's CPU per second during a connected call with its window
// visible, beside two desktop softphones in a call to the same baresip, all
// at the same time and sampled over the same seconds:
// - ours: the program itself (zemtalPhone) as it is set up out of the box
//   (echo cancellation and noise suppression on), registered through
//   kamailio with its password in gnome-keyring, dialling bob by typing into
//   its window; once with Opus, and once more (an instance of its own) with
//   G.711 PCMU only, to set beside twinkle, and once more with G.711 and
//   neither echo cancellation nor noise suppression, as twinkle runs;
// - linphone-desktop (Debian 12, 4.4) with a fresh HOME and D-Bus session,
//   started with --call;
// - twinkle (Debian 12, 1.10) likewise, placing its call from a second
//   invocation once registered; it has no Opus, so its call is G.711 PCMU.
// Every phone's microphone is the sine tone of a private PulseAudio server
// and its speaker that server's null sink; the windows are on a private
// Xvfb. bob is baresip (Opus or PCMU, answering at once). After the calls
// are connected and have run for a few seconds, each process's CPU time
// (all its threads) is sampled every second for ZP_BENCH_CALL_S seconds
// (default 30). The sound server's and the X server's own work is not in
// any of the figures.
#include "support/bench_baresip.h"
#include "support/env_count.h"
#include "support/kamailio.h"
#include "support/keyring.h"
#include "support/ports.h"
#include "support/process_cpu.h"
#include "support/pulseaudio.h"
#include "support/series.h"
#include "support/stats.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "xvfb.h"

#include "gui_app/program_home_fixture.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace zp::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double call_seconds() { return env_count("ZP_BENCH_CALL_S", 30); }

std::string run_out(const std::vector<std::string>& argv) { return test::run_command(argv).out; }

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One phone taking part, and what is known of it.
struct Phone {
  std::string label;
  std::string user;   // at kamailio: how bob lists its call
  std::string codec;  // the codec its call should have
  std::filesystem::path log;
  test::ChildProcess process;
  std::optional<pid_t> pid;  // the phone's own process (under dbus-run-session for the anchors)
  std::string failure;
};

struct Stage {
  test::Xvfb xvfb;
  test::Kamailio kamailio;
  test::Keyring keyring;
  std::optional<test::PulseAudioServer> pulse;
  BenchBaresip bob;
  test::TempDir dir;
};

std::vector<std::string> base_env(const Stage& s, const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / ".local/share").string(),
          "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_CACHE_HOME=" + (home / ".cache").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string(),
          "DISPLAY=" + s.xvfb.display()};
}

// ---- ours

// The program as user `user` with its store and keychain entry ready; it
// registers at start, and dials bob as a person does.
void start_ours(Stage& s, Phone& phone, const std::string& user, media::codec::CodecId codec, bool dsp = true) {
  const auto home = s.dir.path() / phone.label;
  auto settings = gui::app::test::kamailio_account(s.kamailio.port(), user, "Bench");
  settings.codecs = {codec};
  settings.echo_cancel = settings.noise_suppress = dsp;
  if (auto r = gui::app::test::prepare_program_home(home, settings, {}, "secret"); !r) {
    phone.failure = r.error().to_string();
    return;
  }
  auto env = base_env(s, home);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + s.keyring.bus_address());
  const auto before = run_out({"env", "DISPLAY=" + s.xvfb.display(), "xdotool", "search", "--class", "zemtalPhone"});
  phone.log = home / "program.log";
  if (auto r = phone.process.start({ZP_PROGRAM}, phone.log, env); !r) {
    phone.failure = r.error().to_string();
    return;
  }
  phone.pid = phone.process.pid();
  if (!s.kamailio.wait_bindings(user, 1, 15s)) {
    phone.failure = "did not register";
    return;
  }
  // Its window: the one that was not there before.
  std::string window;
  test::wait_until(
      [&] {
        std::istringstream now(run_out({"env", "DISPLAY=" + s.xvfb.display(), "xdotool", "search", "--onlyvisible",
                                        "--class", "zemtalPhone"}));
        for (std::string id; std::getline(now, id);)
          if (!id.empty() && before.find(id) == std::string::npos) window = id;
        return !window.empty();
      },
      10s, 100ms);
  if (window.empty()) {
    phone.failure = "no window";
    return;
  }
  // The dial field has the keyboard.
  std::this_thread::sleep_for(300ms);
  run_out({"env", "DISPLAY=" + s.xvfb.display(), "xdotool", "type", "--window", window, "--delay", "20", "bob"});
  run_out({"env", "DISPLAY=" + s.xvfb.display(), "xdotool", "key", "--window", window, "Return"});
}

// ---- the anchors

void start_linphone(Stage& s, Phone& phone) {
  const auto home = s.dir.path() / phone.label;
  const std::string proxy = fmt::format("<sip:127.0.0.1:{};transport=udp>", s.kamailio.port());
  write_file(home / ".config/linphone/linphonerc",
             fmt::format("[sip]\nsip_port=-1\nsip_tcp_port=-1\ndefault_proxy=0\nuse_ipv6=0\nprefer_ipv6=0\n\n"
                         "[rtp]\nprefer_ipv6=0\n\n"
                         "[proxy_0]\nreg_proxy={0}\nreg_route={0}\nreg_identity=\"Dave\" <sip:dave@test.local>\n"
                         "reg_expires=3600\nreg_sendregister=1\npublish=0\ndial_escape_plus=0\n\n"
                         "[auth_info_0]\nusername=dave\npasswd=secret\nrealm=test.local\ndomain=test.local\n",
                         proxy));
  std::filesystem::create_directories(home / ".local/share/linphone");
  phone.log = home / "linphone.log";
  if (auto r = phone.process.start({"dbus-run-session", "--", "linphone", "--call", "sip:bob@test.local"}, phone.log,
                                   base_env(s, home));
      !r) {
    phone.failure = r.error().to_string();
    return;
  }
  test::wait_until([&] { return (phone.pid = child_of(phone.process.pid(), "linphone")).has_value(); }, 10s, 50ms);
  if (!phone.pid) phone.failure = "linphone did not start";
}

void start_twinkle(Stage& s, Phone& phone) {
  const auto home = s.dir.path() / phone.label;
  // The proxy and registrar as host and port, without a scheme.
  const std::string proxy = fmt::format("127.0.0.1:{}", s.kamailio.port());
  write_file(home / ".twinkle/erin.cfg",
             fmt::format("user_name=erin\nuser_domain=test.local\nuser_display=Erin\nauth_realm=test.local\n"
                         "auth_name=erin\nauth_pass=secret\noutbound_proxy={0}\nall_requests_to_proxy=yes\n"
                         "registrar={0}\nregister_at_startup=yes\nregistration_time=3600\ncodecs=g711u\n",
                         proxy));
  // Its SIP port is 5060 unless told otherwise: a free one.
  write_file(home / ".twinkle/twinkle.sys",
             fmt::format("dev_ringtone=alsa:default\ndev_speaker=alsa:default\ndev_mic=alsa:default\n"
                         "sip_port={}\nrtp_port={}\nstart_user_profile=erin\nstart_hidden=no\n"
                         "gui_use_systray=no\n",
                         test::free_port(), test::free_port_block(4)));
  phone.log = home / "twinkle.log";
  const auto env = base_env(s, home);
  if (auto r = phone.process.start({"dbus-run-session", "--", "twinkle", "-f", "erin", "--force"}, phone.log, env); !r) {
    phone.failure = r.error().to_string();
    return;
  }
  test::wait_until([&] { return (phone.pid = child_of(phone.process.pid(), "twinkle")).has_value(); }, 10s, 50ms);
  if (!phone.pid) {
    phone.failure = "twinkle did not start";
    return;
  }
  if (!s.kamailio.wait_bindings("erin", 1, 15s)) {
    phone.failure = "twinkle did not register";
    return;
  }
  // The running twinkle takes the call from a second invocation.
  std::vector<std::string> call{"env"};
  call.insert(call.end(), env.begin(), env.end());
  call.insert(call.end(), {"twinkle", "--call", "sip:bob@test.local", "--immediate"});
  test::run_command(call);
}

// ---- sampling

struct Sampled {
  double seconds = 0;
  std::map<std::string, double> mean_ms_per_s;
  std::map<std::string, std::vector<double>> per_second;
  std::map<std::string, std::string> threads;  // where it went: "name ms/s, ..."
};

Sampled sample(const std::map<std::string, pid_t>& pids, double seconds) {
  Sampled out;
  std::map<std::string, double> first, last;
  std::map<std::string, std::map<pid_t, ThreadCpu>> threads_before;
  for (const auto& [who, pid] : pids) {
    first[who] = last[who] = process_cpu_s(pid).value_or(0);
    threads_before[who] = thread_cpu(pid);
  }
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (auto next = t0; next < end;) {
    next = std::min(next + 1s, end);
    std::this_thread::sleep_until(next);
    for (const auto& [who, pid] : pids) {
      const double now = process_cpu_s(pid).value_or(last[who]);
      out.per_second[who].push_back((now - last[who]) * 1000);
      last[who] = now;
    }
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& [who, pid] : pids) {
    out.mean_ms_per_s[who] = (last[who] - first[who]) * 1000 / out.seconds;
    std::string where;
    for (const auto& [name, cpu_s] : thread_cpu_delta(threads_before[who], thread_cpu(pid))) {
      if (cpu_s * 1000 / out.seconds < 1) continue;
      where += fmt::format("{}{} {:.0f}", where.empty() ? "" : ", ", name, cpu_s * 1000 / out.seconds);
    }
    out.threads[who] = where;
  }
  return out;
}

struct Results {
  std::string failure;
  Sampled sampled;
  std::map<std::string, std::string> codec;
  std::map<std::string, std::string> failures;  // phones that could not take part, and why
};

Results failed(std::string why) {
  Results r;
  r.failure = std::move(why);
  return r;
}

std::size_t established_calls(BenchBaresip& bob) {
  std::size_t n = 0;
  for (const auto& e : bob.control().events()) n += e.type == "CALL_ESTABLISHED";
  return n;
}

Results measure() {
  Results out;
  Stage s;
  if (auto r = s.xvfb.start(); !r) return failed("Xvfb: " + r.error().to_string());
  if (auto r = s.keyring.start(); !r) return failed("gnome-keyring: " + r.error().to_string());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", s.keyring.bus_address().c_str(), 1);  // for storing our passwords
  if (auto r = s.kamailio.start(); !r) return failed("kamailio: " + r.error().to_string());
  s.pulse.emplace();  // points this process, and what it starts, at itself
  if (!s.pulse->running()) return failed("PulseAudio: " + s.pulse->failure());
  BaresipSetup bob;
  bob.kamailio_port = s.kamailio.port();
  bob.codecs = {"opus/48000/2", "PCMU/8000/1"};
  bob.player = bob.source = "alsa,pulse";
  bob.config_lines = {"call_max_calls 8"};
  if (auto r = s.bob.start(bob); !r) return failed("baresip: " + r.error().to_string());

  std::vector<std::unique_ptr<Phone>> phones;
  auto add = [&](std::string label, std::string user, std::string codec) -> Phone& {
    phones.push_back(std::make_unique<Phone>());
    Phone& p = *phones.back();
    p.label = std::move(label);
    p.user = std::move(user);
    p.codec = std::move(codec);
    return p;
  };
  start_ours(s, add("zemtalPhone", "alice", "Opus"), "alice", media::codec::CodecId::Opus);
  start_ours(s, add("zemtalPhone (G.711)", "carol", "PCMU"), "carol", media::codec::CodecId::Pcmu);
  start_ours(s, add("zemtalPhone (G.711, no EC/NS)", "frank", "PCMU"), "frank", media::codec::CodecId::Pcmu, false);
  start_linphone(s, add("linphone-desktop", "dave", "Opus"));
  start_twinkle(s, add("twinkle", "erin", "PCMU"));

  std::size_t expected = 0;
  for (const auto& p : phones) expected += p->failure.empty();
  const std::size_t started = expected;
  test::wait_until([&] { return established_calls(s.bob) >= expected; }, 30s, 200ms);
  const std::size_t calls = established_calls(s.bob);
  std::fprintf(stderr, "calls established at bob: %zu of %zu\n", calls, expected);
  std::this_thread::sleep_for(5s);  // past the start of every call
  const auto listed = s.bob.control().command("listcalls");
  const std::string calls_listed = listed ? listed->data : std::string();
  std::fprintf(stderr, "bob's calls:\n%s\n", calls_listed.c_str());
  for (auto& p : phones) {
    if (p->failure.empty() && calls_listed.find("sip:" + p->user + "@") != std::string::npos) continue;
    if (p->failure.empty()) p->failure = "no call connected with bob";
    std::ifstream in(p->log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::fprintf(stderr, "--- %s: the end of its output\n%s\n", p->label.c_str(),
                 text.substr(text.size() - std::min<std::size_t>(text.size(), 4000)).c_str());
    std::istringstream kam(s.kamailio.log());
    for (std::string line; std::getline(kam, line);)
      if (line.find("INVITE") != std::string::npos) std::fprintf(stderr, "kamailio: %s\n", line.c_str());
  }
  if (std::getenv("ZP_BENCH_VERBOSE")) std::fprintf(stderr, "--- bob\n%s\n", s.bob.output().c_str());

  std::map<std::string, pid_t> pids;
  for (const auto& p : phones) {
    if (!p->failure.empty()) {
      out.failures[p->label] = p->failure;
      continue;
    }
    pids[p->label] = *p->pid;
    out.codec[p->label] = p->codec;
  }
  pids["baresip (bob, all calls)"] = s.bob.pid();
  if (calls < started) out.failure = fmt::format("only {} of {} calls were connected", calls, started);
  out.sampled = sample(pids, call_seconds());
  for (auto& p : phones) p->process.stop();
  return out;
}

const Results& results() {
  static const Results r = [] {
    Results m = measure();
    std::vector<std::vector<std::string>> rows{{"phone (window visible)", "codec", "CPU ms/s", "median", "p95"}};
    for (const auto& [who, per_second] : m.sampled.per_second) {
      const auto s = summarize(per_second);
      rows.push_back({who, m.codec.count(who) ? m.codec.at(who) : "-",
                      fmt::format("{:.1f}", m.sampled.mean_ms_per_s.at(who)), fmt::format("{:.1f}", s.median),
                      fmt::format("{:.1f}", s.p95)});
    }
    std::printf("\nCPU during one call each, %.0f s, all at once\n%s\n", m.sampled.seconds, table_text(rows).c_str());
    std::printf("threads (ms/s):\n");
    for (const auto& [who, where] : m.sampled.threads) std::printf("  %s: %s\n", who.c_str(), where.c_str());
    for (const auto& [who, why] : m.failures) std::printf("not measured: %s: %s\n", who.c_str(), why.c_str());
    if (!m.failure.empty()) std::printf("note: %s\n", m.failure.c_str());
    std::fflush(stdout);
    return m;
  }();
  return r;
}

const bool registered = [] {
  for (const char* who : {"zemtalPhone", "zemtalPhone (G.711)", "zemtalPhone (G.711, no EC/NS)", "linphone-desktop", "twinkle"}) {
    register_figures(
        std::string("call_cpu/") + who,
        [who]() -> std::map<std::string, double> {
          const auto& r = results();
          const auto it = r.sampled.mean_ms_per_s.find(who);
          if (it == r.sampled.mean_ms_per_s.end()) return {};
          const auto s = summarize(r.sampled.per_second.at(who));
          return {{"cpu_ms_per_s", it->second}, {"median_ms_per_s", s.median}, {"p95_ms_per_s", s.p95}};
        },
        [] { return results().sampled.seconds; });
  }
  return true;
}();

}  // namespace
}  // namespace zp::bench
