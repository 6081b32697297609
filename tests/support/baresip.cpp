/*
 * Runs a baresip process as a SIP peer for tests and reads back what it recorded. start() writes a
 * configuration, account and contacts file into a folder of its own, launches the program, then
 * waits for the control port and, if asked for, the registration. The WAV functions look into the
 * recordings folder, where files may still be growing. The folder and the SIP and control ports
 * survive stop(), so a later start() reuses them and the log stays readable after a failure.
 */
#include "baresip.h"

#include "peer_files.h"
#include "ports.h"
#include "wait_until.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

const char* transport_name(BaresipTransport t) { return t == BaresipTransport::Tcp ? "tcp" : "udp"; }

// Drops terminal sequences of the form ESC [ ... final byte, so "\x1b[32mOK" becomes "OK". An
// unfinished sequence swallows the rest of the text, while an ESC without '[' is kept.
std::string strip_ansi(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // Steps over the '[' as well, because it lies within '@' to '~' and would end the scan at
      // once. The final byte itself is skipped by the outer loop's increment.
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// A folder that cannot be opened gives an empty list. Sorting makes the order independent of the
// file system, and heard_so_far() relies on it when it takes the last entry.
std::vector<std::filesystem::path> files_ending(const std::filesystem::path& dir, std::string_view suffix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().ends_with(suffix)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The RIFF size field counts everything after its first 8 bytes, so a finished file of 364 bytes
// says 356. A mismatch means that the file is still being written. Files of 44 bytes or less are
// refused, as they hold a header without audio.
bool wav_is_complete(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (std::string_view(reinterpret_cast<char*>(head), 4) != "RIFF") return false;
  // The top byte is widened first, since shifting it by 24 as an int could overflow into the sign.
  const std::uint64_t riff = head[4] | (head[5] << 8) | (head[6] << 16) | (std::uint64_t{head[7]} << 24);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size > 44 && riff + 8 == size;
}

Result<void> Baresip::start(const BaresipOptions& options) {
  if (process_.running()) return fail("baresip is already running");
  options_ = options;
  if (!dir_) dir_.emplace();
  // Ports are picked on the first start and then kept, so a restarted peer is reachable at the
  // same address.
  if (sip_port_ == 0) {
    sip_port_ = free_port_block(2);  // SIP on UDP and TCP, and TLS on the next port
    control_port_ = free_port();
  }
  const auto& dir = dir_->path();
  const auto conf = dir / "conf";
  std::error_code ec;
  std::filesystem::create_directories(conf, ec);
  std::filesystem::create_directories(recordings_dir(), ec);
  std::filesystem::create_directories(dir / "home", ec);
  std::filesystem::create_directories(dir / "run", ec);
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all, ec);

  const std::uint16_t rtp_first = free_port_block(20);
  const std::uint16_t dns = options.dns_port != 0 ? options.dns_port : free_port();
  std::string config = fill_template(
      read_text_file(peers_dir() / "baresip" / "config.in"),
      {{"SIP_PORT", std::to_string(sip_port_)},
       {"CTRL_PORT", std::to_string(control_port_)},
       {"RTP_PORTS", std::to_string(rtp_first) + "-" + std::to_string(rtp_first + 19)},
       {"DNS_PORT", std::to_string(dns)},
       {"REC_DIR", recordings_dir().string()},
       {"SOURCE", options.source.empty() ? "ausine," + std::to_string(options.tone_hz) : options.source},
       {"PLAYER", "alsa,null"},
       {"SNDFILE", options.record ? "module\t\t\tsndfile.so" : "# no recording"}});
  if (config.empty()) return fail("baresip: no config template in " + peers_dir().string());
  for (const auto& line : options.config_lines) config += line + "\n";
  if (auto w = write_text_file(conf / "config", config); !w) return w;

  const std::string t = transport_name(options.transport);
  std::string account = options.display_name.empty() ? "" : "\"" + options.display_name + "\" ";
  // Parameters inside the angle brackets belong to the SIP URI; those appended after them
  // configure the account.
  account += "<sip:" + options.user + "@" + options.domain + ";transport=" + t + ">;auth_pass=" + options.password;
  if (options.kamailio_port != 0)
    account +=
        ";outbound=\"sip:127.0.0.1:" + std::to_string(options.kamailio_port) + ";transport=" + t + "\"";
  switch (options.answer) {
    case BaresipAnswer::Auto: account += ";answermode=auto"; break;
    case BaresipAnswer::Manual: account += ";answermode=manual"; break;
    case BaresipAnswer::Early: account += ";answermode=early"; break;
  }
  account += ";regint=" + std::to_string(options.regint_s) + ";ptime=20";
  if (!options.codecs.empty()) {
    account += ";audio_codecs=";
    for (std::size_t i = 0; i < options.codecs.size(); ++i) account += (i ? "," : "") + options.codecs[i];
  }
  for (const auto& p : options.account_params) account += ";" + p;
  if (auto w = write_text_file(conf / "accounts", account + "\n"); !w) return w;
  if (auto w = write_text_file(conf / "contacts", ""); !w) return w;

  // Its own HOME and runtime folder: loading ALSA pulls in libpulse, which
  // leaves a cookie and a runtime folder behind.
  const std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string()};
  std::vector<std::string> argv{"baresip", "-f", conf.string(), "-n", "127.0.0.1"};
  if (options.sip_trace) argv.push_back("-s");
  if (auto r = process_.start(argv, dir / "baresip.log", env); !r)
    return std::unexpected(std::move(r.error()).context("baresip"));

  // One deadline covers both phases: time spent waiting for the control port is missing from the
  // wait for registration.
  const auto until = std::chrono::steady_clock::now() + 5s;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  };
  // The wait also ends when the process exits, which spares the full 5 s on a bad configuration.
  // The second running() check then tells such an exit from an open port.
  if (!wait_until([&] { return !process_.running() || control_.connect(control_port_, 50ms).has_value(); },
                  5s) ||
      !process_.running()) {
    stop();
    return fail("baresip did not open its control port:\n" + tail_lines(log()));
  }
  // Without a registration interval there is no registration to wait for.
  if (options.regint_s == 0) return {};
  while (left() > 0ms) {
    if (!process_.running()) break;
    // Time may run out between the loop condition and this line, so the timeout is kept above
    // zero.
    const auto info = control_.command("reginfo", {}, std::max(left(), 1ms));
    // Colour codes would sit between the spaces and the word, and " OK " would not be found.
    if (info && info->ok && strip_ansi(info->data).find(" OK ") != std::string::npos) return {};
    std::this_thread::sleep_for(20ms);
  }
  stop();
  return fail("baresip (" + options.user + ") did not register within 5 s:\n" + tail_lines(log()));
}

