/*
 * Builds a Core around a loopback UDP socket on a port the system picks, plus a bare TcpConnection
 * when asked for one. The Core gets the sending end of the event channel and the fixture keeps the
 * receiving end, which drain empties.
 */
#include "ua/core_fixture.h"

namespace zp::ua::test {

UaConfig config_for(std::string server, std::string user) {
  UaConfig c;
  c.server = std::move(server);
  c.username = std::move(user);
  c.password = "secret";
  return c;
}

CoreFixture::CoreFixture(UaConfig config, bool tcp, double time_scale) {
  auto udp = util::UdpSocket::bind(io.get_executor(), Endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto [tx, rx] = util::async_channel<UaEvent>();
  events = std::move(rx);
  std::shared_ptr<TcpConnection> conn;
  if (tcp) conn = std::make_shared<TcpConnection>();
  // The server endpoint is fixed whatever config.server says, so no name is resolved here.
  core = std::make_shared<Core>(Core::Init{io.get_executor(), std::move(config),
                                           Endpoint(asio::ip::make_address("127.0.0.1"), 5999), std::nullopt,
                                           std::move(*udp), std::move(tx), asio::ip::make_address("127.0.0.1"),
                                           conn, time_scale});
}

std::vector<UaEvent> CoreFixture::drain() {
  std::vector<UaEvent> out;
  while (auto e = events.try_receive()) out.push_back(std::move(*e));
  return out;
}

}  // namespace zp::ua::test
