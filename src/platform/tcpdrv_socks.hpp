// SOCKS5 for the TCPDRV service (RFC 1928, with RFC 1929's user name and password): over a
// connection to the proxy, the greeting, the log-in when a user is set, and the CONNECT to the
// server by name or by address, each answer read to its exact length so that the first byte
// after the CONNECT reply is the server's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tcpdrv_contract.hpp"

namespace platform {

// From opening the connection to the proxy to the end of its CONNECT reply: Tor may take
// this long to build a circuit.
inline constexpr int64_t kProxyAnswerMs = 120 * 1000;

// Where a CONNECT reply stands after the bytes read of it so far.
struct SocksReply {
  enum class State { kNeedMore, kConnected, kRefused, kNotSocks5 };
  State state = State::kNeedMore;
  std::size_t length = 4;  // kNeedMore: the bytes the reply has at least (read no more than that)
  uint8_t code = 0;        // kRefused: the reply code, 1 to 8
};
SocksReply ReadSocksReply(std::string_view bytes);

// RFC 1928's text for reply codes 1 to 8, and " (SOCKS5 reply n)".
std::string SocksReplyReason(uint8_t code);

struct SocksResult {
  tcpdrv::DriverError error = tcpdrv::DriverError::kNone;  // or kProxyFailed, kProxyRefused
  std::string reason;
};

// Asks the proxy on `fd` (connected, non-blocking) to connect to `host` and `port`, with the
// log-in of `proxy` when it has a user. The proxy has until `startMs` + kProxyAnswerMs, on
// SocksClockMs, to finish its CONNECT reply.
SocksResult SocksConnect(int fd, const tcpdrv::Proxy& proxy, std::string_view host, uint16_t port, int64_t startMs);

// Why `proxy` or `host` cannot go into a SOCKS5 exchange, before any is tried; empty when they can.
std::string SocksRequestProblem(const tcpdrv::Proxy& proxy, std::string_view host);

// The clock the proxy's time counts on: the monotonic clock, or one that a test sets (null
// puts the monotonic clock back). Waits on the proxy are cut into slices short enough that a
// test clock, not the time slept, decides when its time is up.
int64_t SocksClockMs();
void SetSocksClockForTesting(std::function<int64_t()> clock);

}  // namespace platform
