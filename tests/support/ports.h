// Loopback ports for test peers. Test programs run in parallel, so a port is
// handed out only if nothing is bound to it for UDP or TCP, and it is then
// reserved for the life of this process: every other caller, in this or any
// other process on the machine, skips it. Ports come at random from below the
// kernel's ephemeral range, so client sockets never take them meanwhile.
#pragma once

#include <chrono>
#include <cstdint>

namespace zp::test {

// A port of 127.0.0.1 free for both UDP and TCP. Throws std::runtime_error
// when none is found (never in practice).
std::uint16_t free_port();

// The first of `count` consecutive such ports: baresip takes its SIP port and
// the next one, and an RTP range.
std::uint16_t free_port_block(unsigned count);

// Nothing bound to 127.0.0.1:port (or the wildcard) for UDP, and no TCP
// listener on it.
bool port_is_free(std::uint16_t port);

// Waits until port_is_free(port); false on time-out.
bool wait_port_free(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace zp::test
