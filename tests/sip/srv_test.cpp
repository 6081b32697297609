/*
 * Exercises the SIP name lookup code from pure parsing up to live queries. The first tests feed
 * text, record lists and hand-built DNS messages to the parsing functions, so they need no
 * network. The resolve tests run coroutines through run_async and point them at a SilentServer,
 * whose drain() count tells whether a query arrived. The last test aborts a query in flight and
 * compares the process's open descriptors before and after.
 */
#include "sip/srv.h"

#include "sip/dns_test_util.h"
#include "util/task.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

namespace zp::sip::srv {
namespace {

using namespace std::chrono_literals;
using namespace test_util;
using asio::ip::make_address;
using Endpoint = asio::ip::udp::endpoint;

// Surrounding white space is trimmed, Unicode spaces included, and a missing port becomes 53. Text
// that is a whole IPv6 address is taken as such before a port is looked for, so an IPv6 server
// with a port needs brackets. Host names, signs, trailing characters, an octet with a leading zero
// and a bracketed address without a port are refused.
TEST(ParseNameserver, Forms) {
  struct Case {
    std::string_view text;
    std::optional<Endpoint> want;
  };
  const Case cases[] = {
      {"  192.0.2.53 ", Endpoint(make_address("192.0.2.53"), 53)},
      {"\u00A0192.0.2.53\u2003\t", Endpoint(make_address("192.0.2.53"), 53)},
      {"192.0.2.53:5353", Endpoint(make_address("192.0.2.53"), 5353)},
      {"192.0.2.53:0", Endpoint(make_address("192.0.2.53"), 0)},
      {"192.0.2.53:65535", Endpoint(make_address("192.0.2.53"), 65535)},
      {"2001:db8::53", Endpoint(make_address("2001:db8::53"), 53)},
      {"::1", Endpoint(make_address("::1"), 53)},
      // A valid IPv6 address on its own, not an address and a port.
      {"2001:db8::53:5300", Endpoint(make_address("2001:db8::53:5300"), 53)},
      {"[2001:db8::53]:5300", Endpoint(make_address("2001:db8::53"), 5300)},
      {"dns.example.net", std::nullopt},
      {"dns.example.net:53", std::nullopt},
      {"192.0.2.53:", std::nullopt},
      {"192.0.2.53x", std::nullopt},
      {"192.0.2.53:53x", std::nullopt},
      {"192.0.2.53:+53", std::nullopt},
      {"192.0.2.53:65536", std::nullopt},
      {"192.0.2", std::nullopt},
      {"192.0.2.053", std::nullopt},
      {"[2001:db8::53]", std::nullopt},
      {"[2001:db8::53]:", std::nullopt},
      {"[192.0.2.53]:53", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"", std::nullopt},
      {" \t\u00A0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto got = parse_nameserver(c.text);
    EXPECT_EQ(got, c.want);
    // Scoped text such as fe80::1%eth0 is refused above, so an IPv6 address that is accepted must
    // carry scope 0.
    if (got && got->address().is_v6()) {
      EXPECT_EQ(got->address().to_v6().scope_id(), 0u);
    }
  }
}

// The transport picks the second label, and however many dots end the input (none, one or
// several), the result ends in exactly one, which marks the name as absolute.
TEST(SrvName, TransportLabelAndOneTrailingDot) {
  EXPECT_EQ(srv_name("example.com", Transport::Udp), "_sip._udp.example.com.");
  EXPECT_EQ(srv_name("example.com", Transport::Tcp), "_sip._tcp.example.com.");
  EXPECT_EQ(srv_name("example.com.", Transport::Tcp), "_sip._tcp.example.com.");
  EXPECT_EQ(srv_name("example.com..", Transport::Udp), "_sip._udp.example.com.");
  EXPECT_EQ(lookup_name("host.example."), "host.example.");
  EXPECT_EQ(lookup_name("host.example"), "host.example.");
  EXPECT_EQ(lookup_name("host.example..."), "host.example.");
}

// Priority is compared first and the lower number wins: in the first case "c" has weight 0 but
// priority 5, so it beats both records of priority 10. Among equal priorities the highest weight
// wins, and a full tie goes to the record listed first. The choice is deterministic, with no
// weighted random draw, which is what lets the cases name one winner.
TEST(ChooseSrv, LowestPriorityThenHighestWeightThenFirstListed) {
  struct Case {
    std::vector<SrvRecord> records;
    std::string want;
  };
  const Case cases[] = {
      {{{10, 5, 5060, "a"}, {10, 20, 5060, "b"}, {5, 0, 5060, "c"}}, "c"},
      {{{10, 5, 5060, "a"}, {10, 5, 5060, "b"}}, "a"},
      {{{10, 5, 5060, "a"}, {10, 60, 5060, "b"}}, "b"},
      {{{20, 100, 5060, "a"}, {10, 0, 5060, "b"}}, "b"},
      {{{65535, 65535, 1, "a"}}, "a"},
      {{{0, 0, 5060, "a"}, {0, 65535, 5060, "b"}, {0, 65535, 5060, "c"}}, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const auto got = choose_srv(c.records);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, c.want);
  }
  // An empty list is an ordinary input that yields no record.
  EXPECT_EQ(choose_srv({}), std::nullopt);
}

// DNS record type codes as they appear in a message.
constexpr std::uint16_t kA = 1, kCname = 5, kAaaa = 28, kSrv = 33;

// Records come back in answer order, unsorted, because choose_srv settles full ties by position.
// The A and CNAME records in between are skipped without an error. Targets carry no trailing dot,
// so the root name comes back as an empty string.
TEST(SrvRecords, KeepAnswerOrderAndSkipOtherTypes) {
  const std::string q = "_sip._udp.example.com";
  const auto msg = dns_message(q, kSrv,
                               {
                                   {q, kSrv, srv_rdata(10, 5, 5061, "a.example.com")},
                                   {"a.example.com", kA, a_rdata(192, 0, 2, 1)},
                                   {q, kSrv, srv_rdata(10, 20, 5062, "b.example.com")},
                                   {q, kCname, dns_name("other.example.com")},
                                   {q, kSrv, srv_rdata(5, 0, 5063, "")},  // the root name, "."
                               });
  auto got = srv_records(msg);
  ASSERT_TRUE(got) << got.error().to_string();
  const std::vector<SrvRecord> want = {
      {10, 5, 5061, "a.example.com"}, {10, 20, 5062, "b.example.com"}, {5, 0, 5063, ""}};
  EXPECT_EQ(*got, want);
}

// A well-formed answer without SRV records is a success with an empty list, which callers can tell
// apart from a message that failed to parse.
TEST(SrvRecords, AnswerWithoutSrvRecordsIsEmpty) {
  const std::string q = "_sip._udp.example.com";
  auto got = srv_records(dns_message(q, kSrv, {{q, kCname, dns_name("sip.example.com")}}));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->empty());
}

TEST(SrvRecords, MalformedMessageIsTheResolverError) {
  const std::string q = "_sip._udp.example.com";
  auto msg = dns_message(q, kSrv, {{q, kSrv, srv_rdata(10, 5, 5061, "a.example.com")}});
  // Uncompressed, the target takes 2 + 8 + 4 + 1 = 15 bytes, so dropping 6 ends the message within
  // the label "example".
  msg.resize(msg.size() - 6);  // cut inside the target
  auto got = srv_records(msg);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Misformatted DNS reply");
}

// The A records belong to the alias target and not to the name in the question, so comparing their
// owner with the question would wrongly drop them. Two addresses are given to pin that the first
// is returned.
TEST(FirstIpv4, FollowsCnameAndTakesTheFirstARecord) {
  const auto msg = dns_message("www.example.com", kA,
                               {
                                   {"www.example.com", kCname, dns_name("host.example.com")},
                                   {"host.example.com", kA, a_rdata(192, 0, 2, 7)},
                                   {"host.example.com", kA, a_rdata(192, 0, 2, 8)},
                               });
  auto got = first_ipv4(msg);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, asio::ip::make_address_v4("192.0.2.7"));
}

// The result has two layers: the outer one says that the message parsed, the inner one whether it
// held an A record. Both messages here parse and hold none, and an AAAA record does not count as a
// substitute.
TEST(FirstIpv4, AnswerWithoutARecordGivesNone) {
  const auto cname_only =
      dns_message("www.example.com", kA, {{"www.example.com", kCname, dns_name("v6.example.com")}});
  const auto aaaa_only = dns_message("www.example.com", kA, {{"www.example.com", kAaaa, aaaa_loopback_rdata()}});
  for (const auto& msg : {cname_only, aaaa_only}) {
    auto got = first_ipv4(msg);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, std::nullopt);
  }
}

