/*
 * Runs turnserver on a local port with its files in a temporary folder. start() launches the
 * process, then sends it STUN requests over UDP until one is answered, so a successful return
 * means that the server is serving, not merely running. The folder and port outlive stop(), which
 * keeps the log readable.
 */
#include "coturn.h"

#include "peer_files.h"
#include "ports.h"
#include "socket_util.h"
#include "util/random.h"

#include <array>
#include <thread>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

// A Binding request (RFC 5389): type 1, no attributes, magic cookie, random id.
std::string binding_request() {
  // These 8 bytes and the 12 of the id make up the 20-byte header. The cast is needed because 0xA4
  // does not fit a signed char.
  std::string out = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, static_cast<char>(0xA4), 0x42};
  std::array<std::uint8_t, 12> id;
  util::random_fill(id);
  out.append(id.begin(), id.end());
  return out;
}

}  // namespace

Result<void> Coturn::start() {
  if (process_.running()) return fail("coturn is already running");
  // Folder and port are chosen once, so a restart comes back on the same port.
  if (!dir_) dir_.emplace();
  if (port_ == 0) port_ = free_port();
  const auto& dir = dir_->path();
  // The database and pid file default to /var/lib/turn and /var/run.
  const std::vector<std::string> argv = {"turnserver",
                                         "-c",
                                         (peers_dir() / "coturn" / "turnserver.conf").string(),
                                         "--listening-port",
                                         std::to_string(port_),
                                         "--pidfile",
                                         (dir / "turnserver.pid").string(),
                                         "--userdb",
                                         (dir / "turndb").string()};
  if (auto r = process_.start(argv, dir / "turnserver.log"); !r)
    return std::unexpected(std::move(r.error()).context("coturn"));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (!process_.running()) return fail("coturn exited:\n" + tail_lines(log()));
    const auto request = binding_request();
    const auto answer = detail::udp_exchange(port_, request, 50ms);
    // 0x0101 is a Binding success response; bytes 8 to 19 must repeat the id of this very request.
    if (answer && answer->size() >= 20 && answer->compare(0, 2, "\x01\x01", 2) == 0 &&
        answer->compare(8, 12, request, 8, 12) == 0)
      return {};
    std::this_thread::sleep_for(10ms);
  }
  stop();
  return fail("coturn did not answer on 127.0.0.1:" + std::to_string(port_) + " within 5 s:\n" +
              tail_lines(log()));
}

void Coturn::stop() {
  if (!process_.running()) return;
  process_.stop();
  // Lets a following start() bind the same port again.
  wait_port_free(port_, 5s);
}

std::string Coturn::log() const {
  return dir_ ? read_text_file(dir_->path() / "turnserver.log") : std::string();
}

}  // namespace zp::test
