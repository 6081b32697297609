// SRV and address lookups through a real name server: dnsmasq on a free
// loopback port, serving only the zone below and forwarding nothing.
#include "sip/srv.h"

#include "sip/dns_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zp::sip::srv {
namespace {

using namespace std::chrono_literals;
using namespace test_util;
using Endpoint = asio::ip::udp::endpoint;

// dnsmasq rotates the records of a set from one answer to the next, so the
// chosen record of _sip._udp.multi must win whatever the order.
constexpr const char* kZone = R"(
host-record=sip1.test.local,127.0.0.11
host-record=sip2.test.local,127.0.0.12
host-record=sip3.test.local,127.0.0.13
host-record=nosrv.test.local,127.0.0.20
host-record=v6only.test.local,::1
cname=www.test.local,sip1.test.local
cname=alias6.test.local,v6only.test.local
srv-host=_sip._udp.multi.test.local,sip3.test.local,5003,20,100
srv-host=_sip._udp.multi.test.local,sip1.test.local,5001,10,5
srv-host=_sip._udp.multi.test.local,sip2.test.local,5002,10,60
srv-host=_sip._udp.multi.test.local,sip4.test.local,5004,30,60
srv-host=_sip._tcp.multi.test.local,sip3.test.local,5063,10,10
# no target: the target ".", the service is not available
srv-host=_sip._udp.down.test.local
# an SRV name that exists but holds no SRV record
cname=_sip._udp.alias.test.local,sip1.test.local
)";

class Dnsmasq {
 public:
  Dnsmasq() {
    char tmpl[] = "/tmp/zp-dnsmasq-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) try_start();
  }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;
  ~Dnsmasq() {
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool running() const { return pid_ > 0; }
  Endpoint endpoint() const { return Endpoint(asio::ip::make_address_v4("127.0.0.1"), port_); }
  std::string log() const {
    std::ifstream in(dir_ / "dnsmasq.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static std::uint16_t free_udp_port() {
    asio::io_context io;
    asio::ip::udp::socket s(io, Endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return s.local_endpoint().port();
  }

  void try_start() {
    port_ = free_udp_port();
    const auto conf = dir_ / "dnsmasq.conf";
    {
      std::ofstream out(conf);
      out << "port=" << port_ << "\n"
          << "listen-address=127.0.0.1\nbind-interfaces\n"
          // never read resolv.conf or /etc/hosts, never forward: unknown names are refused
          << "no-resolv\nno-hosts\nno-poll\nlocal=/test.local/\n"
          << "keep-in-foreground\nlog-queries\nlog-facility=-\npid-file=\nlocal-ttl=60\n"
          << (geteuid() == 0 ? "user=root\n" : "") << kZone;
    }
    const std::string log_path = (dir_ / "dnsmasq.log").string();
    const std::string conf_arg = "--conf-file=" + conf.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("/usr/sbin/dnsmasq"), const_cast<char*>(conf_arg.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    pid_ = pid;
    if (!wait_ready()) stop();
  }

  // Ready once it answers a query; gone if it exited (the port was taken).
  bool wait_ready() {
    asio::io_context io;
    asio::ip::udp::socket s(io, Endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    s.non_blocking(true);
    const auto probe = dns_message("sip1.test.local", 1, {}, true);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::error_code ec;
      s.send_to(asio::buffer(probe), endpoint(), 0, ec);
      std::this_thread::sleep_for(20ms);
      std::uint8_t buf[512];
      Endpoint from;
      if (s.receive_from(asio::buffer(buf), from, 0, ec) > 0 && !ec) return true;
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

class SrvPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dns_ = new Dnsmasq(); }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(dns_->running()) << "dnsmasq did not start:\n" << dns_->log(); }

  static Dnsmasq* dns_;
};
Dnsmasq* SrvPeer::dns_ = nullptr;

TEST_F(SrvPeer, ChoosesLowestPriorityThenHighestWeightWhateverTheOrder) {
  // Several answers, since the server turns the order of the set each time.
  for (int i = 0; i < 4; ++i) {
    auto got = run_async(resolve_srv("multi.test.local", Transport::Udp, dns_->endpoint()));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, (SrvTarget{"sip2.test.local", 5002}));
  }
}

TEST_F(SrvPeer, TcpAsksTheTcpServiceAndADomainWithATrailingDot) {
  auto got = run_async(resolve_srv("multi.test.local.", Transport::Tcp, dns_->endpoint()));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, (SrvTarget{"sip3.test.local", 5063}));
}

TEST_F(SrvPeer, SrvFailures) {
  struct Case {
    std::string domain;
    std::string error;
  };
  const Case cases[] = {
      // the SRV name does not exist: the resolver's own error
      {"nosrv.test.local", "Domain name not found"},
      // the name exists but the answer holds no SRV record
      {"alias.test.local", "no SRV record for _sip._udp.alias.test.local."},
      // the one record says the service is not available here
      {"down.test.local", "no SRV record for _sip._udp.down.test.local."},
      {"down.test.local..", "no SRV record for _sip._udp.down.test.local."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    auto got = run_async(resolve_srv(c.domain, Transport::Udp, dns_->endpoint()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

TEST_F(SrvPeer, Ipv4AddressOfTheChosenTarget) {
  auto target = run_async(resolve_srv("multi.test.local", Transport::Udp, dns_->endpoint()));
  ASSERT_TRUE(target) << target.error().to_string();
  auto got = run_async(resolve_ipv4(target->host, dns_->endpoint()));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, asio::ip::make_address("127.0.0.12"));
}

TEST_F(SrvPeer, Ipv4Lookups) {
  struct Case {
    std::string host;
    std::string want;  // an address, or the error text
  };
  const Case cases[] = {
      {"sip1.test.local", "127.0.0.11"},
      {"sip1.test.local.", "127.0.0.11"},
      // the CNAME in front of the A record is skipped
      {"www.test.local", "127.0.0.11"},
      // the CNAME leads to a name without an A record
      {"alias6.test.local", "cannot resolve alias6.test.local"},
      {"alias6.test.local.", "cannot resolve alias6.test.local."},
      // only AAAA records: the server answers with no records at all, which is a failed query
      {"v6only.test.local", "DNS server returned answer with no data"},
      {"missing.test.local", "Domain name not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto got = run_async(resolve_ipv4(c.host, dns_->endpoint()));
    if (got)
      EXPECT_EQ(got->to_string(), c.want);
    else
      EXPECT_EQ(got.error().to_string(), c.want);
  }
}

}  // namespace
}  // namespace zp::sip::srv
