// The whole program beside linphone-desktop and twinkle, in one run, on a
// private Xvfb with Mesa's software renderer, with the bare window of
// bench/window/floor as the floor:
// - map: from the start to the first top-level window mapped;
//   ZP_BENCH_ROUNDS rounds (default 5), the programs taking turns, each
//   start with a fresh home folder.
// - memory: VmRSS and RssAnon 10 s after the start; idle: CPU time,
//   voluntary context switches (all threads, so each is a wake-up) and what
//   is drawn (damage to any window) over the next ZP_BENCH_IDLE_S seconds
//   (default 60) with no input, while registered at kamailio.
//
// Each phone has a home folder and a D-Bus session bus of its own (ours:
// the keyring's bus, where its password is), and PulseAudio with null
// devices. linphone-desktop registers only when the machine has a default
// route: the benchmark runs in a network namespace of its own, with a veth
// pair inside it that carries the default route and leads nowhere, and
// kamailio on that namespace's loopback. That needs root.
#include "gui/settings/keychain.h"
#include "gui_app/program_home_fixture.h"
#include "platform/keychain.h"
#include "support/child_process.h"
#include "support/command.h"
#include "support/env_count.h"
#include "support/kamailio.h"
#include "support/keyring.h"
#include "support/process_cpu.h"
#include "support/pulseaudio.h"
#include "support/series.h"
#include "support/stats.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x11/x_window.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace zp::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace settings = gui::settings;
namespace fs = std::filesystem;

Result<void> write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) return fail("cannot write " + path.string());
  return {};
}

// This process and all it starts leave the machine's network for one of
// their own: loopback, and a veth pair whose one end holds the default route.
Result<void> private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return fail(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"ip", "link", "set", "lo", "up"},
           {"ip", "link", "add", "zpb0", "type", "veth", "peer", "name", "zpb1"},
           {"ip", "addr", "add", "10.213.0.2/24", "dev", "zpb0"},
           {"ip", "link", "set", "zpb0", "up"},
           {"ip", "link", "set", "zpb1", "up"},
           {"ip", "route", "add", "default", "dev", "zpb0"}}) {
    const auto r = test::run_command(argv);
    if (r.exit_code != 0) return fail(fmt::format("{}: {}", fmt::join(argv, " "), r.out));
  }
  return {};
}

// The peers every phone meets.
struct Peers {
  test::Xvfb xvfb;
  test::Keyring keyring;
  test::Kamailio kamailio;
  std::unique_ptr<test::PulseAudioServer> pulse;
};

// One started phone (or the floor): its home, its bus, its process.
struct Started {
  test::TempDir home;
  test::ChildProcess bus;
  test::ChildProcess process;
};

struct Contender {
  std::string key;   // of its series: "map_<key>"
  std::string name;
  std::string user;  // registers as this user; empty: the floor, which does not
  std::string program;
  // Writes its configuration into the fresh home; its command line.
  std::function<Result<std::vector<std::string>>(Peers&, const fs::path& home)> prepare;
  bool own_bus = true;
};

std::vector<std::string> home_env(const fs::path& home) {
  const std::string h = home.string();
  return {"HOME=" + h, "XDG_DATA_HOME=" + h + "/.local/share", "XDG_CONFIG_HOME=" + h + "/.config",
          "XDG_CACHE_HOME=" + h + "/.cache", "XDG_RUNTIME_DIR=" + h + "/run"};
}

Result<void> start_contender(Peers& peers, const Contender& c, Started& s) {
  ::mkdir((s.home.path() / "run").c_str(), 0700);
  auto argv = c.prepare(peers, s.home.path());
  if (!argv) return std::unexpected(std::move(argv.error()));
  std::vector<std::string> env = home_env(s.home.path());
  env.push_back("DISPLAY=" + peers.xvfb.display());
  if (c.own_bus) {
    const auto socket = s.home.path() / "run" / "bus";
    const std::string address = "unix:path=" + socket.string();
    if (auto r = s.bus.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                             s.home.path() / "bus.log", env);
        !r)
      return r;
    if (!test::wait_until([&] { return fs::exists(socket); }, 5s)) return fail("dbus-daemon made no socket");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  } else {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + peers.keyring.bus_address());
  }
  return s.process.start(*argv, s.home.path() / "output.log", env);
}

// Ours: one account, alice at kamailio.
settings::Settings our_account(const Peers& peers) {
  return gui::app::test::kamailio_account(peers.kamailio.port(), "alice", "Bench");
}

