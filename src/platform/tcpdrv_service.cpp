#include "platform/tcpdrv_service.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr uint16_t kInitCall = 0x00FF;
constexpr double kTicksPerSecond = 18.2;  // the PC clock
// Close reads off at most this many read-ahead buffers of unread bytes before it closes.
constexpr int kMaxDrainReads = 64;

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t TicksToMs(uint16_t ticks) { return static_cast<int64_t>(ticks * 1000.0 / kTicksPerSecond); }

// Waits until `fd` is ready for `events` or the deadline passes. True when ready.
bool WaitFor(int fd, short events, int64_t deadlineMs) {
  for (;;) {
    int64_t left = std::max<int64_t>(0, deadlineMs - MonotonicMs());
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }

void SetError(RegisterBlock& out, DriverError error) {
  out.dx = static_cast<uint16_t>((out.dx & 0xFF00) | static_cast<uint8_t>(error));
}

}  // namespace

const TcpdrvService::Call TcpdrvService::kCalls[] = {
    {0x00, 0xFF, &TcpdrvService::Init},    {0x02, 0x00, &TcpdrvService::Poll},
    {0x10, 0x00, &TcpdrvService::Open},    {0x11, 0x01, &TcpdrvService::Close},
    {0x12, 0x01, &TcpdrvService::Receive}, {0x13, 0x04, &TcpdrvService::Send},
    {0x14, 0x00, &TcpdrvService::Status},
};

TcpdrvService::TcpdrvService(std::function<void()> presentNow) : presentNow_(std::move(presentNow)) {}

TcpdrvService::~TcpdrvService() {
  for (auto& [handle, connection] : connections_) {
    if (connection.fd >= 0) close(connection.fd);
  }
}

bool TcpdrvService::Answer(uint16_t vector, const RegisterBlock& in, RegisterBlock& out) {
  out = in;
  if (in.ax == kInitCall) {
    vector_ = vector;
  } else if (vector != vector_) {
    return false;
  }
  for (const Call& call : kCalls) {
    if (call.ah == High(in.ax) && call.al == Low(in.ax)) {
      (this->*call.answer)(in, out);
      return true;
    }
  }
  SetError(out, DriverError::kBadFunction);
  return true;
}

bool TcpdrvService::TakeDelivered() { return std::exchange(delivered_, false); }

void TcpdrvService::Init(const RegisterBlock&, RegisterBlock& out) {
  out.ax = 0;
  SetError(out, DriverError::kNone);
}

void TcpdrvService::Poll(const RegisterBlock&, RegisterBlock& out) { SetError(out, DriverError::kNone); }

// BX = 0, CX = port, DX = ticks to wait, DI = first and second octet, SI = third and fourth
// (lower octet in the low byte). Returns the handle in BX; a failed open gives a handle that
// holds nothing and reports Closed.
void TcpdrvService::Open(const RegisterBlock& in, RegisterBlock& out) {
  presentNow_();
  out.ax = 0;
  if (nextHandle_ > kLastHandle) {
    out.bx = kNoHandle;
    SetError(out, DriverError::kNoHandles);
    return;
  }
  uint16_t handle = static_cast<uint16_t>(nextHandle_++);
  out.bx = handle;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(in.cx);
  const uint8_t octets[4] = {Low(in.di), High(in.di), Low(in.si), High(in.si)};
  std::memcpy(&address.sin_addr.s_addr, octets, sizeof octets);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(out, DriverError::kConnectFailed);
    return;
  }
  int64_t deadline = MonotonicMs() + TicksToMs(in.dx);
  DriverError error = DriverError::kNone;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      error = DriverError::kConnectFailed;
    } else if (!WaitFor(fd, POLLOUT, deadline)) {
      error = DriverError::kTimedOut;
    } else {
      int soError = 0;
      socklen_t length = sizeof soError;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
        error = DriverError::kConnectFailed;
      }
    }
  }
  if (error != DriverError::kNone) {
    close(fd);
    SetError(out, error);
    return;
  }
  Connection connection;
  connection.fd = fd;
  connection.readAhead = std::make_unique<uint8_t[]>(kReadAheadBytes);
  connections_.emplace(handle, std::move(connection));
  SetError(out, DriverError::kNone);
}

// Reads off and drops what is still unread, without waiting, and then closes: closing with
// unread bytes would make the kernel reset the connection, which can lose what was just sent.
void TcpdrvService::Close(const RegisterBlock& in, RegisterBlock& out) {
  Connection* connection = Find(in.bx);
  if (connection == nullptr) {
    SetError(out, DriverError::kBadHandle);
    return;
  }
  if (connection->fd >= 0) {
    for (int i = 0; i < kMaxDrainReads; ++i) {
      ssize_t count = recv(connection->fd, connection->readAhead.get(), kReadAheadBytes, MSG_DONTWAIT);
      if (count <= 0 && !(count < 0 && errno == EINTR)) break;
    }
    close(connection->fd);
  }
  connections_.erase(in.bx);
  SetError(out, DriverError::kNone);
}

// BX = handle, ES:DI = buffer, CX = its size. AX = bytes stored; never waits.
void TcpdrvService::Receive(const RegisterBlock& in, RegisterBlock& out) {
  out.ax = 0;
  Connection* connection = Find(in.bx);
  if (connection == nullptr) {
    SetError(out, DriverError::kBadHandle);
    return;
  }
  if (connection->Buffered() == 0) ReadAhead(*connection);
  std::size_t count = std::min<std::size_t>(in.cx, connection->Buffered());
  if (count > 0) {
    uint8_t* destination = Resolve(in.es, in.di, count);
    if (destination == nullptr) {
      SetError(out, DriverError::kBadBuffer);
      return;
    }
    std::memcpy(destination, connection->readAhead.get() + connection->begin, count);
    connection->begin += count;
    delivered_ = true;
  }
  out.ax = static_cast<uint16_t>(count);
  SetError(out, connection->lost ? DriverError::kConnectionLost : DriverError::kNone);
}

