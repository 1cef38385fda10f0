// The TCPDRV service against real sockets on 127.0.0.1: a listening socket made by the test
// is the peer. Waits in these tests only give the loopback time to deliver; none decides a
// result by how long something took.
#include "platform/tcpdrv_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "net/net.hpp"

namespace {

using platform::RegisterBlock;
using platform::TcpdrvService;

constexpr uint16_t kTicks5s = 91;
constexpr auto kPatience = std::chrono::seconds(5);  // a safety net for a loaded machine

struct Status {
  int state;
  int waiting;
};

// A listening socket on 127.0.0.1 with a free port.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, backlog);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t Port() const { return port_; }
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  void Close() {
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
}

// Reads from the peer's socket until `count` bytes have come or the peer's side ends.
std::string ReadPeer(int fd, std::size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 5000) <= 0) break;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void SetLingerZero(int fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

class TcpdrvServiceTest : public ::testing::Test {
 protected:
  RegisterBlock Raise(RegisterBlock in, uint16_t vector = TcpdrvService::kDefaultVector) {
    RegisterBlock out;
    service.Answer(vector, in, out);
    return out;
  }

  uint16_t Open(uint16_t port, uint16_t ticks = kTicks5s) {
    RegisterBlock in;
    in.ax = 0x1000;
    in.cx = port;
    in.dx = ticks;
    in.di = 127 + 256 * 0;  // 127.0.0.1
    in.si = 0 + 256 * 1;
    return Raise(in).bx;
  }

  Status StatusOf(uint16_t handle) {
    RegisterBlock in;
    in.ax = 0x1400;
    in.bx = handle;
    RegisterBlock out = Raise(in);
    return {out.dx >> 8, out.ax};
  }

  std::string Receive(uint16_t handle, uint16_t capacity = net::kTcpInBufferSize) {
    RegisterBlock in;
    in.ax = 0x1201;
    in.bx = handle;
    in.es = platform::kDataSegment;
    in.di = net::kTcpInBufferOffset;
    in.cx = capacity;
    RegisterBlock out = Raise(in);
    EXPECT_LE(out.ax, capacity);
    return std::string(reinterpret_cast<const char*>(platform::Resolve(in.es, in.di, out.ax)), out.ax);
  }

  RegisterBlock Send(uint16_t handle, const std::string& bytes) {
    std::memcpy(platform::Resolve(platform::kDataSegment, net::kTcpOutBufferOffset, bytes.size()), bytes.data(),
                bytes.size());
    RegisterBlock in;
    in.ax = 0x1304;
    in.bx = handle;
    in.es = platform::kDataSegment;
    in.di = net::kTcpOutBufferOffset;
    in.cx = static_cast<uint16_t>(bytes.size());
    in.dx = kTicks5s;
    return Raise(in);
  }

  void Close(uint16_t handle) {
    RegisterBlock in;
    in.ax = 0x1101;
    in.bx = handle;
    Raise(in);
  }

  // Asks for the status until `done` holds (or patience runs out); the last status.
  Status StatusUntil(uint16_t handle, const std::function<bool(Status)>& done) {
    auto giveUp = std::chrono::steady_clock::now() + kPatience;
    Status status = StatusOf(handle);
    while (!done(status) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      status = StatusOf(handle);
    }
    return status;
  }

  // Receives until `count` bytes have come (or patience runs out).
  std::string ReceiveUntil(uint16_t handle, std::size_t count) {
    auto giveUp = std::chrono::steady_clock::now() + kPatience;
    std::string bytes;
    while (bytes.size() < count && std::chrono::steady_clock::now() < giveUp) {
      std::string chunk = Receive(handle);
      if (chunk.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      bytes += chunk;
    }
    return bytes;
  }

  int presents = 0;
  TcpdrvService service{[this] { ++presents; }};
};

TEST_F(TcpdrvServiceTest, InitAnswersZero) {
  RegisterBlock in;
  in.ax = 0x00FF;
  in.bx = 0x1234;
  RegisterBlock out = Raise(in);
  EXPECT_EQ(out.ax, 0);
  EXPECT_EQ(out.bx, 0x1234) << "registers the call does not use are handed back";
}

TEST_F(TcpdrvServiceTest, ConnectsAndReportsEstablished) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  EXPECT_EQ(handle, TcpdrvService::kFirstHandle);
  EXPECT_GE(presents, 1) << "the screen is shown before the open may wait";
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(StatusOf(handle).state, 4);
  EXPECT_EQ(StatusOf(handle).waiting, 0);
  close(peer);
}

TEST_F(TcpdrvServiceTest, RefusedOpenLeavesAClosedHandleWithoutASocket) {
  Listener listener;
  uint16_t port = listener.Port();
  listener.Close();  // nothing listens there now
  uint16_t handle = Open(port);
  EXPECT_NE(handle, 0);
  EXPECT_NE(handle, 0xFFFF);
  EXPECT_EQ(StatusOf(handle).state, 0);
  EXPECT_EQ(StatusOf(handle).waiting, 0);
  EXPECT_EQ(Receive(handle), "");
  std::vector<pollfd> fds;
  service.AddWaits(fds);
  EXPECT_TRUE(fds.empty());
}

TEST_F(TcpdrvServiceTest, OpenThatIsNeverAnsweredGivesUpAfterItsTicks) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  Listener listener(0);
  uint16_t first = Open(listener.Port());
  ASSERT_EQ(StatusOf(first).state, 4);
  uint16_t second = Open(listener.Port(), 2);
  EXPECT_EQ(StatusOf(second).state, 0);
  EXPECT_EQ(second, first + 1);
}