// Its store; the password is in the keyring already.
Result<std::vector<std::string>> prepare_ours(Peers& peers, const fs::path& home) {
  if (auto r = gui::app::test::prepare_program_home(home, our_account(peers)); !r)
    return std::unexpected(std::move(r.error()));
  return std::vector<std::string>{ZP_PROGRAM};
}

Result<std::vector<std::string>> prepare_linphone(Peers& peers, const fs::path& home) {
  const auto port = peers.kamailio.port();
  const std::string rc = fmt::format(
      "[sip]\nsip_port=-1\nsip_tcp_port=0\ndefault_proxy=0\n\n"
      "[rtp]\naudio_rtp_port=-1\n\n"
      "[proxy_0]\nreg_proxy=<sip:127.0.0.1:{0};transport=udp>\n"
      "reg_route=<sip:127.0.0.1:{0};transport=udp;lr>\n"
      "reg_identity=\"bob\" <sip:bob@test.local>\nreg_expires=3600\nreg_sendregister=1\npublish=0\n\n"
      "[auth_info_0]\nusername=bob\npasswd=secret\nrealm=test.local\ndomain=test.local\n",
      port);
  if (auto r = write_file(home / ".config/linphone/linphonerc", rc); !r) return std::unexpected(std::move(r.error()));
  return std::vector<std::string>{"linphone"};
}

Result<std::vector<std::string>> prepare_twinkle(Peers& peers, const fs::path& home) {
  const auto port = peers.kamailio.port();
  const std::string cfg = fmt::format(
      "user_name=carol\nuser_domain=test.local\nuser_display=carol\nauth_realm=test.local\n"
      "auth_name=carol\nauth_pass=secret\noutbound_proxy=127.0.0.1:{0}\nall_requests_to_proxy=yes\n"
      "non_resolvable_to_proxy=yes\nregistrar=127.0.0.1:{0}\nregister_at_startup=yes\n"
      "registration_time=3600\nsip_transport=udp\n",
      port);
  if (auto r = write_file(home / ".twinkle/carol.cfg", cfg); !r) return std::unexpected(std::move(r.error()));
  // Its sound goes through ALSA: to PulseAudio's null devices.
  if (auto r = write_file(home / ".asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n"); !r)
    return std::unexpected(std::move(r.error()));
  return std::vector<std::string>{"twinkle", "-f", "carol"};
}

Result<std::vector<std::string>> prepare_floor(Peers&, const fs::path&) {
  return std::vector<std::string>{ZP_WINDOW_FLOOR};
}

struct Idle {
  bool registered = false;
  double rss_mib = 0, anon_mib = 0, cpu_percent = 0, wakeups_per_s = 0, damage_per_s = 0;
  std::string busiest;  // the threads that took the idle CPU, the most first
};

