// dnsmasq as the name server of a test (tests/peers/dnsmasq) on a free
// loopback port, UDP and TCP, serving only the records the test gives. It
// reads no resolv.conf or hosts file and forwards nothing: names under a
// local domain without a record are NXDOMAIN, other names are REFUSED.
// dnsmasq turns the order of a record set from one answer to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "peer_address.h"
#include "temp_dir.h"
#include "util/error.h"

namespace zp::test {

// One dnsmasq config line that adds a record.
struct DnsRecord {
  std::string line;

  static DnsRecord a(std::string_view name, std::string_view ipv4);
  static DnsRecord aaaa(std::string_view name, std::string_view ipv6);
  static DnsRecord cname(std::string_view alias, std::string_view target);
  // `name` is the whole owner name, e.g. "_sip._udp.test.local".
  static DnsRecord srv(std::string_view name, std::string_view target, std::uint16_t port,
                       std::uint16_t priority = 10, std::uint16_t weight = 10);
  // The single SRV record with target ".": the service is not available.
  static DnsRecord srv_unavailable(std::string_view name);
  // Any other dnsmasq option line, e.g. "txt-record=...".
  static DnsRecord raw(std::string line) { return {std::move(line)}; }
};

struct DnsmasqOptions {
  std::vector<DnsRecord> records{};
  // Domains answered from the records only (NXDOMAIN for a missing name).
  std::vector<std::string> local_domains = {"test.local"};
  unsigned ttl_s = 60;
};

class Dnsmasq {
 public:
  Dnsmasq() = default;
  ~Dnsmasq() { stop(); }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

  // Returns once it answers a query over UDP.
  [[nodiscard]] Result<void> start(const DnsmasqOptions& options = {});
  void stop();
  bool running() { return process_.running(); }

  std::uint16_t port() const { return port_; }
  PeerAddress address() const { return {"127.0.0.1", port_}; }
  // Its log, with one line per query.
  std::string log() const;

 private:
  std::optional<TempDir> dir_;
  std::uint16_t port_ = 0;
  ChildProcess process_;
};

}  // namespace zp::test
