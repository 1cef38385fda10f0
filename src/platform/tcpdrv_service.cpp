#include "platform/tcpdrv_service.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/tcpdrv_lookup.hpp"
#include "platform/tcpdrv_sockets.hpp"
#include "platform/tcpdrv_socks.hpp"

namespace platform {
namespace {

using tcpdrv::ConnState;
using tcpdrv::HighByte;
using tcpdrv::LowByte;
using tcpdrv::TicksToMs;

// Close reads off at most this many read-ahead buffers of unread bytes before it closes.
constexpr int kMaxDrainReads = 64;

void SetError(RegisterBlock& out, DriverError error) {
  out.dx = tcpdrv::Word(HighByte(out.dx), static_cast<uint8_t>(error));
}

// A failed open: the error in DL and, when there is a buffer for it, the reason text there
// with its length in AX.
void FailOpen(RegisterBlock& out, uint8_t* reasonBuffer, DriverError error, std::string_view reason) {
  std::size_t length = reasonBuffer == nullptr ? 0 : std::min(reason.size(), tcpdrv::kMaxReasonBytes);
  if (length > 0) std::memcpy(reasonBuffer, reason.data(), length);
  out.ax = static_cast<uint16_t>(length);
  out.cx = 0;
  SetError(out, error);
}

// An open whose connect failed (DL 3, with the system's text for the last address's error)
// or found no answer in its waiting time (DL 4).
void FailConnect(RegisterBlock& out, uint8_t* reasonBuffer, const ConnectResult& connected, int64_t waitMs) {
  if (connected.timedOut) return FailOpen(out, reasonBuffer, DriverError::kTimedOut, NoAnswerReason(waitMs));
  FailOpen(out, reasonBuffer, DriverError::kConnectFailed,
           std::strerror(connected.error != 0 ? connected.error : EHOSTUNREACH));
}

}  // namespace

const TcpdrvService::Answerer TcpdrvService::kCalls[] = {
    {tcpdrv::kCallInit, &TcpdrvService::Init},       {tcpdrv::kCallPoll, &TcpdrvService::Poll},
    {tcpdrv::kCallOpen, &TcpdrvService::Open},       {tcpdrv::kCallOpenByName, &TcpdrvService::OpenByName},
    {tcpdrv::kCallClose, &TcpdrvService::Close},     {tcpdrv::kCallReceive, &TcpdrvService::Receive},
    {tcpdrv::kCallSend, &TcpdrvService::Send},       {tcpdrv::kCallStatus, &TcpdrvService::Status},
    {tcpdrv::kCallListen, &TcpdrvService::Listen},   {tcpdrv::kCallLocalAddress, &TcpdrvService::LocalAddress},
};

TcpdrvService::TcpdrvService(std::function<void()> presentNow) : presentNow_(std::move(presentNow)) {}

TcpdrvService::~TcpdrvService() {
  for (auto& [handle, connection] : connections_) {
    if (connection.fd >= 0) close(connection.fd);
  }
}

bool TcpdrvService::Answer(uint16_t vector, const RegisterBlock& in, RegisterBlock& out) {
  out = in;
  if (in.ax == tcpdrv::kCallInit.Ax()) {
    vector_ = vector;
  } else if (vector != vector_) {
    return false;
  }
  for (const Answerer& answerer : kCalls) {
    if (answerer.call.Ax() == in.ax) {
      (this->*answerer.answer)(in, out);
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

// The next handle number into BX; false (BX = 0, DL set) once they are used up.
bool TcpdrvService::NewHandle(RegisterBlock& out, uint16_t& handle) {
  if (nextHandle_ > kLastHandle) {
    out.bx = kNoHandle;
    SetError(out, DriverError::kNoHandles);
    return false;
  }
  handle = static_cast<uint16_t>(nextHandle_++);
  out.bx = handle;
  return true;
}

void TcpdrvService::Keep(uint16_t handle, int fd, std::unique_ptr<TlsSession> tls) {
  Connection connection;
  connection.fd = fd;
  connection.capacity = tls ? kReadAheadBytes : kPlainReadAheadBytes;
  connection.readAhead = std::make_unique<uint8_t[]>(connection.capacity);
  connection.tls = std::move(tls);
  connections_.emplace(handle, std::move(connection));
}

// BX = 0, CX = port, DX = ticks to wait, DI = first and second octet, SI = third and fourth
// (lower octet in the low byte), ES:BP = where the reason for a failure goes (none when it
// lies outside the data segment). Returns the handle in BX; a failed open gives a handle that
// holds nothing and reports Closed, with DL = 3 (connect failed) or 4 (timed out) and AX = the
// length of the reason text at ES:BP. 0.0.0.0 is never connected to (Linux would take it for
// the local machine).
void TcpdrvService::Open(const RegisterBlock& in, RegisterBlock& out) {
  presentNow_();
  out.ax = 0;
  uint16_t handle = 0;
  if (!NewHandle(out, handle)) return;

  SocketAddress address;
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  ipv4->sin_family = AF_INET;
  ipv4->sin_port = htons(in.cx);
  const uint8_t octets[4] = {LowByte(in.di), HighByte(in.di), LowByte(in.si), HighByte(in.si)};
  std::memcpy(&ipv4->sin_addr.s_addr, octets, sizeof octets);
  address.length = sizeof(sockaddr_in);

  const int64_t waitMs = TicksToMs(in.dx);
  ConnectResult connected = ConnectFirst({address}, SteadyClockMs() + waitMs);
  if (connected.fd < 0) return FailConnect(out, Resolve(in.es, in.bp, tcpdrv::kMaxReasonBytes), connected, waitMs);
  Keep(handle, connected.fd, nullptr);
  SetError(out, DriverError::kNone);
}

// BX = flags (bit 0: TLS, bit 2: through the proxy whose record follows the name), CX = port,
// DX = ticks to wait for everything (the lookup, every connect, the handshake; the proxy has
// kProxyAnswerMs for its part), DS:SI = the name (a host name, or an IPv4 or IPv6 address),
// BP = its length, ES:DI = where the reason for a failure goes (and, with bit 1 of BX, the
// credentials of the TLS handshake before that). Returns the handle in BX, as the open by
// address does; DL = 1 (name not found), 2 (TLS failed), 3 (connect failed), 4 (timed out),
// 10 (the proxy did not connect) or 11 (the proxy refused the log-in) with AX = the length of
// the reason text at ES:DI.
void TcpdrvService::OpenByName(const RegisterBlock& in, RegisterBlock& out) {
  presentNow_();
  out.ax = 0;
  uint16_t handle = 0;
  if (!NewHandle(out, handle)) return;
  const uint8_t* nameBytes = Resolve(in.ds, in.si, in.bp);
  // The reason, and after it the fingerprint of a certificate that failed.
  uint8_t* reasonBuffer = Resolve(in.es, in.di, tcpdrv::kMaxReasonBytes + tcpdrv::kFingerprintBytes);
  if (nameBytes == nullptr || reasonBuffer == nullptr) {
    SetError(out, DriverError::kBadBuffer);
    return;
  }
  const std::string name(reinterpret_cast<const char*>(nameBytes), in.bp);
  // The credentials are read before anything else: the reason for a failure takes their place.
  tcpdrv::Credentials credentials;
  if ((in.bx & tcpdrv::kOpenFlagTls) && (in.bx & tcpdrv::kOpenFlagCredentials)) {
    const uint8_t* record = Resolve(in.es, in.di, tcpdrv::kCredentialsBytes);
    std::optional<tcpdrv::Credentials> read = record != nullptr ? tcpdrv::ReadCredentials(record) : std::nullopt;
    if (!read) {
      SetError(out, DriverError::kBadBuffer);
      return;
    }
    credentials = std::move(*read);
  }

  // Through a proxy only the proxy's own name is looked up and connected to; the server's
  // goes to the proxy as it is.
  std::optional<tcpdrv::Proxy> proxy;
  if (in.bx & tcpdrv::kOpenFlagProxy) {
    const std::size_t at = std::size_t{in.si} + in.bp;
    const uint8_t* record = at > 0xFFFF ? nullptr : Resolve(in.ds, static_cast<uint16_t>(at), tcpdrv::kProxyRecordBytes);
    if (record == nullptr) {
      SetError(out, DriverError::kBadBuffer);
      return;
    }
    proxy = tcpdrv::ReadProxy(record);
    if (std::string problem = SocksRequestProblem(*proxy, name); !problem.empty()) {
      return FailOpen(out, reasonBuffer, DriverError::kProxyFailed, problem);
    }
  }

  const int64_t socksStartMs = SocksClockMs();
  int64_t startMs = SteadyClockMs();
  const int64_t waitMs = TicksToMs(in.dx);
  LookupResult found = proxy ? LookUp(proxy->host, proxy->port, startMs, waitMs) : LookUp(name, in.cx, startMs, waitMs);
  if (!found.found) return FailOpen(out, reasonBuffer, DriverError::kNameNotFound, found.reason);
  ConnectResult connected = ConnectFirst(found.addresses, startMs + waitMs);
  if (connected.fd < 0) return FailConnect(out, reasonBuffer, connected, waitMs);
  bool literal = found.literal;
  if (proxy) {
    SocksResult through = SocksConnect(connected.fd, *proxy, name, in.cx, socksStartMs);
    if (through.error != DriverError::kNone) {
      close(connected.fd);
      return FailOpen(out, reasonBuffer, through.error, through.reason);
    }
    // The handshake has its own waiting time once the proxy has reached the server.
    startMs = SteadyClockMs();
    in6_addr any{};
    literal = inet_pton(AF_INET, name.c_str(), &any) == 1 || inet_pton(AF_INET6, name.c_str(), &any) == 1;
  }
  std::unique_ptr<TlsSession> tls;
  if (in.bx & tcpdrv::kOpenFlagTls) {
    tls = std::make_unique<TlsSession>();
    std::string reason;
    if (!tls->Connect(connected.fd, name, literal, credentials, startMs + waitMs, waitMs, reason)) {
      close(connected.fd);
      FailOpen(out, reasonBuffer, DriverError::kTlsFailed, reason);
      const std::string fingerprint = tls->FailedPeerFingerprint();
      if (fingerprint.size() == tcpdrv::kFingerprintBytes) {
        std::memcpy(reasonBuffer + out.ax, fingerprint.data(), fingerprint.size());
        out.cx = static_cast<uint16_t>(fingerprint.size());
      }
      return;
    }
  }
  Keep(handle, connected.fd, std::move(tls));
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
    Flush(*connection);
    if (connection->tls && !connection->lost) connection->tls->Shutdown();
  }
  if (connection->fd >= 0) {
    for (int i = 0; i < kMaxDrainReads; ++i) {
      ssize_t count = recv(connection->fd, connection->readAhead.get(), connection->capacity, MSG_DONTWAIT);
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

// BX = handle, ES:DI = the bytes, CX = their count, DX = ticks to wait. AX = bytes taken.
// The bytes join the connection's queue whole, behind what is still queued, and go out as the
// socket takes them, here and in the idle step. Only when the queue has no room for them does
// the send wait, at most DX ticks; if no room comes, the connection is closed as lost, so that
// no part of these bytes or of later ones is ever glued onto a line that went out cut short.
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
  Flush(*connection);
  const int64_t deadline = SteadyClockMs() + TicksToMs(in.dx);
  while (connection->fd >= 0 && connection->Queued() + in.cx > kSendQueueBytes) {
    if (!WaitFor(connection->fd, connection->writeWants, deadline)) {
      Lose(*connection);
      SetError(out, DriverError::kTimedOut);
      return;
    }
    Flush(*connection);
  }
  if (connection->fd < 0) {
    SetError(out, DriverError::kConnectionLost);
    return;
  }
  if (connection->Queued() == 0) {
    connection->outgoing.clear();
    connection->outBegin = 0;
    connection->stalledSinceMs = SteadyClockMs();
    connection->sendWaitMs = TicksToMs(in.dx);
  }
  connection->outgoing.append(reinterpret_cast<const char*>(bytes), in.cx);
  Flush(*connection);
  delivered_ = delivered_ || in.cx > 0;
  out.ax = in.cx;
  SetError(out, connection->fd < 0 ? DriverError::kConnectionLost : DriverError::kNone);
}

// Hands queued bytes to the socket without waiting. A queue that has not moved for the
// waiting time of its send means a server that has stopped reading: the connection is lost.
void TcpdrvService::Flush(Connection& connection) {
  while (connection.fd >= 0 && connection.Queued() > 0) {
    const uint8_t* front = reinterpret_cast<const uint8_t*>(connection.outgoing.data()) + connection.outBegin;
    std::size_t length = connection.retryLength > 0 ? connection.retryLength : connection.Queued();
    std::size_t count = 0;
    bool wouldBlock = false;
    if (connection.tls) {
      TlsIo result = connection.tls->Write(front, length, count, connection.writeWants);
      if (result == TlsIo::kWouldBlock) wouldBlock = true;
      else if (result != TlsIo::kBytes) return Lose(connection);
      connection.retryLength = wouldBlock ? length : 0;
    } else {
      ssize_t sent = send(connection.fd, front, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        count = static_cast<std::size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        connection.writeWants = POLLOUT;
        wouldBlock = true;
      } else {
        return Lose(connection);
      }
    }
    if (wouldBlock) break;
    connection.outBegin += count;
    connection.stalledSinceMs = SteadyClockMs();
  }
  if (connection.Queued() == 0) {
    connection.outgoing.clear();
    connection.outBegin = 0;
    return;
  }
  if (connection.outBegin > kSendQueueBytes) {
    connection.outgoing.erase(0, connection.outBegin);
    connection.outBegin = 0;
  }
  if (SteadyClockMs() - connection.stalledSinceMs >= connection.sendWaitMs) Lose(connection);
}

void TcpdrvService::Drain() {
  for (auto& [handle, connection] : connections_) {
    if (connection.fd >= 0 && connection.Queued() > 0) Flush(connection);
  }
}

bool TcpdrvService::HoldsBytes() const {
  for (const auto& [handle, connection] : connections_) {
    if (connection.HeldByTls() > 0) return true;
  }
  return false;
}

// A listening socket bound to a port from CX to BP (both 0: any free port), on every
// address: IPv6 taking IPv4 peers too, or IPv4 alone where the machine has no IPv6.
void TcpdrvService::Listen(const RegisterBlock& in, RegisterBlock& out) {
  out.ax = 0;
  uint8_t* reasonBuffer = Resolve(in.es, in.di, tcpdrv::kMaxReasonBytes);
  const uint16_t low = in.cx;
  const uint16_t high = in.cx == 0 ? 0 : std::max(in.cx, in.bp);
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const bool ipv6 = fd >= 0;
  if (ipv6) {
    const int no = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  } else {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  int error = errno;
  bool bound = false;
  for (uint32_t port = low; fd >= 0 && !bound && port <= high; ++port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
      auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
      address->sin6_family = AF_INET6;
      address->sin6_addr = in6addr_any;
      address->sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof(sockaddr_in6);
    } else {
      auto* address = reinterpret_cast<sockaddr_in*>(&storage);
      address->sin_family = AF_INET;
      address->sin_addr.s_addr = htonl(INADDR_ANY);
      address->sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof(sockaddr_in);
    }
    bound = bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 && listen(fd, 1) == 0;
    if (!bound) error = errno;
  }
  uint16_t handle = 0;
  if (!bound || !NewHandle(out, handle)) {
    if (fd >= 0) close(fd);
    out.bx = kNoHandle;
    return FailOpen(out, reasonBuffer, DriverError::kListenFailed, std::strerror(error != 0 ? error : EADDRINUSE));
  }
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  out.cx = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  Keep(handle, fd, nullptr);
  connections_[handle].listening = true;
  SetError(out, DriverError::kNone);
}

// BX = handle, ES:DI = buffer of kMaxAddressText bytes. AX = length of the address text.
void TcpdrvService::LocalAddress(const RegisterBlock& in, RegisterBlock& out) {
  out.ax = 0;
  Connection* connection = Find(in.bx);
  uint8_t* buffer = Resolve(in.es, in.di, tcpdrv::kMaxAddressText);
  if (connection == nullptr || connection->fd < 0 || buffer == nullptr) {
    SetError(out, connection == nullptr ? DriverError::kBadHandle : DriverError::kBadBuffer);
    return;
  }
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  char text[INET6_ADDRSTRLEN] = {};
  if (getsockname(connection->fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    SetError(out, DriverError::kConnectionLost);
    return;
  }
  if (storage.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
  } else {
    const in6_addr& address = reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr;
    // An IPv4 peer reached through an IPv6 socket: its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&address)) inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
    else inet_ntop(AF_INET6, &address, text, sizeof text);
  }
  const std::size_t count = std::min(std::strlen(text), tcpdrv::kMaxAddressText);
  std::memcpy(buffer, text, count);
  out.ax = static_cast<uint16_t>(count);
  SetError(out, DriverError::kNone);
}

// A listening connection whose peer has connected: the peer's socket takes the listener's
// place, and the listener is closed.
void TcpdrvService::TakePeer(Connection& connection) {
  const int peer = accept4(connection.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (peer < 0) return;
  close(connection.fd);
  connection.fd = peer;
  connection.listening = false;
  connection.awaitingData = false;
  connection.knownEmpty = false;
}

// BX = handle. DH = state, AX = bytes waiting to be read, CX = room in the send queue.
void TcpdrvService::Status(const RegisterBlock& in, RegisterBlock& out) {
  Connection* connection = Find(in.bx);
  if (connection == nullptr) {
    out.ax = 0;
    out.dx = tcpdrv::StatusDx(ConnState::Closed, DriverError::kBadHandle);
    return;
  }
  if (connection->listening) {
    connection->knownEmpty = false;
    TakePeer(*connection);
    if (connection->listening) {
      out.ax = 0;
      out.cx = 0;
      out.dx = tcpdrv::StatusDx(ConnState::Listen);
      return;
    }
  }
  out.cx = static_cast<uint16_t>(std::min<std::size_t>(kSendQueueBytes - std::min(kSendQueueBytes, connection->Queued()), 0xFFFF));
  ReadAhead(*connection);
  std::size_t waiting = connection->Buffered() + connection->HeldByTls();
  int inKernel = 0;
  if (waiting < kMaxBytesWaiting && connection->end == connection->capacity && connection->fd >= 0 &&
      ioctl(connection->fd, FIONREAD, &inKernel) == 0) {
    waiting += static_cast<std::size_t>(std::max(inKernel, 0));
  }
  out.ax = static_cast<uint16_t>(std::min<std::size_t>(waiting, kMaxBytesWaiting));
  DriverError error = connection->lost ? DriverError::kConnectionLost : DriverError::kNone;
  out.dx = tcpdrv::StatusDx(StateOf(*connection), error);
}

TcpdrvService::Connection* TcpdrvService::Find(uint16_t handle) {
  auto found = connections_.find(handle);
  return found == connections_.end() ? nullptr : &found->second;
}

// Fetches what the socket holds into the read-ahead buffer, without waiting.
void TcpdrvService::ReadAhead(Connection& connection) {
  if (connection.listening || connection.fd < 0 || connection.peerClosed || connection.knownEmpty) return;
  // A bulk sender keeps the buffer of a plain socket full: its unread bytes are moved to the
  // front and the buffer refilled only once half of it has been handed out, so that a status
  // or receive costs no system call and no copy in between. A TLS connection is topped up
  // whenever there is room, from what OpenSSL already holds.
  const std::size_t capacity = connection.capacity;
  const std::size_t refillRoom = connection.tls ? 1 : capacity / 2;
  const bool moveToFront = connection.tls ? connection.end == capacity : connection.begin >= refillRoom;
  if (connection.Buffered() == 0) {
    connection.begin = connection.end = 0;
  } else if (connection.begin > 0 && moveToFront) {
    std::memmove(connection.readAhead.get(), connection.readAhead.get() + connection.begin, connection.Buffered());
    connection.end -= connection.begin;
    connection.begin = 0;
  }
  if (capacity - connection.end < refillRoom) return;
  ssize_t count = ReadSocket(connection, connection.readAhead.get() + connection.end, capacity - connection.end);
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

// What recv() would say, through TLS when the connection has it: a count, 0 at the end of
// the stream, or -1 with errno (EAGAIN when nothing has come).
ssize_t TcpdrvService::ReadSocket(Connection& connection, uint8_t* into, std::size_t capacity) {
  if (!connection.tls) return recv(connection.fd, into, capacity, MSG_DONTWAIT);
  std::size_t count = 0;
  short wants = 0;
  switch (connection.tls->Read(into, capacity, count, wants)) {
    case TlsIo::kBytes:
      return static_cast<ssize_t>(count);
    case TlsIo::kClosed:
      return 0;
    case TlsIo::kWouldBlock:
      errno = EAGAIN;
      return -1;
    case TlsIo::kLost:
      break;
  }
  errno = ECONNRESET;
  return -1;
}

// The socket is gone (reset, or a send failed). What was read ahead stays readable; what
// OpenSSL held goes with its session, which nothing can read from any more.
void TcpdrvService::Lose(Connection& connection) {
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
  connection.tls.reset();
  connection.outgoing.clear();
  connection.outBegin = 0;
  connection.retryLength = 0;
  connection.lost = true;
  connection.awaitingData = false;
}

// Established while anything is left to read, so that no reader loses the tail of what a
// peer sent before it closed; then Closed after a reset, CloseWait after the peer's close.
tcpdrv::ConnState TcpdrvService::StateOf(Connection& connection) {
  if (connection.Buffered() > 0 || connection.HeldByTls() > 0) return ConnState::Established;
  if (connection.lost) return ConnState::Closed;
  if (connection.peerClosed) return ConnState::CloseWait;
  return ConnState::Established;
}

bool TcpdrvService::AddWaits(std::vector<pollfd>& fds) {
  waiting_.clear();
  bool allWaitedOn = true;
  for (auto& [handle, connection] : connections_) {
    bool atItsEnd = connection.fd < 0 || connection.peerClosed || connection.lost;
    bool unread = connection.Buffered() > 0 || connection.HeldByTls() > 0;
    short events = 0;
    if (connection.listening) {
      events = POLLIN;  // a peer connecting
    } else if (!atItsEnd && connection.awaitingData && !unread) {
      events = POLLIN;
    } else if (!atItsEnd || unread) {
      allWaitedOn = false;  // unread bytes, or not read since it last had some
    }
    if (connection.fd >= 0 && connection.Queued() > 0) {
      // Queued bytes: woken when the socket takes more, and soon enough to give up in time.
      events = static_cast<short>(events | connection.writeWants);
      allWaitedOn = false;
    }
    if (events == 0) continue;
    fds.push_back({connection.fd, events, 0});
    waiting_.push_back(handle);
  }
  return allWaitedOn;
}

void TcpdrvService::NoteWaitResults(const std::vector<pollfd>& fds, std::size_t first) {
  for (std::size_t i = 0; i < waiting_.size() && first + i < fds.size(); ++i) {
    Connection* connection = Find(waiting_[i]);
    if (connection == nullptr) continue;
    if (!(fds[first + i].events & POLLIN)) continue;  // waited on for its queue only
    bool ready = (fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    connection->knownEmpty = !ready;
    if (ready) connection->awaitingData = false;
  }
}

void TcpdrvService::ForgetWaitResults() {
  for (auto& [handle, connection] : connections_) connection.knownEmpty = false;
}

}  // namespace platform
