/*
 * Runs dnsmasq as a child process on a config made from a template plus one line per record, and
 * holds start() back until the server answers. The record factories only build config text;
 * start() appends it, launches the process and polls it with a hand-built DNS query. The temp
 * folder and the port are made on the first start and kept, so a start after stop() uses the same
 * address again.
 */
#include "dnsmasq.h"

#include "peer_files.h"
#include "ports.h"
#include "socket_util.h"
#include "util/random.h"

#include <unistd.h>

#include <thread>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

// A query for the A record of `name` (RFC 1035) with a random id.
std::string a_query(std::string_view name) {
  const auto id = util::random_below(0x10000);
  // The id goes out high byte first, so 0x1234 becomes 0x12 0x34. The flags ask for recursion, and
  // the counts announce one question.
  std::string out = {
      static_cast<char>(id >> 8), static_cast<char>(id & 0xFF), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  // Each label follows its length byte: "zp-ready.invalid" becomes 8 "zp-ready" 7 "invalid".
  while (!name.empty()) {
    const auto dot = name.find('.');
    const auto label = name.substr(0, dot);
    out += static_cast<char>(label.size());
    out += label;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // The root label, then type A and class IN. The brace list keeps the zero bytes, at which a
  // plain literal would end.
  out += std::string{0, 0, 1, 0, 1};
  return out;
}

}  // namespace

DnsRecord DnsRecord::a(std::string_view name, std::string_view ipv4) {
  return {"host-record=" + join({name, ipv4})};
}
DnsRecord DnsRecord::aaaa(std::string_view name, std::string_view ipv6) {
  return {"host-record=" + join({name, ipv6})};
}
DnsRecord DnsRecord::cname(std::string_view alias, std::string_view target) {
  return {"cname=" + join({alias, target})};
}
DnsRecord DnsRecord::srv(std::string_view name, std::string_view target, std::uint16_t port,
                         std::uint16_t priority, std::uint16_t weight) {
  return {"srv-host=" +
          join({name, target, std::to_string(port), std::to_string(priority), std::to_string(weight)})};
}
DnsRecord DnsRecord::srv_unavailable(std::string_view name) { return {"srv-host=" + std::string(name)}; }

Result<void> Dnsmasq::start(const DnsmasqOptions& options) {
  if (process_.running()) return fail("dnsmasq is already running");
  if (!dir_) dir_.emplace();
  if (port_ == 0) port_ = free_port();
  std::string local;
  for (const auto& d : options.local_domains) local += "local=/" + d + "/\n";
  std::string conf = fill_template(
      read_text_file(peers_dir() / "dnsmasq" / "dnsmasq.conf.in"),
      {{"PORT", std::to_string(port_)}, {"LOCAL_DOMAIN", local}, {"TTL", std::to_string(options.ttl_s)}});
  if (conf.empty()) return fail("dnsmasq: no config template in " + peers_dir().string());
  if (::geteuid() == 0) conf += "user=root\n";  // it would switch to "nobody", who cannot read our folder
  for (const auto& r : options.records) conf += r.line + "\n";
  const auto conf_path = dir_->path() / "dnsmasq.conf";
  if (auto w = write_text_file(conf_path, conf); !w) return w;

  if (auto r = process_.start({"dnsmasq", "--conf-file=" + conf_path.string()}, dir_->path() / "dnsmasq.log");
      !r)
    return std::unexpected(std::move(r.error()).context("dnsmasq"));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    // Checked in each round, so a process that quits early is reported with its log at once, not
    // after 5 s.
    if (!process_.running()) return fail("dnsmasq exited:\n" + tail_lines(log()));
    const auto query = a_query("zp-ready.invalid");
    const auto answer = detail::udp_exchange(port_, query, 50ms);
    // A full 12-byte header with our id is enough. The response code is not looked at, so a
    // refusal also proves that the server is up.
    if (answer && answer->size() >= 12 && answer->compare(0, 2, query, 0, 2) == 0) return {};
    std::this_thread::sleep_for(10ms);
  }
  stop();
  return fail("dnsmasq did not answer on 127.0.0.1:" + std::to_string(port_) + " within 5 s:\n" +
              tail_lines(log()));
}

void Dnsmasq::stop() {
  if (!process_.running()) return;
  process_.stop();
  // The next start binds the same port, so wait for it to be released.
  wait_port_free(port_, 5s);
}

std::string Dnsmasq::log() const {
  return dir_ ? read_text_file(dir_->path() / "dnsmasq.log") : std::string();
}

}  // namespace zp::test
