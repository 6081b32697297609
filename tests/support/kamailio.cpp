/*
 * Runs kamailio as a child process on a filled-in config template and reads its registrations
 * through kamcmd. start() stores the options and chooses the folder and port once; launch() does
 * the work that restart() repeats with the same values. A launch counts as done when UDP, TCP and
 * the control socket are all there. bindings() turns kamcmd's text into structs, and the wait
 * methods poll the log or the bindings until a timeout.
 */
#include "kamailio.h"

#include "command.h"
#include "peer_files.h"
#include "ports.h"
#include "socket_util.h"
#include "util/random.h"
#include "util/text.h"
#include "wait_until.h"

#include <algorithm>
#include <sstream>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

std::string options_request(std::uint16_t port, std::string_view transport) {
  const std::string target = "127.0.0.1:" + std::to_string(port);
  // Fresh for each request and used in branch, tag and Call-ID, so a repeated probe is a new
  // transaction and not a retransmission.
  const std::string id = util::random_token(12);
  // The Via names port 9, not the socket's real one; rport asks for the UDP answer to go to the
  // port the request came from.
  return "OPTIONS sip:" + target + " SIP/2.0\r\n" + "Via: SIP/2.0/" + std::string(transport) +
         " 127.0.0.1:9;branch=z9hG4bK-" + id + ";rport\r\n" +
         "Max-Forwards: 70\r\n"
         "From: <sip:ready@127.0.0.1>;tag=" +
         id + "\r\n" + "To: <sip:" + target + ">\r\n" + "Call-ID: " + id + "@127.0.0.1\r\n" +
         "CSeq: 1 OPTIONS\r\n"
         "Content-Length: 0\r\n\r\n";
}

// "[not set]" and "n/a" are kamcmd's words for nothing.
std::string value_or_empty(std::string_view v) {
  return v == "[not set]" || v == "n/a" ? std::string() : std::string(v);
}

// The Contact blocks of `kamcmd ul.lookup location USER`.
std::vector<KamailioBinding> parse_lookup(std::string_view out) {
  std::vector<KamailioBinding> bindings;
  std::optional<KamailioBinding> current;
  // Cleared when a contact's expiry is neither a number nor "permanent"; such a contact is dropped
  // when its block ends.
  bool live = true;
  std::istringstream in{std::string(out)};
  std::string raw;
  while (std::getline(in, raw)) {
    const auto line = text::trim(raw);
    if (line == "Contact: {") {
      current.emplace();
      live = true;
      continue;
    }
    // Skips whatever lies outside a Contact block, including the closing brackets of the levels
    // around it.
    if (!current) continue;
    if (line == "}") {
      if (live) bindings.push_back(std::move(*current));
      current.reset();
      continue;
    }
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const auto name = line.substr(0, colon);
    const auto value = line.substr(colon + 2);
    if (name == "Address") {
      current->contact = value;
    } else if (name == "Expires") {
      // A permanent binding is reported as 0 seconds.
      if (value == "permanent")
        current->expires_s = 0;
      else if (auto s = text::parse_unsigned<unsigned>(value))
        current->expires_s = *s;
      else
        live = false;  // "expired" or "deleted": waiting for the timer to remove it
    } else if (name == "Call-ID") {
      current->call_id = value;
    } else if (name == "CSeq") {
      current->cseq = text::parse_unsigned<unsigned>(value).value_or(0);
    } else if (name == "User-Agent") {
      current->user_agent = value_or_empty(value);
    } else if (name == "Received") {
      current->received = value_or_empty(value);
    } else if (name == "Socket") {
      current->socket = value;
    } else if (name == "Instance") {
      current->instance = value_or_empty(value);
    } else if (name == "Reg-Id") {
      current->reg_id = text::parse_unsigned<unsigned>(value).value_or(0);
    }
  }
  return bindings;
}

}  // namespace

Result<void> Kamailio::start(const KamailioOptions& options) {
  if (process_.running()) return fail("kamailio is already running");
  // The password becomes part of the config text, so characters with a meaning in a quoted string
  // are refused, before any stored option changes.
  if (options.password.find_first_of("\"\\\r\n") != std::string::npos)
    return fail("kamailio: the password must not hold quotes, backslashes or line breaks");
  // Kept because restart() takes no options and launches from these.
  options_ = options;
  if (!dir_) dir_.emplace();
  if (port_ == 0) port_ = free_port();
  return launch();
}

Result<void> Kamailio::restart() {
  // The port is chosen after the folder is made, so a port other than 0 also means that launch()
  // can use dir_.
  if (port_ == 0) return fail("kamailio was never started");
  stop();
  // stop() waits only for a limited time, and not at all if the process had already ended. The
  // check gives a clear error ahead of a failed bind.
  if (!port_is_free(port_)) return fail("kamailio: port " + std::to_string(port_) + " is still in use");
  return launch();
}

