#include "platform/tcpdrv_sockets.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

// Starts a connect without waiting: the socket, or -1 with `error` set when it failed at
// once. `done` is set when the connect finished at once. The unspecified address is not a
// destination: it is refused as unreachable.
int StartConnect(const SocketAddress& address, bool& done, int& error) {
  done = false;
  if (IsUnspecified(address)) {
    error = ENETUNREACH;
    return -1;
  }
  int fd = socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, address.Get(), address.length) == 0) {
    done = true;
    return fd;
  }
  if (errno == EINPROGRESS || errno == EINTR) return fd;
  error = errno;
  close(fd);
  return -1;
}

// 0 when the connect of `fd` succeeded, otherwise its errno.
int ConnectError(int fd) {
  int soError = 0;
  socklen_t length = sizeof soError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) return errno;
  return soError;
}

}  // namespace

bool WaitFor(int fd, short events, int64_t deadlineMs) {
  for (;;) {
    int64_t left = std::max<int64_t>(0, deadlineMs - SteadyClockMs());
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

ConnectResult ConnectFirst(const std::vector<SocketAddress>& addresses, int64_t deadlineMs) {
  ConnectResult result;
  std::vector<pollfd> pending;
  std::size_t next = 0;
  int64_t nextStartMs = SteadyClockMs();
  for (;;) {
    int64_t now = SteadyClockMs();
    if (next < addresses.size() && (pending.empty() || now >= nextStartMs)) {
      bool done = false;
      int fd = StartConnect(addresses[next++], done, result.error);
      if (fd >= 0 && done) {
        result.fd = fd;
        break;
      }
      if (fd >= 0) pending.push_back({fd, POLLOUT, 0});
      nextStartMs = fd >= 0 ? now + kNextAddressMs : now;
      continue;
    }
    if (pending.empty()) break;  // every address failed
    if (now >= deadlineMs) {
      result.timedOut = true;
      break;
    }
    int64_t until = next < addresses.size() ? std::min(deadlineMs, nextStartMs) : deadlineMs;
    int ready = poll(pending.data(), pending.size(), static_cast<int>(std::max<int64_t>(0, until - now)));
    if (ready < 0 && errno != EINTR) {
      result.error = errno;
      break;
    }
    if (ready <= 0) continue;
    for (std::size_t i = 0; i < pending.size() && result.fd < 0;) {
      if (pending[i].revents == 0) {
        ++i;
        continue;
      }
      const int error = ConnectError(pending[i].fd);
      if (error == 0) {
        result.fd = pending[i].fd;
      } else {
        result.error = error;
        close(pending[i].fd);
        nextStartMs = SteadyClockMs();  // the next address is tried at once
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (result.fd >= 0) break;
  }
  for (const pollfd& entry : pending) close(entry.fd);
  return result;
}

}  // namespace platform
