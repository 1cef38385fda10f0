// Host names for the TCPDRV service: which texts are addresses and which are names, the
// lookup of a name within the open's waiting time, and the address that is never connected to.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One address to connect to, in the form connect() takes.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// 0.0.0.0, ::, and :: with an IPv4 0.0.0.0 mapped into it. Linux routes a connect to any of
// them to the local machine, so a name or an offer that reads as one must never be connected to.
bool IsUnspecified(const SocketAddress& address);

struct LookupResult {
  bool found = false;
  bool literal = false;                  // the text was an IP address, not a name
  std::vector<SocketAddress> addresses;  // in the resolver's order, unspecified ones left out
  std::string reason;                    // why nothing was found
};

// The addresses of `name` with `port`, found within `waitMs` (counted from `startMs` on the
// monotonic clock). An IPv4 or IPv6 literal is taken as it is; other text of digits and dots
// only (127.1, 1.2.3) is refused without a lookup. A name is looked up with getaddrinfo on a
// thread of its own: a lookup still going when the time runs out is abandoned and left to
// finish on its own, and while such a lookup is still alive no second one is started (the
// next one waits for it within its own time), so at most one is ever left behind.
LookupResult LookUp(std::string_view name, uint16_t port, int64_t startMs, int64_t waitMs);

// Stands in for getaddrinfo in tests (a resolver that never answers, say). Null restores it.
using Resolver = std::function<int(const char* name, const addrinfo* hints, addrinfo** result)>;
void SetResolverForTesting(Resolver resolver);

// "no answer within 5 seconds" for a waiting time of 91 ticks.
std::string NoAnswerReason(int64_t waitMs);

// The lookups' part of platform::ResetState: the real resolver again, and no lookup kept (one
// still running finishes on its own thread, which holds what it needs).
void ResetLookupState();

}  // namespace platform
