// Socket work of the TCPDRV service: waiting for one socket, and connecting to the first of
// several addresses that answers; waiting times count on the monotonic clock.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "platform/monotonic_clock.hpp"
#include "platform/tcpdrv_lookup.hpp"

namespace platform {


// Waits until `fd` is ready for `events` or the deadline passes. True when ready.
bool WaitFor(int fd, short events, int64_t deadlineMs);

struct ConnectResult {
  int fd = -1;            // the connected socket (non-blocking), or -1
  bool timedOut = false;  // no address answered before the deadline
  int error = 0;          // when none connected: the errno of the last address that failed
};

// Connects to the addresses in their order: the next one is started as soon as the one
// before has failed, or when it has not connected within kNextAddressMs; the first that
// connects wins and the others are dropped. Never connects to the unspecified address.
inline constexpr int64_t kNextAddressMs = 300;
ConnectResult ConnectFirst(const std::vector<SocketAddress>& addresses, int64_t deadlineMs);

}  // namespace platform
