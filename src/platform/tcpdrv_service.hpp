// A TCPDRV of the client's own over non-blocking POSIX sockets. It answers the software
// interrupt with TCPDRV's register contract: AH and AL select the call, the results come back
// in the output registers, and the client's buffers are found through ES:DI in its data
// segment. Beyond the DOS driver's calls it opens a connection by host name, with TLS when
// asked (tcpdrv_lookup, tcpdrv_sockets and tcpdrv_tls hold that work).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/tcpdrv_contract.hpp"
#include "platform/tcpdrv_tls.hpp"

namespace platform {

// The service's error codes are the contract's.
using tcpdrv::DriverError;

class TcpdrvService {
 public:
  static constexpr uint16_t kFirstHandle = 1;
  // Handles are never reused and FFFFh (the client's "no connection") is never one; once the
  // numbers are used up, open hands out 0, which is never a connection.
  static constexpr uint16_t kLastHandle = 0xFFFE;
  static constexpr uint16_t kNoHandle = 0;
  // What a connection reads ahead: a TLS connection this much (OpenSSL holds a record of its
  // own besides), a plain socket more, since every read from it costs the kernel's work
  // of acknowledging.
  static constexpr std::size_t kReadAheadBytes = 16 * 1024;
  static constexpr std::size_t kPlainReadAheadBytes = 64 * 1024;
  static constexpr uint16_t kMaxBytesWaiting = 0x7FFF;
  // Bytes a connection may hold that the peer has not yet taken; a send that finds the
  // queue full waits, for at most its waiting time, for room.
  static constexpr std::size_t kSendQueueBytes = 64 * 1024;

  // `presentNow` is called before a call that may wait (open, send), so that the screen
  // shows what the client drew before it.
  explicit TcpdrvService(std::function<void()> presentNow);
  ~TcpdrvService();
  TcpdrvService(const TcpdrvService&) = delete;
  TcpdrvService& operator=(const TcpdrvService&) = delete;

  // Answers an interrupt raised at `vector`: `out` is `in` with the call's results. Returns
  // false, leaving `out` = `in`, when the driver does not sit at that vector. The init call
  // (AX = 00FFh) places the driver at the vector it is raised at; until then it sits at 61h.
  bool Answer(uint16_t vector, const RegisterBlock& in, RegisterBlock& out);

  // True once after a receive handed out bytes or a send took some: the pass did work on a
  // connection, and the loop looks again at once (a file being sent keeps it so while the
  // socket takes every piece, which no wait would wake it for).
  bool TakeDelivered();

  // The idle step: hands queued bytes to the sockets without waiting, and closes, as lost, a
  // connection whose queued bytes have not moved for the waiting time of their send.
  void Drain();
  // True while OpenSSL holds received bytes that no socket shows: the idle step must not sleep.
  bool HoldsBytes() const;

  // The idle step's wait: the sockets that can still bring something new and whose last read
  // found nothing are added to `fds`; after the wait, NoteWaitResults takes the same entries
  // (starting at `first`) back. Until the next ForgetWaitResults, a socket the wait found
  // quiet is known to be empty and is not read again. AddWaits is false when a connection
  // that still has something for the client was left out (bytes unread, or not read since
  // the last wait found it ready), or when a connection has queued bytes (added to wait
  // until its socket takes more): the wait must then be short.
  bool AddWaits(std::vector<pollfd>& fds);
  void NoteWaitResults(const std::vector<pollfd>& fds, std::size_t first);
  void ForgetWaitResults();

 private:
  struct Connection {
    int fd = -1;                      // -1 once the socket is gone (reset, failed send)
    std::unique_ptr<uint8_t[]> readAhead;
    std::size_t capacity = 0;         // of readAhead
    std::size_t begin = 0, end = 0;   // unread bytes of readAhead
    bool peerClosed = false;          // the peer's end of stream has been read
    bool lost = false;                // reset, or a send failed
    bool awaitingData = false;        // the last read found the socket empty
    bool knownEmpty = false;          // the last idle wait found nothing on it
    bool listening = false;           // fd listens; the first peer that connects takes its place
    std::unique_ptr<TlsSession> tls;  // set for a connection opened with TLS
    // Bytes handed over by sends and not yet taken by the socket, from outBegin on. Each send
    // is queued whole or not at all, so the peer never sees a line with another glued on.
    std::string outgoing;
    std::size_t outBegin = 0;
    int64_t stalledSinceMs = 0;       // when the queue last moved (or was started)
    int64_t sendWaitMs = 0;           // the waiting time of the send that started the queue
    short writeWants = POLLOUT;       // what the socket must be ready for before a retry
    std::size_t retryLength = 0;      // a TLS write that would block is repeated this long

    std::size_t Buffered() const { return end - begin; }
    std::size_t Queued() const { return outgoing.size() - outBegin; }
    std::size_t HeldByTls() const { return tls ? tls->Pending() : 0; }
  };

  void Init(const RegisterBlock& in, RegisterBlock& out);
  void Open(const RegisterBlock& in, RegisterBlock& out);
  void OpenByName(const RegisterBlock& in, RegisterBlock& out);
  void Close(const RegisterBlock& in, RegisterBlock& out);
  void Receive(const RegisterBlock& in, RegisterBlock& out);
  void Send(const RegisterBlock& in, RegisterBlock& out);
  void Status(const RegisterBlock& in, RegisterBlock& out);
  void Poll(const RegisterBlock& in, RegisterBlock& out);
  void Listen(const RegisterBlock& in, RegisterBlock& out);
  void LocalAddress(const RegisterBlock& in, RegisterBlock& out);
  static void TakePeer(Connection& connection);

  Connection* Find(uint16_t handle);
  bool NewHandle(RegisterBlock& out, uint16_t& handle);
  void Keep(uint16_t handle, int fd, std::unique_ptr<TlsSession> tls);
  void ReadAhead(Connection& connection);
  static ssize_t ReadSocket(Connection& connection, uint8_t* into, std::size_t capacity);
  void Flush(Connection& connection);
  void Lose(Connection& connection);
  static tcpdrv::ConnState StateOf(Connection& connection);

  std::function<void()> presentNow_;
  uint16_t vector_ = tcpdrv::kDefaultVector;
  uint32_t nextHandle_ = kFirstHandle;
  std::map<uint16_t, Connection> connections_;
  std::vector<uint16_t> waiting_;  // handles added by the last AddWaits, in order
  bool delivered_ = false;

  struct Answerer {
    tcpdrv::Call call;
    void (TcpdrvService::*answer)(const RegisterBlock&, RegisterBlock&);
  };
  static const Answerer kCalls[];
};

}  // namespace platform
