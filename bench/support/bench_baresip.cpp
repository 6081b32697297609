/*
 * Runs baresip as a child process for a benchmark: launch() fills a private folder with config,
 * account and contacts files, opens the output FIFO and starts the program on them. start() builds
 * on it and also waits for the control connection and the registration. The ports are chosen at
 * the first launch and kept in the object, so every launch first goes through stop(), which ends
 * the old process and waits for its SIP port.
 */
#include "support/bench_baresip.h"

#include "support/peer_files.h"
#include "support/ports.h"

#include <filesystem>

namespace zp::bench {

using namespace std::chrono_literals;

namespace {

// baresip takes the first line of a name: a line of the template with the
// same name is replaced, else the line is added at the end.
std::string with_config_line(std::string config, const std::string& line) {
  // A line without a blank is all name, as find_first_of then gives npos.
  const std::string name = line.substr(0, line.find_first_of(" \t"));
  std::size_t at = 0;
  while (at < config.size()) {
    const auto end = config.find('\n', at);
    const std::string_view current(config.data() + at, (end == std::string::npos ? config.size() : end) - at);
    // The blank after the name keeps a longer name from matching: "audio_player" does not replace
    // a line "audio_player_x ...".
    if (current.starts_with(name) && current.size() > name.size() &&
        (current[name.size()] == ' ' || current[name.size()] == '\t')) {
      // Return at once: the replace may move the text that `current` points into.
      config.replace(at, current.size(), line);
      return config;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Without this, a template whose last line lacks a newline would have the new line glued to it.
  if (!config.empty() && config.back() != '\n') config += '\n';
  return config + line + "\n";
}

}  // namespace

Result<void> BenchBaresip::launch(const BaresipSetup& setup) {
  stop();
  setup_ = setup;
  // Port 0 marks an object that was never launched; later launches skip this and keep all four.
  if (sip_port_ == 0) {
    sip_port_ = test::free_port_block(2);  // it also takes the next port (TLS)
    control_port_ = test::free_port();
    rtp_first_ = test::free_port_block(kRtpPorts);
    dns_port_ = test::free_port();  // nothing answers there; it never asks
  }
  const auto& dir = dir_.path();
  std::error_code ec;
  for (const char* sub : {"conf", "home", "run", "rec"}) std::filesystem::create_directories(dir / sub, ec);
  // Mode 0700, as the XDG specification asks of the runtime directory that XDG_RUNTIME_DIR names
  // below.
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all, ec);

  // The RTP range includes both ends: from 30000, 20 ports give "30000-30019".
  std::string config =
      test::fill_template(test::read_text_file(test::peers_dir() / "baresip" / "config.in"),
                          {{"SIP_PORT", std::to_string(sip_port_)},
                           {"CTRL_PORT", std::to_string(control_port_)},
                           {"RTP_PORTS", std::to_string(rtp_first_) + "-" + std::to_string(rtp_first_ + kRtpPorts - 1)},
                           {"DNS_PORT", std::to_string(dns_port_)},
                           {"REC_DIR", (dir / "rec").string()},
                           {"SOURCE", setup.source},
                           {"PLAYER", setup.player},
                           {"SNDFILE", "# no recording"}});
  if (config.empty()) return fail("baresip: no config template in " + test::peers_dir().string());
  // Applied in order, so of two lines with the same name the later one wins.
  for (const auto& line : setup.config_lines) config = with_config_line(std::move(config), line);
  if (auto w = test::write_text_file(dir / "conf" / "config", config); !w) return w;

  std::string account = "<sip:" + setup.user + "@test.local;transport=udp>;auth_pass=" + setup.password;
  // Port 0 leaves the outbound proxy out of the account.
  if (setup.kamailio_port != 0)
    account += ";outbound=\"sip:127.0.0.1:" + std::to_string(setup.kamailio_port) + ";transport=udp\"";
  account += setup.auto_answer ? ";answermode=auto" : ";answermode=manual";
  account += ";regint=" + std::to_string(setup.regint_s) + ";ptime=20";
  if (!setup.codecs.empty()) {
    account += ";audio_codecs=";
    for (std::size_t i = 0; i < setup.codecs.size(); ++i) account += (i ? "," : "") + setup.codecs[i];
  }
  if (auto w = test::write_text_file(dir / "conf" / "accounts", account + "\n"); !w) return w;
  if (auto w = test::write_text_file(dir / "conf" / "contacts", ""); !w) return w;

  // Its output comes through a FIFO, read as it is written (baresip writes
  // each line out at once).
  const auto fifo = dir / "output.fifo";
  if (auto r = output_.open(fifo); !r) return std::unexpected(std::move(r.error()).context("baresip"));

  const std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string()};
  // Taken after all files are written, so times counted from here cover the process start but not
  // the preparation.
  launched_wall_ = std::chrono::system_clock::now();
  launched_at_ = Clock::now();
  auto started = process_.start({"baresip", "-f", (dir / "conf").string(), "-n", "127.0.0.1"}, fifo, env);
  if (!started) {
    stop();
    return std::unexpected(std::move(started.error()).context("baresip"));
  }
  return {};
}

Result<void> BenchBaresip::start(const BaresipSetup& setup) {
  if (auto r = launch(setup); !r) return r;
  if (auto r = connect_control(); !r) {
    stop();
    return r;
  }
  // With regint 0 no registration is awaited. The search begins at the first line, so a "200 OK"
  // that came while the control connection was being made still counts.
  if (setup.regint_s != 0 && !wait_line("200 OK", 5000ms)) {
    // Copied before stop() closes the output.
    const auto out = output();
    stop();
    return fail("baresip (" + setup.user + ") did not register within 5 s:\n" + test::tail_lines(out));
  }
  return {};
}

Result<void> BenchBaresip::connect_control() {
  if (auto r = control_.connect(control_port_, 5000ms); !r) return r;
  return {};
}

void BenchBaresip::stop() {
  control_.close();
  // False for an object never launched, so the destructor and a first launch() pass straight
  // through.
  if (process_.running()) {
    // The first SIGTERM unregisters and waits for the registrar; a second
    // one ends it at once.
    process_.stop(1000ms);
    // The next launch binds the same port again.
    test::wait_port_free(sip_port_, 2s);
  }
  // Closed last, so the FIFO keeps its reader while baresip still writes during its shutdown.
  output_.close();
}

}  // namespace zp::bench