// BX = handle, ES:DI = the bytes, CX = their count, DX = ticks to wait. AX = bytes sent.
void TcpdrvService::Send(const RegisterBlock& in, RegisterBlock& out) {
  presentNow_();
  out.ax = 0;
  Connection* connection = Find(in.bx);
  if (connection == nullptr || connection->fd < 0) {
    SetError(out, connection == nullptr ? DriverError::kBadHandle : DriverError::kConnectionLost);
    return;
  }
  const uint8_t* bytes = Resolve(in.es, in.di, in.cx);
  if (bytes == nullptr) {
    SetError(out, DriverError::kBadBuffer);
    return;
  }
  int64_t deadline = MonotonicMs() + TicksToMs(in.dx);
  std::size_t sent = 0;
  DriverError error = DriverError::kNone;
  while (sent < in.cx) {
    ssize_t count = send(connection->fd, bytes + sent, in.cx - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(connection->fd, POLLOUT, deadline)) {
        error = DriverError::kTimedOut;
        break;
      }
    } else {
      Lose(*connection);
      error = DriverError::kConnectionLost;
      break;
    }
  }
  out.ax = static_cast<uint16_t>(sent);
  SetError(out, error);
}

// BX = handle. DH = state, AX = bytes waiting to be read.
void TcpdrvService::Status(const RegisterBlock& in, RegisterBlock& out) {
  Connection* connection = Find(in.bx);
  if (connection == nullptr) {
    out.ax = 0;
    out.dx = static_cast<uint16_t>(kStateClosed << 8 | static_cast<uint8_t>(DriverError::kBadHandle));
    return;
  }
  const bool held = connection->Buffered() > 0;
  ReadAhead(*connection);
  std::size_t waiting = connection->Buffered();
  int inKernel = 0;
  // Bytes may still wait in the socket behind those held (the socket is not read while some
  // are held) or behind a read that filled the whole buffer; past the cap they need not be
  // counted.
  const bool mayHoldMore = held || connection->end == kReadAheadBytes;
  if (mayHoldMore && waiting < kMaxBytesWaiting && connection->fd >= 0 &&
      ioctl(connection->fd, FIONREAD, &inKernel) == 0) {
    waiting += static_cast<std::size_t>(std::max(inKernel, 0));
  }
  out.ax = static_cast<uint16_t>(std::min<std::size_t>(waiting, kMaxBytesWaiting));
  DriverError error = connection->lost ? DriverError::kConnectionLost : DriverError::kNone;
  out.dx = static_cast<uint16_t>(StateOf(*connection) << 8 | static_cast<uint8_t>(error));
}

TcpdrvService::Connection* TcpdrvService::Find(uint16_t handle) {
  auto found = connections_.find(handle);
  return found == connections_.end() ? nullptr : &found->second;
}

// Fetches what the socket holds into the read-ahead buffer, without waiting.
void TcpdrvService::ReadAhead(Connection& connection) {
  // What is held is handed out first; the socket is read again only once it is all gone, so
  // that a busy connection costs one system call per buffer, not one per call.
  if (connection.fd < 0 || connection.peerClosed || connection.knownEmpty || connection.Buffered() > 0) return;
  connection.begin = connection.end = 0;
  ssize_t count = recv(connection.fd, connection.readAhead.get(), kReadAheadBytes, MSG_DONTWAIT);
  if (count > 0) {
    connection.end += static_cast<std::size_t>(count);
    connection.awaitingData = false;
  } else if (count == 0) {
    connection.peerClosed = true;
    connection.awaitingData = false;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    connection.awaitingData = true;
  } else if (errno != EINTR) {
    Lose(connection);
  }
}

// The socket is gone (reset, or a send failed). What was read ahead stays readable.
void TcpdrvService::Lose(Connection& connection) {
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
  connection.lost = true;
  connection.awaitingData = false;
}

// Established while anything is left to read, so that no reader loses the tail of what a
// peer sent before it closed; then Closed after a reset, CloseWait after the peer's close.
int TcpdrvService::StateOf(Connection& connection) {
  if (connection.Buffered() > 0) return kStateEstablished;
  if (connection.lost) return kStateClosed;
  if (connection.peerClosed) return kStateCloseWait;
  return kStateEstablished;
}

bool TcpdrvService::AddWaits(std::vector<pollfd>& fds) {
  waiting_.clear();
  bool allWaitedOn = true;
  for (auto& [handle, connection] : connections_) {
    bool atItsEnd = connection.fd < 0 || connection.peerClosed || connection.lost;
    if (atItsEnd && connection.Buffered() == 0) continue;
    if (!atItsEnd && connection.awaitingData && connection.Buffered() == 0) {
      fds.push_back({connection.fd, POLLIN, 0});
      waiting_.push_back(handle);
    } else {
      allWaitedOn = false;  // unread bytes, or not read since it last had some
    }
  }
  return allWaitedOn;
}

void TcpdrvService::NoteWaitResults(const std::vector<pollfd>& fds, std::size_t first) {
  for (std::size_t i = 0; i < waiting_.size() && first + i < fds.size(); ++i) {
    Connection* connection = Find(waiting_[i]);
    if (connection == nullptr) continue;
    bool ready = fds[first + i].revents != 0;
    connection->knownEmpty = !ready;
    if (ready) connection->awaitingData = false;
  }
}

void TcpdrvService::ForgetWaitResults() {
  for (auto& [handle, connection] : connections_) connection.knownEmpty = false;
}

}  // namespace platform