TEST_F(TcpdrvServiceTest, DataFlowsBothWays) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  std::string line = ":server 001 me :Welcome\r\n";
  line.push_back('\0');  // every byte passes unchanged, NUL included
  line += "\x1b[2J\xff";
  SendAll(peer, line);
  Status status = StatusUntil(handle, [&](Status s) { return s.waiting == static_cast<int>(line.size()); });
  EXPECT_EQ(status.state, 4);
  EXPECT_EQ(status.waiting, static_cast<int>(line.size()));
  EXPECT_EQ(Receive(handle), line);
  EXPECT_TRUE(service.TakeDelivered());
  EXPECT_FALSE(service.TakeDelivered());
  EXPECT_EQ(Receive(handle), "") << "receive never waits";
  EXPECT_FALSE(service.TakeDelivered());

  int presentsBefore = presents;
  RegisterBlock out = Send(handle, "NICK me\r\n");
  EXPECT_EQ(out.ax, 9);
  EXPECT_GT(presents, presentsBefore) << "the screen is shown before the send may wait";
  EXPECT_EQ(ReadPeer(peer, 9), "NICK me\r\n");
  close(peer);
}

TEST_F(TcpdrvServiceTest, ReceiveHandsOutAtMostCxBytesAndKeepsTheRest) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  SendAll(peer, bytes);
  StatusUntil(handle, [](Status s) { return s.waiting == 3000; });
  std::string first = Receive(handle, 1024);
  EXPECT_EQ(first.size(), 1024u);
  EXPECT_EQ(Receive(handle, 10), bytes.substr(1024, 10));
  EXPECT_EQ(StatusOf(handle).waiting, 3000 - 1034);
  EXPECT_EQ(first + bytes.substr(1024, 10) + ReceiveUntil(handle, 3000 - 1034), bytes);
  close(peer);
}

TEST_F(TcpdrvServiceTest, CloseWaitComesOnlyOnceTheTailHasBeenRead) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  SendAll(peer, "ERROR :Closing link\r\n");
  close(peer);  // an orderly close right behind the last line
  // However often it is asked, the state stays Established while the tail is unread.
  for (int i = 0; i < 20; ++i) {
    Status status = StatusOf(handle);
    EXPECT_EQ(status.state, 4) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(StatusOf(handle).waiting, 21);
  EXPECT_EQ(Receive(handle), "ERROR :Closing link\r\n");
  Status status = StatusUntil(handle, [](Status s) { return s.state != 4; });
  EXPECT_EQ(status.state, 7);
  EXPECT_EQ(status.waiting, 0);
  std::vector<pollfd> fds;
  service.AddWaits(fds);
  EXPECT_TRUE(fds.empty()) << "a connection at its end is not waited on";
}

TEST_F(TcpdrvServiceTest, PeerResetGivesClosed) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  SetLingerZero(peer);
  close(peer);  // sends a reset
  Status status = StatusUntil(handle, [](Status s) { return s.state != 4; });
  EXPECT_EQ(status.state, 0);
  EXPECT_EQ(Receive(handle), "");
}