// Starts it, leaves it alone, and reads what it costs.
Result<Idle> measure_idle(Peers& peers, const Contender& c) {
  // A fresh registrar: no binding left from an earlier start.
  if (auto r = peers.kamailio.restart(); !r) return std::unexpected(std::move(r.error()));
  Started s;
  const auto t0 = Clock::now();
  if (auto r = start_contender(peers, c, s); !r) return std::unexpected(std::move(r.error()));
  const pid_t pid = s.process.pid();
  Idle m;
  std::this_thread::sleep_until(t0 + 10s);
  if (!s.process.running()) return fail(c.name + " exited");
  m.rss_mib = status_mib(pid, "VmRSS");
  m.anon_mib = status_mib(pid, "RssAnon");
  m.registered = c.user.empty() || peers.kamailio.wait_bindings(c.user, 1, 10s);
  // Whatever settles after the registration is not idle.
  std::this_thread::sleep_for(2s);
  const double idle_s = env_count("ZP_BENCH_IDLE_S", 60);
  DamageCounter damage(peers.xvfb.display());
  const auto cpu0 = process_cpu_s(pid);
  const auto sw0 = voluntary_switches(pid);
  const auto threads0 = thread_cpu(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
  const auto cpu1 = process_cpu_s(pid);
  const auto by_thread = thread_cpu_delta(threads0, thread_cpu(pid));
  for (std::size_t i = 0; i < by_thread.size() && i < 4; ++i)
    m.busiest += fmt::format("{}{} {:.2f} ms/s", i ? ", " : "", by_thread[i].first, by_thread[i].second * 1e3 / idle_s);
  m.wakeups_per_s = switches_between(sw0, voluntary_switches(pid)) / idle_s;
  m.damage_per_s = damage.ok() ? static_cast<double>(damage.count()) / idle_s : -1;
  if (cpu0 && cpu1) m.cpu_percent = (*cpu1 - *cpu0) / idle_s * 100;
  return m;
}

std::string version_of(const std::string& package) {
  const auto r = test::run_command({"dpkg-query", "-W", "-f=${Version}", package});
  return r.exit_code == 0 ? r.out : "?";
}

SeriesResults measure_programs() {
  SeriesResults r;
  if (auto n = private_network(); !n) {
    r.failure = n.error().to_string() + " (the benchmark runs as root)";
    return r;
  }
  Peers peers;
  peers.pulse = std::make_unique<test::PulseAudioServer>();
  if (!peers.pulse->running()) {
    r.failure = "PulseAudio: " + peers.pulse->failure();
    return r;
  }
  for (auto started : {peers.xvfb.start(), peers.keyring.start(), peers.kamailio.start()}) {
    if (!started) {
      r.failure = started.error().to_string();
      return r;
    }
  }
  // Ours reads its password from the keyring, stored once for every start.
  {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", peers.keyring.bus_address().c_str(), 1);
    settings::Settings s = our_account(peers);
    s.migrate();
    if (auto stored = settings::store_password(*platform::system_keychain(), s.active_profile(), "secret"); !stored) {
      r.failure = "keyring: " + stored.error().to_string();
      return r;
    }
  }

  std::vector<Contender> contenders{
      {"floor", "floor (bare GLFW window)", "", ZP_WINDOW_FLOOR, prepare_floor, true},
      {"ours", "zemtalPhone", "alice", ZP_PROGRAM, prepare_ours, false},
      {"linphone", "linphone-desktop " + version_of("linphone-desktop"), "bob", "linphone", prepare_linphone, true},
      {"twinkle", "twinkle " + version_of("twinkle"), "carol", "twinkle", prepare_twinkle, true},
  };
  std::erase_if(contenders, [](const Contender& c) {
    if (!test::find_program(c.program).empty()) return false;
    std::fprintf(stderr, "%s is not installed: left out\n", c.name.c_str());
    return true;
  });

  const unsigned rounds = env_count("ZP_BENCH_ROUNDS", 5);
  for (unsigned i = 0; i < rounds; ++i) {
    for (const auto& c : contenders) {
      auto s = std::make_unique<Started>();
      auto ms = time_to_map(peers.xvfb.display(), [&] { return static_cast<bool>(start_contender(peers, c, *s)); });
      s->process.stop(3000ms);
      const std::string key = "map_" + c.key;
      if (ms)
        r.series[key].push_back(*ms);
      else
        r.failure = c.name + " mapped no window";
    }
  }

  std::string busiest;
  std::vector<std::vector<std::string>> rows{{"", "map median ms (p95)", "VmRSS MiB", "RssAnon MiB", "registered",
                                              "CPU % idle", "wake-ups/s", "damage/s idle"}};
  for (const auto& c : contenders) {
    const std::string key = "map_" + c.key;
    const auto m = measure_idle(peers, c);
    const Summary map = summarize(r.series[key]);
    std::vector<std::string> row{c.name, fmt::format("{:.0f} ({:.0f})", map.median, map.p95)};
    if (!m) {
      row.push_back(m.error().to_string());
    } else {
      row.insert(row.end(), {fmt::format("{:.1f}", m->rss_mib), fmt::format("{:.1f}", m->anon_mib),
                             c.user.empty() ? "-" : (m->registered ? "yes" : "NO"),
                             fmt::format("{:.3f}", m->cpu_percent), fmt::format("{:.2f}", m->wakeups_per_s),
                             fmt::format("{:.2f}", m->damage_per_s)});
      busiest += fmt::format("{}: {}\n", c.name, m->busiest);
    }
    rows.push_back(std::move(row));
  }
  std::printf("\n%s\n%s\nIdle CPU by thread:\n%s\n", r.table().c_str(), table_text(rows).c_str(), busiest.c_str());
  std::fflush(stdout);
  return r;
}

const bool registered = [] {
  register_series_of("program", {"map_floor", "map_ours", "map_linphone", "map_twinkle"}, measure_programs);
  return true;
}();

}  // namespace
}  // namespace zp::bench