void Baresip::stop() {
  control_.close();
  if (!process_.running()) return;
  // The first SIGTERM unregisters and waits for the registrar; the second
  // one ends it at once.
  process_.stop(1000ms);
  // A start() that follows at once binds the same port again, so it must be free before returning.
  wait_port_free(sip_port_, 2s);
}

// Empty before the first start, which makes the WAV lists empty as well.
std::filesystem::path Baresip::recordings_dir() const {
  return dir_ ? dir_->path() / "rec" : std::filesystem::path();
}

std::vector<std::filesystem::path> Baresip::received_wavs() const {
  return files_ending(recordings_dir(), "-dec.wav");
}

std::vector<std::filesystem::path> Baresip::sent_wavs() const {
  return files_ending(recordings_dir(), "-enc.wav");
}

// Returns the first complete file in name order, or nullopt once the timeout has passed.
std::optional<std::filesystem::path> Baresip::wait_received_wav(std::chrono::milliseconds timeout) const {
  std::optional<std::filesystem::path> found;
  wait_until(
      [&] {
        for (const auto& p : received_wavs()) {
          if (wav_is_complete(p)) {
            found = p;
            return true;
          }
        }
        return false;
      },
      timeout, 20ms);
  return found;
}

// Reads the last recording by name while it may still be growing. It keeps the first channel alone
// and leaves out a frame that is only partly written.
Baresip::Heard Baresip::heard_so_far() const {
  Heard heard;
  const auto files = received_wavs();
  if (files.empty()) return heard;
  std::ifstream in(files.back(), std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), {});
  const auto u16 = [&](std::size_t at) {
    // The casts stop bytes of 0x80 and up from being sign-extended. No bounds are checked here, so
    // callers must do that first.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0) return heard;
  std::size_t channels = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 16 <= b.size()) {
      channels = u16(body + 2);
      heard.rate_hz = u32(body + 4);
      // Samples are read as 16-bit values, so any other width gives an empty result instead of
      // noise.
      if (u16(body + 14) != 16) return {};
    } else if (id == "data" && channels > 0) {
      // Its size is written when the file closes: until then, what is there.
      for (std::size_t i = body; i + 2 * channels <= b.size(); i += 2 * channels)
        heard.samples.push_back(static_cast<std::int16_t>(u16(i)));
      return heard;
    }
    // Chunks start at even offsets: one at 12 with 5 bytes of data is followed by the next at 20 +
    // 5 + 1 = 26.
    at = body + u32(at + 4) + (u32(at + 4) & 1);
  }
  return heard;
}

std::string Baresip::log() const {
  return dir_ ? read_text_file(dir_->path() / "baresip.log") : std::string();
}

}  // namespace zp::test