TEST_F(TcpdrvServiceTest, BytesReadAheadBeforeAResetAreStillHandedOut) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  SendAll(peer, "ERROR :Closing link\r\n");
  StatusUntil(handle, [](Status s) { return s.waiting == 21; });  // now held by the driver
  SetLingerZero(peer);
  close(peer);  // a reset behind the line
  // The reset is seen only once the held line has been read.
  EXPECT_EQ(StatusOf(handle).state, 4);
  EXPECT_EQ(Receive(handle), "ERROR :Closing link\r\n");
  Status status = StatusUntil(handle, [](Status s) { return s.state != 4; });
  EXPECT_EQ(status.state, 0);
  EXPECT_EQ(status.waiting, 0);
}

TEST_F(TcpdrvServiceTest, SendToAPeerThatNeverReadsGivesUpAfterItsTicks) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();  // never read: the socket buffers fill up
  constexpr uint16_t kChunk = 60000;
  std::memset(platform::Resolve(platform::kDataSegment, 0, kChunk), 'x', kChunk);
  RegisterBlock in;
  in.ax = 0x1304;
  in.bx = handle;
  in.es = platform::kDataSegment;
  in.di = 0;
  in.cx = kChunk;
  in.dx = 1;  // one tick
  RegisterBlock out;
  int sends = 0;
  do {
    out = Raise(in);
    ++sends;
  } while (out.ax == kChunk && sends < 100000);
  EXPECT_LT(out.ax, kChunk) << "a full connection makes the send stop once its ticks run out";
  EXPECT_EQ(out.dx & 0xFF, static_cast<int>(platform::DriverError::kTimedOut));
  EXPECT_EQ(StatusOf(handle).state, 4) << "a send that ran out of time leaves the connection up";
  close(peer);
}

TEST_F(TcpdrvServiceTest, SendToAResetConnectionDoesNotRaiseSigpipe) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  SetLingerZero(peer);
  close(peer);
  StatusUntil(handle, [](Status s) { return s.state != 4; });
  // With SIGPIPE at its default action, one raised here would end the test process.
  for (int i = 0; i < 5; ++i) Send(handle, "PRIVMSG #x :still there?\r\n");
  EXPECT_EQ(StatusOf(handle).state, 0);
}

TEST_F(TcpdrvServiceTest, SendAfterThePeerClosedDoesNotRaiseSigpipe) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  close(peer);
  StatusUntil(handle, [](Status s) { return s.state == 7; });
  for (int i = 0; i < 20; ++i) Send(handle, "QUIT\r\n");
  int state = StatusOf(handle).state;
  EXPECT_TRUE(state == 0 || state == 7) << state;
}

TEST_F(TcpdrvServiceTest, HandlesAreNeverReused) {
  Listener listener;
  std::vector<uint16_t> seen;
  for (int i = 0; i < 5; ++i) {
    uint16_t handle = Open(listener.Port());
    int peer = listener.Accept();
    for (uint16_t old : seen) EXPECT_NE(handle, old);
    seen.push_back(handle);
    Close(handle);
    close(peer);
    EXPECT_EQ(StatusOf(handle).state, 0) << "a closed handle reports Closed";
    EXPECT_EQ(StatusOf(handle).waiting, 0);
  }
  EXPECT_EQ(seen.front(), 1);
}

TEST_F(TcpdrvServiceTest, UnknownHandlesReportClosedAndDoNoHarm) {
  const uint16_t kHandles[] = {0, 1, 7, 0x7FFF, 0xFFFF};
  for (uint16_t handle : kHandles) {
    EXPECT_EQ(StatusOf(handle).state, 0) << handle;
    EXPECT_EQ(StatusOf(handle).waiting, 0) << handle;
    EXPECT_EQ(Receive(handle), "") << handle;
    EXPECT_EQ(Send(handle, "x").ax, 0) << handle;
    Close(handle);
  }
}

TEST_F(TcpdrvServiceTest, CloseReadsOffUnreadBytesSoThePeerSeesAnOrderlyEnd) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  std::string bulk(60000, 'x');
  SendAll(peer, bulk);
  // More than the read-ahead holds: the rest is still in the kernel when the close comes.
  Status status = StatusUntil(handle, [](Status s) { return s.waiting == TcpdrvService::kMaxBytesWaiting; });
  EXPECT_EQ(status.waiting, TcpdrvService::kMaxBytesWaiting) << "bytes waiting are capped at 7FFFh";
  Close(handle);
  char byte;
  errno = 0;
  ssize_t n = recv(peer, &byte, 1, 0);
  EXPECT_EQ(n, 0) << "the peer sees an end of stream, not a reset (errno " << errno << ")";
  close(peer);
}