// Each literal goes through both paths, with a given server and with the system lookup. IPv6
// literals are accepted despite the function's name, and the IPv4-mapped one stays an IPv6
// address: it must equal make_address of the same text, not 192.0.2.10.
TEST(ResolveIpv4, LiteralsAreReturnedWithoutAnyQuery) {
  SilentServer server;
  for (std::string host : {"192.0.2.10", "2001:db8::10", "::ffff:192.0.2.10"}) {
    SCOPED_TRACE(host);
    auto got = run_async(resolve_ipv4(host, server.endpoint()));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, make_address(host));
    auto sys = run_async(resolve_ipv4(host, std::nullopt));
    ASSERT_TRUE(sys) << sys.error().to_string();
    EXPECT_EQ(*sys, make_address(host));
  }
  // Covers the calls that were given this server; a query made by the system lookup would not show
  // up here.
  EXPECT_EQ(server.drain(), 0);
}

TEST(ResolveIpv4, SystemLookupGivesTheFirstIpv4Address) {
  auto got = run_async(resolve_ipv4("localhost", std::nullopt));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->is_v4());
  EXPECT_TRUE(got->is_loopback());
}

TEST(ResolveIpv4, SystemLookupWithOnlyIpv6AddressesCannotResolve) {
  // A scoped IPv6 address is no literal here, so it goes to the system
  // lookup, which gives that one IPv6 address and nothing else, without
  // asking any name server.
  auto got = run_async(resolve_ipv4("fe80::1%1", std::nullopt));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "cannot resolve fe80::1%1");
}