Result<void> Kamailio::launch() {
  const auto cfg = dir_->path() / "kamailio.cfg";
  const auto ctl = dir_->path() / "ctl.sock";
  // A maximum of 0 means no cap here; std::min would turn the default into 0. Otherwise the
  // default is held to the maximum: 3600 with a maximum of 60 gives 60.
  const unsigned default_expires = options_.max_expires_s == 0
                                       ? options_.default_expires_s
                                       : std::min(options_.default_expires_s, options_.max_expires_s);
  const auto text = fill_template(read_text_file(peers_dir() / "kamailio" / "kamailio.cfg"),
                                  {{"PASSWORD", options_.password},
                                   {"CTL_SOCKET", ctl.string()},
                                   {"MIN_EXPIRES", std::to_string(options_.min_expires_s)},
                                   {"MAX_EXPIRES", std::to_string(options_.max_expires_s)},
                                   {"DEFAULT_EXPIRES", std::to_string(default_expires)}});
  if (text.empty()) return fail("kamailio: no config template in " + peers_dir().string());
  if (auto w = write_text_file(cfg, text); !w) return w;
  std::error_code ignored;
  // A socket file left by an earlier run would satisfy the readiness check below before the new
  // process has made its own. That there may be none is no error.
  std::filesystem::remove(ctl, ignored);

  const std::string p = std::to_string(port_);
  // -DD keeps the main process from detaching, so process_ watches kamailio itself, and -E sends
  // its log to stderr. Both listeners share one port number.
  std::vector<std::string> argv = {"kamailio",
                                   "-DD",
                                   "-E",
                                   "-f",
                                   cfg.string(),
                                   "-Y",
                                   dir_->path().string(),
                                   "-w",
                                   dir_->path().string(),
                                   "-m",
                                   "32",
                                   "-M",
                                   "8",
                                   "-l",
                                   "udp:127.0.0.1:" + p,
                                   "-l",
                                   "tcp:127.0.0.1:" + p};
  // -A defines a preprocessor symbol for the config, so these two options switch parts of it
  // without a change to its text.
  if (!options_.qop) argv.insert(argv.end(), {"-A", "NO_QOP"});
  if (!options_.stun) argv.insert(argv.end(), {"-A", "NO_STUN"});
  if (auto r = process_.start(argv, dir_->path() / "kamailio.log"); !r)
    return std::unexpected(std::move(r.error()).context("kamailio"));

  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (!process_.running()) return fail("kamailio exited:\n" + tail_lines(log()));
    // Answers over TCP come from a worker that the main process starts
    // last; until then the kernel accepts connections all the same.
    const auto udp = detail::udp_exchange(port_, options_request(port_, "UDP"), 50ms);
    if (udp && udp->starts_with("SIP/2.0 200")) {
      const auto tcp = detail::tcp_exchange(port_, options_request(port_, "TCP"), 200ms);
      // The control socket is required too, because bindings() can be called as soon as this
      // returns.
      if (tcp && tcp->starts_with("SIP/2.0 200") && std::filesystem::exists(ctl)) return {};
    }
    std::this_thread::sleep_for(10ms);
  }
  stop();
  return fail("kamailio did not answer on 127.0.0.1:" + p + " within 5 s:\n" + tail_lines(log()));
}

void Kamailio::stop() {
  if (!process_.running()) return;
  process_.stop();
  // restart() needs the same port again right away.
  wait_port_free(port_, 5s);
}

std::string Kamailio::log() const {
  return dir_ ? read_text_file(dir_->path() / "kamailio.log") : std::string();
}

// Searches from byte offset `from`. A test that notes the log's size before an action can so match
// only what was written later; an offset beyond the end is simply not found yet.
bool Kamailio::wait_log(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) const {
  return wait_until(
      [&] {
        const auto l = log();
        return from <= l.size() && l.find(text, from) != std::string::npos;
      },
      timeout);
}

Result<std::vector<KamailioBinding>> Kamailio::bindings(std::string_view user) const {
  if (!dir_) return fail("kamailio was never started");
  const std::string kamcmd = find_program("kamcmd");
  if (kamcmd.empty()) return fail("kamcmd not found");
  const auto r = run_command({kamcmd, "-s", "unix:" + (dir_->path() / "ctl.sock").string(), "ul.lookup",
                              "location", std::string(user)});
  if (r.exit_code != 0) return fail("kamcmd failed: " + r.out);
  // A user without registrations is an empty list, not an error, so waiting for a count of 0 can
  // succeed.
  if (r.out.find("AOR not found") != std::string::npos) return std::vector<KamailioBinding>{};
  // kamcmd can report an error in its output even with exit code 0.
  if (r.out.starts_with("error")) return fail("kamcmd: " + std::string(text::trim(r.out)));
  return parse_lookup(r.out);
}

// Waits for exactly `count` bindings. A failed query counts as not there yet, so its error shows
// only as a timeout. Each poll runs a kamcmd process, hence the interval of 20 ms.
bool Kamailio::wait_bindings(std::string_view user, std::size_t count,
                             std::chrono::milliseconds timeout) const {
  return wait_until(
      [&] {
        const auto b = bindings(user);
        return b && b->size() == count;
      },
      timeout, std::chrono::milliseconds(20));
}

}  // namespace zp::test
