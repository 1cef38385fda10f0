// A TCPDRV of the client's own over non-blocking POSIX sockets. It answers the software
// interrupt with TCPDRV's register contract: AH and AL select the call, the results come back
// in the output registers, and the client's buffers are found through ES:DI in its data
// segment.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/platform.hpp"

namespace platform {

// Error codes returned in DL.
enum class DriverError : uint8_t {
  kNone = 0,
  kBadHandle = 1,        // not a connection this driver has open
  kConnectFailed = 2,    // refused, unreachable, or no socket to be had
  kTimedOut = 3,         // open or send ran out of its waiting time
  kBadBuffer = 4,        // ES:DI and CX do not lie inside the data segment
  kConnectionLost = 5,   // reset by the peer, or a send failed
  kBadFunction = 6,      // AH/AL select no call of this driver
  kNoHandles = 7,        // every handle number of this run has been handed out
};

class TcpdrvService {
 public:
  static constexpr uint16_t kDefaultVector = 0x61;
  static constexpr uint16_t kFirstHandle = 1;
  // Handles are never reused and FFFFh (the client's "no connection") is never one; once the
  // numbers are used up, open hands out 0, which is never a connection.
  static constexpr uint16_t kLastHandle = 0xFFFE;
  static constexpr uint16_t kNoHandle = 0;
  static constexpr std::size_t kReadAheadBytes = 64 * 1024;
  static constexpr uint16_t kMaxBytesWaiting = 0x7FFF;
  static constexpr int kStateClosed = 0, kStateEstablished = 4, kStateCloseWait = 7;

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

  // True once after a receive handed out bytes.
  bool TakeDelivered();

  // The idle step's wait: the sockets that can still bring something new and whose last read
  // found nothing are added to `fds`; after the wait, NoteWaitResults takes the same entries
  // (starting at `first`) back. Until the next ForgetWaitResults, a socket the wait found
  // quiet is known to be empty and is not read again. AddWaits is false when a connection
  // that still has something for the client was left out (bytes unread, or not read since
  // the last wait found it ready): the wait must then be short.
  bool AddWaits(std::vector<pollfd>& fds);
  void NoteWaitResults(const std::vector<pollfd>& fds, std::size_t first);
  void ForgetWaitResults();

 private:
  struct Connection {
    int fd = -1;                      // -1 once the socket is gone (reset, failed send)
    std::unique_ptr<uint8_t[]> readAhead;
    std::size_t begin = 0, end = 0;   // unread bytes of readAhead
    bool peerClosed = false;          // the peer's end of stream has been read
    bool lost = false;                // reset, or a send failed
    bool awaitingData = false;        // the last read found the socket empty
    bool knownEmpty = false;          // the last idle wait found nothing on it

    std::size_t Buffered() const { return end - begin; }
  };

  void Init(const RegisterBlock& in, RegisterBlock& out);
  void Open(const RegisterBlock& in, RegisterBlock& out);
  void Close(const RegisterBlock& in, RegisterBlock& out);
  void Receive(const RegisterBlock& in, RegisterBlock& out);
  void Send(const RegisterBlock& in, RegisterBlock& out);
  void Status(const RegisterBlock& in, RegisterBlock& out);
  void Poll(const RegisterBlock& in, RegisterBlock& out);

  Connection* Find(uint16_t handle);
  void ReadAhead(Connection& connection);
  void Lose(Connection& connection);
  static int StateOf(Connection& connection);

  std::function<void()> presentNow_;
  uint16_t vector_ = kDefaultVector;
  uint32_t nextHandle_ = kFirstHandle;
  std::map<uint16_t, Connection> connections_;
  std::vector<uint16_t> waiting_;  // handles added by the last AddWaits, in order
  bool delivered_ = false;

  struct Call {
    uint8_t ah, al;
    void (TcpdrvService::*answer)(const RegisterBlock&, RegisterBlock&);
  };
  static const Call kCalls[];
};

}  // namespace platform