// Checks construction alone: each result is dropped at the end of its statement and no lookup is
// started.
TEST(Resolver, BuildsFromTheSystemConfigurationAndForAServer) {
  EXPECT_TRUE(resolver(std::nullopt));
  EXPECT_TRUE(resolver(Endpoint(make_address("127.0.0.1"), 5353)));
  EXPECT_TRUE(resolver(Endpoint(make_address("::1"), 53)));
}

TEST(ResolveSrv, NameThatIsNotADnsNameFailsWithoutAQuery) {
  SilentServer server;
  // One octet over the limit, so the name cannot be encoded into a query at all.
  const std::string long_label(64, 'a');  // labels hold at most 63 octets
  auto got = run_async(resolve_srv(long_label + ".example.com", Transport::Udp, server.endpoint()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Misformatted domain name");
  auto a = run_async(resolve_ipv4(long_label + ".example.com", server.endpoint()));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "Misformatted domain name");
  EXPECT_EQ(server.drain(), 0);
}

// Linux only, as it reads /proc. The directory iterator's own descriptor is counted too, but
// equally in each call, so it cancels out when two counts are compared.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Records how the query ended. The flags are references, so their owner must outlive the task.
asio::awaitable<void> srv_query_task(Endpoint server, std::atomic<bool>& answered, std::atomic<bool>& aborted) {
  try {
    auto r = co_await resolve_srv("example.com", Transport::Udp, server);
    // Set on any normal return, even one that holds an error such as a timeout, since r is not
    // inspected.
    answered = true;
  } catch (const asio::system_error& e) {
    if (e.code() == asio::error::operation_aborted) aborted = true;
    // Rethrown so that the task itself still ends by the exception and does not look finished
    // normally.
    throw;
  }
}

// Waits on the calling coroutine's executor without blocking its thread, so other tasks there keep
// running.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The resolver would wait several seconds per try on this server; the abort
// must end the query at once, close its socket and leave nothing running.
TEST(ResolveSrv, AbortEndsAQueryToASilentServer) {
  SilentServer server;
  // Counted with the server already alive, so whatever it holds open is in both counts.
  const std::size_t fds_before = open_descriptors();
  std::atomic<bool> answered{false}, aborted{false};
  // The lambda takes everything as parameters and captures nothing, because a coroutine frame
  // keeps its parameters but not the closure's captures. The references point to locals of the
  // test, which outlive the run.
  run_async([](Endpoint ep, SilentServer& server, std::atomic<bool>& answered,
               std::atomic<bool>& aborted) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    util::Task task = util::spawn(ex, srv_query_task(ep, answered, aborted));
    int queries = 0;
    // Polls for up to 200 x 10 ms, about 2 s, and stops at the first query seen. Aborting earlier
    // could hit a task that has not sent anything yet, and the test would then say nothing about a
    // query in flight.
    for (int i = 0; i < 200 && queries == 0; ++i) {
      co_await sleep_for(10ms);
      queries += server.drain();
    }
    EXPECT_GT(queries, 0) << "the query never reached the server";
    task.abort();
    // Index 0 means that the join finished, index 1 that the 3 s sleep did. The side that
    // completes first cancels the other.
    auto ended = co_await (task.join() || sleep_for(3000ms));
    EXPECT_EQ(ended.index(), 0u) << "the aborted query did not end";
  }(server.endpoint(), server, answered, aborted));
  EXPECT_FALSE(answered);
  // Shows that the abort surfaced from resolve_srv as operation_aborted and not as an ordinary
  // result.
  EXPECT_TRUE(aborted);
  EXPECT_EQ(open_descriptors(), fds_before);
}

}  // namespace
}  // namespace zp::sip::srv