TEST_F(TcpdrvServiceTest, ReceiveIntoABufferOutsideTheDataSegmentLosesNothing) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  SendAll(peer, "kept");
  StatusUntil(handle, [](Status s) { return s.waiting == 4; });
  RegisterBlock in;
  in.ax = 0x1201;
  in.bx = handle;
  in.es = platform::kDataSegment + 1;
  in.di = 0;
  in.cx = 1024;
  RegisterBlock out = Raise(in);
  EXPECT_EQ(out.ax, 0);
  EXPECT_EQ(out.dx & 0xFF, static_cast<int>(platform::DriverError::kBadBuffer));
  in.es = platform::kDataSegment;
  in.di = 0xFFFE;  // only two bytes left before the segment ends
  out = Raise(in);
  EXPECT_EQ(out.ax, 0);
  EXPECT_EQ(Receive(handle), "kept");
  close(peer);
}

TEST_F(TcpdrvServiceTest, AnswersOnlyAtTheVectorOfItsInit) {
  RegisterBlock status;
  status.ax = 0x1400;
  status.bx = 1;
  status.dx = 0xABCD;
  RegisterBlock init;
  init.ax = 0x00FF;

  struct Step {
    uint16_t vector;
    RegisterBlock in;
    bool answered;
  };
  const Step kSteps[] = {
      {0x61, status, true},   // before any init the driver sits at 61h
      {0x62, status, false},
      {0x62, init, true},     // init at 62h moves it there
      {0x62, status, true},
      {0x61, status, false},
      {0x7F, init, true},
      {0x7F, status, true},
      {0x62, status, false},
  };
  for (const Step& step : kSteps) {
    RegisterBlock out;
    bool answered = service.Answer(step.vector, step.in, out);
    EXPECT_EQ(answered, step.answered) << std::hex << step.vector << " " << step.in.ax;
    if (step.answered) {
      EXPECT_NE(out, step.in);
    } else {
      EXPECT_EQ(out, step.in) << "an interrupt nobody answers hands back its input";
    }
  }
}

TEST_F(TcpdrvServiceTest, UnknownCallsAreAnsweredWithAnError) {
  const uint16_t kCalls[] = {0x0300, 0x1001, 0x1200, 0x1400 + 1, 0xFF00};
  for (uint16_t ax : kCalls) {
    RegisterBlock in;
    in.ax = ax;
    in.bx = 1;
    RegisterBlock out = Raise(in);
    EXPECT_EQ(out.dx & 0xFF, static_cast<int>(platform::DriverError::kBadFunction)) << std::hex << ax;
    EXPECT_EQ(out.ax, in.ax);
  }
}

TEST_F(TcpdrvServiceTest, IdleWaitsOnQuietConnectionsOnly) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  std::vector<pollfd> fds;
  service.AddWaits(fds);
  EXPECT_TRUE(fds.empty()) << "not waited on before a read has found it empty";
  EXPECT_EQ(Receive(handle), "");
  service.AddWaits(fds);
  ASSERT_EQ(fds.size(), 1u);

  // Data arrives: the wait sees it; until the client reads, the socket is not waited on again
  // (it would wake every wait at once).
  SendAll(peer, "PING :x\r\n");
  ASSERT_EQ(poll(fds.data(), fds.size(), 5000), 1);
  service.NoteWaitResults(fds, 0);
  fds.clear();
  service.AddWaits(fds);
  EXPECT_TRUE(fds.empty());
  service.ForgetWaitResults();
  EXPECT_EQ(ReceiveUntil(handle, 9), "PING :x\r\n");
  EXPECT_EQ(Receive(handle), "");
  service.AddWaits(fds);
  EXPECT_EQ(fds.size(), 1u);
  close(peer);
}

// The socket is read again only once what was read ahead is handed out; bytes that arrive
// meanwhile still count as waiting, and none is lost or reordered.
TEST_F(TcpdrvServiceTest, BytesArrivingBehindHeldOnesCountAsWaiting) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  const std::string first(3000, 'a'), second(2000, 'b');
  SendAll(peer, first);
  StatusUntil(handle, [](Status s) { return s.waiting == 3000; });
  EXPECT_EQ(Receive(handle, 1024), first.substr(0, 1024));
  SendAll(peer, second);
  Status status = StatusUntil(handle, [](Status s) { return s.waiting == 3000 - 1024 + 2000; });
  EXPECT_EQ(status.waiting, 3000 - 1024 + 2000);
  EXPECT_EQ(ReceiveUntil(handle, 3976), first.substr(1024) + second);
  close(peer);
}

}  // namespace
