// The TCPDRV service against real sockets on 127.0.0.1: a listening socket made by the test
// is the peer. Waits in these tests only give the loopback time to deliver; none decides a
// result by how long something took.
#include "platform/tcpdrv_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <functional>
#include <string>
#include <thread>

#include "net/net.hpp"
#include "platform/tcpdrv_lookup.hpp"
#include "platform/tcpdrv_socks.hpp"
#include "reset_all_state.hpp"

namespace {

using platform::RegisterBlock;
using platform::TcpdrvService;
namespace tcpdrv = platform::tcpdrv;

constexpr uint16_t kTicks5s = tcpdrv::SecondsToTicks(5);
constexpr auto kPatience = std::chrono::seconds(5);  // a safety net for a loaded machine

struct Status {
  int state;
  int waiting;
};

struct Opened {
  uint16_t handle;
  int error;  // DL
  std::string reason;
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

// Over state as a fresh process has it: the data segment, the resolver, and a TLS context that
// is yet to read the certificates a test's server tells it to trust.
class TcpdrvServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { support::ResetAllState(); }
  ~TcpdrvServiceTest() override { support::ResetAllState(); }

  RegisterBlock Raise(RegisterBlock in, uint16_t vector = tcpdrv::kDefaultVector) {
    RegisterBlock out;
    service.Answer(vector, in, out);
    return out;
  }

  uint16_t Open(uint16_t port, uint16_t ticks = kTicks5s) {
    RegisterBlock in;
    in.ax = tcpdrv::kCallOpen.Ax();
    in.cx = port;
    in.dx = ticks;
    in.di = 127 + 256 * 0;  // 127.0.0.1
    in.si = 0 + 256 * 1;
    return Raise(in).bx;
  }

  // The open of 127.0.0.1 with the in buffer for a reason at ES:BP.
  Opened OpenWithReason(uint16_t port, uint16_t ticks = kTicks5s) {
    RegisterBlock in;
    in.ax = tcpdrv::kCallOpen.Ax();
    in.cx = port;
    in.dx = ticks;
    in.di = 127 + 256 * 0;
    in.si = 0 + 256 * 1;
    in.es = platform::kDataSegment;
    in.bp = net::kTcpInBufferOffset;
    RegisterBlock out = Raise(in);
    EXPECT_LE(out.ax, tcpdrv::kMaxReasonBytes);
    return {out.bx, tcpdrv::LowByte(out.dx),
            std::string(reinterpret_cast<const char*>(platform::Resolve(in.es, in.bp, out.ax)), out.ax)};
  }

  // The open by name: the name at DS:SI (length in BP), flags in BX, the reason into ES:DI.
  Opened OpenName(const std::string& name, uint16_t port, uint16_t flags = 0, uint16_t ticks = kTicks5s) {
    std::memcpy(platform::Resolve(platform::kDataSegment, net::kTcpOutBufferOffset, name.size()), name.data(),
                name.size());
    RegisterBlock in;
    in.ax = tcpdrv::kCallOpenByName.Ax();
    in.bx = flags;
    in.cx = port;
    in.dx = ticks;
    in.ds = platform::kDataSegment;
    in.si = net::kTcpOutBufferOffset;
    in.bp = static_cast<uint16_t>(name.size());
    in.es = platform::kDataSegment;
    in.di = net::kTcpInBufferOffset;
    RegisterBlock out = Raise(in);
    EXPECT_LE(out.ax, tcpdrv::kMaxReasonBytes);
    return {out.bx, tcpdrv::LowByte(out.dx),
            std::string(reinterpret_cast<const char*>(platform::Resolve(in.es, in.di, out.ax)), out.ax)};
  }

  Status StatusOf(uint16_t handle) {
    RegisterBlock in;
    in.ax = tcpdrv::kCallStatus.Ax();
    in.bx = handle;
    RegisterBlock out = Raise(in);
    return {tcpdrv::HighByte(out.dx), out.ax};
  }

  std::string Receive(uint16_t handle, uint16_t capacity = net::kTcpInBufferSize) {
    RegisterBlock in;
    in.ax = tcpdrv::kCallReceive.Ax();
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
    in.ax = tcpdrv::kCallSend.Ax();
    in.bx = handle;
    in.es = platform::kDataSegment;
    in.di = net::kTcpOutBufferOffset;
    in.cx = static_cast<uint16_t>(bytes.size());
    in.dx = kTicks5s;
    return Raise(in);
  }

  void Close(uint16_t handle) {
    RegisterBlock in;
    in.ax = tcpdrv::kCallClose.Ax();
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
  in.ax = tcpdrv::kCallInit.Ax();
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

// A connect that fails leaves DL 3 and the system's text for its error; one that finds no
// answer in its ticks DL 4 and the seconds waited. Without a buffer for it, no text.
TEST_F(TcpdrvServiceTest, AFailedConnectGivesItsReason) {
  Listener closed;
  const uint16_t port = closed.Port();
  closed.Close();
  Opened plain = OpenWithReason(port);
  EXPECT_EQ(plain.error, static_cast<int>(platform::DriverError::kConnectFailed));
  EXPECT_EQ(plain.reason, std::strerror(ECONNREFUSED));
  EXPECT_EQ(StatusOf(plain.handle).state, 0);
  Opened byName = OpenName("127.0.0.1", port);
  EXPECT_EQ(byName.error, static_cast<int>(platform::DriverError::kConnectFailed));
  EXPECT_EQ(byName.reason, std::strerror(ECONNREFUSED));

  RegisterBlock in;
  in.ax = tcpdrv::kCallOpen.Ax();
  in.cx = port;
  in.dx = kTicks5s;
  in.di = 127;
  in.si = 256;
  RegisterBlock out = Raise(in);  // ES:BP lies outside the data segment
  EXPECT_EQ(tcpdrv::LowByte(out.dx), static_cast<int>(platform::DriverError::kConnectFailed));
  EXPECT_EQ(out.ax, 0);

  Listener full(0);
  ASSERT_EQ(StatusOf(Open(full.Port())).state, 4);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "by name" : "by address");
    Opened silent = named ? OpenName("127.0.0.1", full.Port(), 0, 2) : OpenWithReason(full.Port(), 2);
    EXPECT_EQ(silent.error, static_cast<int>(platform::DriverError::kTimedOut));
    EXPECT_EQ(silent.reason, "no answer within 1 second");
  }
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

TEST_F(TcpdrvServiceTest, SendToAPeerThatNeverReadsClosesTheConnectionOnceItsTicksRunOut) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();  // never read: the socket buffers fill up, then the queue
  constexpr uint16_t kChunk = 60000;
  std::memset(platform::Resolve(platform::kDataSegment, 0, kChunk), 'x', kChunk);
  RegisterBlock in;
  in.ax = tcpdrv::kCallSend.Ax();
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
  EXPECT_EQ(out.ax, 0) << "a send is taken whole or not at all";
  EXPECT_EQ(out.dx & 0xFF, static_cast<int>(platform::DriverError::kTimedOut));
  EXPECT_EQ(StatusOf(handle).state, 0) << "a send that ran out of time closes the connection as lost";
  out = Raise(in);
  EXPECT_EQ(out.ax, 0);
  EXPECT_EQ(out.dx & 0xFF, static_cast<int>(platform::DriverError::kConnectionLost)) << "and later ones do not wait";
  close(peer);
}

// Numbered protocol lines, each ending in CR LF.
std::string NumberedLine(int n, std::size_t length = 300) {
  std::string line = "PRIVMSG #x :" + std::to_string(n) + " ";
  line.resize(length - 2, 'a' + n % 26);
  return line + "\r\n";
}

// A server that never reads: each line is taken whole, until one cannot be taken within its
// waiting time; then the connection is closed, and no later send waits at all. What reaches
// the peer is exactly the lines taken, in order, nothing glued onto a line cut short.
TEST_F(TcpdrvServiceTest, APeerThatNeverReadsGetsWholeLinesOrAClosedConnection) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  std::string taken;
  int timedOut = 0, lostAtOnce = 0;
  for (int n = 0; n < 200000 && timedOut < 3 && lostAtOnce < 3; ++n) {
    std::string line = NumberedLine(n);
    std::memcpy(platform::Resolve(platform::kDataSegment, net::kTcpOutBufferOffset, line.size()), line.data(),
                line.size());
    RegisterBlock in;
    in.ax = tcpdrv::kCallSend.Ax();
    in.bx = handle;
    in.es = platform::kDataSegment;
    in.di = net::kTcpOutBufferOffset;
    in.cx = static_cast<uint16_t>(line.size());
    in.dx = 2;  // two ticks
    RegisterBlock out = Raise(in);
    int error = out.dx & 0xFF;
    if (error == static_cast<int>(platform::DriverError::kNone)) {
      ASSERT_EQ(out.ax, line.size()) << "line " << n << " taken in part";
      ASSERT_EQ(timedOut, 0) << "line " << n << " taken after a send had run out of time";
      taken += line;
      continue;
    }
    EXPECT_EQ(out.ax, 0) << "line " << n << " taken in part";
    if (error == static_cast<int>(platform::DriverError::kTimedOut)) ++timedOut;
    if (error == static_cast<int>(platform::DriverError::kConnectionLost)) ++lostAtOnce;
    EXPECT_EQ(StatusOf(handle).state, 0) << "line " << n << ": a send not taken leaves the connection up";
  }
  EXPECT_EQ(timedOut, 1) << "only the send that found the queue full waits";
  EXPECT_EQ(lostAtOnce, 3);
  // The peer reads what the kernel took before the close: a prefix of the lines taken.
  std::string received = ReadPeer(peer, taken.size() + 1);
  ASSERT_LE(received.size(), taken.size());
  EXPECT_TRUE(taken.compare(0, received.size(), received) == 0) << "the peer saw bytes out of order or glued";
  EXPECT_GT(received.size(), 0u);
  close(peer);
}

// Lines queued while the peer does not read go out in the idle step once it does, whole and
// in order, without a further send.
TEST_F(TcpdrvServiceTest, QueuedLinesGoOutInTheIdleStep) {
  Listener listener;
  uint16_t handle = Open(listener.Port());
  int peer = listener.Accept();
  std::string sent;
  std::vector<pollfd> fds;
  bool queued = false;
  for (int n = 0; n < 200000 && !queued; ++n) {
    std::string line = NumberedLine(n, 200);
    ASSERT_EQ(Send(handle, line).ax, line.size());
    sent += line;
    fds.clear();
    queued = !service.AddWaits(fds) && !fds.empty() && (fds[0].events & POLLOUT);
  }
  ASSERT_TRUE(queued) << "the socket buffers never filled";
  EXPECT_EQ(StatusOf(handle).state, 4) << "a full socket with room in the queue is still up";
  std::string received;
  std::thread reader([&] { received = ReadPeer(peer, sent.size()); });
  auto giveUp = std::chrono::steady_clock::now() + kPatience;
  do {
    service.Drain();
    fds.clear();
    service.AddWaits(fds);
    if (!fds.empty()) poll(fds.data(), fds.size(), 10);
  } while (!fds.empty() && (fds[0].events & POLLOUT) && std::chrono::steady_clock::now() < giveUp);
  reader.join();
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "lines lost, reordered or glued on the way out";
  EXPECT_EQ(StatusOf(handle).state, 4);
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
  in.ax = tcpdrv::kCallReceive.Ax();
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
  status.ax = tcpdrv::kCallStatus.Ax();
  status.bx = 1;
  status.dx = 0xABCD;
  RegisterBlock init;
  init.ax = tcpdrv::kCallInit.Ax();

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
  const uint16_t kCalls[] = {0x0300, 0x1001, 0x1200, 0x1400 + 2, 0xFF00};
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

// ---- Opening by name -----------------------------------------------------------------

constexpr int kNameNotFound = static_cast<int>(platform::DriverError::kNameNotFound);
constexpr int kTlsFailed = static_cast<int>(platform::DriverError::kTlsFailed);

// A listener on every address of the machine, IPv4 and IPv6 (dual stack), never accepting.
class AnyAddressListener {
 public:
  AnyAddressListener() {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int off = 0;
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin6_port);
  }
  ~AnyAddressListener() { close(fd_); }
  bool Ok() const { return ok_; }
  uint16_t Port() const { return port_; }
  // Whether anything has connected (a connection waits in the accept queue).
  bool Reached() {
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, 100) > 0;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// 0.0.0.0 and :: in every form, typed or looked up, are never connected to: Linux would take
// them for the local machine and hand the nickname to whatever listens there.
TEST_F(TcpdrvServiceTest, TheUnspecifiedAddressIsNeverConnectedTo) {
  AnyAddressListener listener;
  ASSERT_TRUE(listener.Ok());
  RegisterBlock in;
  in.ax = tcpdrv::kCallOpen.Ax();
  in.cx = listener.Port();
  in.dx = kTicks5s;
  in.di = 0;  // 0.0.0.0
  in.si = 0;
  in.es = platform::kDataSegment;
  in.bp = net::kTcpInBufferOffset;
  RegisterBlock out = Raise(in);
  EXPECT_EQ(StatusOf(out.bx).state, 0);
  EXPECT_EQ(out.dx & 0xFF, static_cast<int>(platform::DriverError::kConnectFailed));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform::Resolve(in.es, in.bp, out.ax)), out.ax),
            std::strerror(ENETUNREACH));
  for (const char* name : {"0.0.0.0", "::", "::ffff:0.0.0.0", "0:0:0:0:0:0:0:0", "::0.0.0.0"}) {
    SCOPED_TRACE(name);
    Opened opened = OpenName(name, listener.Port());
    EXPECT_EQ(StatusOf(opened.handle).state, 0);
    EXPECT_EQ(opened.error, kNameNotFound);
    EXPECT_NE(opened.reason.find("unspecified"), std::string::npos) << opened.reason;
  }
  EXPECT_FALSE(listener.Reached()) << "something connected to the local machine";
}

TEST_F(TcpdrvServiceTest, OpensByNameAndByAddressLiteral) {
  Listener listener;
  for (const char* name : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(name);
    Opened opened = OpenName(name, listener.Port());
    EXPECT_EQ(opened.error, 0);
    EXPECT_EQ(opened.reason, "");
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(StatusOf(opened.handle).state, 4);
    EXPECT_EQ(Send(opened.handle, "NICK me\r\n").ax, 9);
    EXPECT_EQ(ReadPeer(peer, 9), "NICK me\r\n");
    close(peer);
  }
}

TEST_F(TcpdrvServiceTest, OpensAnIpv6Literal) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    GTEST_SKIP() << "no ::1 on this machine";
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  Opened opened = OpenName("::1", ntohs(address.sin6_port));
  EXPECT_EQ(opened.error, 0);
  EXPECT_EQ(StatusOf(opened.handle).state, 4);
  close(fd);
}

// Text that is no host name is refused by the driver without a lookup, with a reason.
TEST_F(TcpdrvServiceTest, TextThatIsNoHostNameIsRefusedWithAReason) {
  int lookups = 0;
  platform::SetResolverForTesting([&](const char*, const addrinfo*, addrinfo**) {
    ++lookups;
    return EAI_NONAME;
  });
  const std::string kNames[] = {std::string(300, 'a'), std::string(254, 'b'), "irc example net", "irc\x01.net",
                                "tab\there", "caf\x82.net", "127.1", "1.2.3", "0", "1.2.3.256", ""};
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    Opened opened = OpenName(name, 6667);
    EXPECT_EQ(opened.error, kNameNotFound);
    EXPECT_FALSE(opened.reason.empty());
    EXPECT_EQ(StatusOf(opened.handle).state, 0);
  }
  EXPECT_EQ(lookups, 0);
  platform::SetResolverForTesting(nullptr);
}

TEST_F(TcpdrvServiceTest, ANameTheResolverDoesNotKnowGivesItsReason) {
  platform::SetResolverForTesting([](const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; });
  Opened opened = OpenName("nowhere.invalid", 6667);
  EXPECT_EQ(opened.error, kNameNotFound);
  EXPECT_EQ(opened.reason, gai_strerror(EAI_NONAME));
  EXPECT_EQ(StatusOf(opened.handle).state, 0);
  platform::SetResolverForTesting(nullptr);
}

// A resolver that never answers: the open gives up when its time has run out, the lookup is
// left behind, and no second lookup starts while it is still alive.
TEST_F(TcpdrvServiceTest, ALookupThatNeverAnswersIsAbandonedAndNeverDoubled) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> lookups{0};
  platform::SetResolverForTesting([&](const char* name, const addrinfo* hints, addrinfo** result) {
    ++lookups;
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return std::string(name) == "slow.example" ? getaddrinfo("127.0.0.1", nullptr, &numeric, result) : EAI_NONAME;
  });
  Opened first = OpenName("slow.example", 6667, 0, 18);  // about one second
  EXPECT_EQ(first.error, kNameNotFound);
  EXPECT_EQ(first.reason, "no answer within 1 second");
  Opened second = OpenName("other.example", 6667, 0, 9);
  EXPECT_EQ(second.error, kNameNotFound);
  EXPECT_EQ(second.reason, "no answer within 1 second");
  EXPECT_EQ(lookups.load(), 1) << "a second lookup started while the first was still alive";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  Listener listener;
  Opened third = OpenName("slow.example", listener.Port());
  EXPECT_EQ(third.error, 0);
  EXPECT_EQ(StatusOf(third.handle).state, 4);
  EXPECT_EQ(lookups.load(), 2);
  platform::SetResolverForTesting(nullptr);
}

// The addresses of a name are tried in the resolver's order; one that does not answer is
// left behind for the next after a short while, within the one waiting time.
TEST_F(TcpdrvServiceTest, TheNextAddressIsTriedWhenOneDoesNotAnswer) {
  Listener listener;
  // 127.0.0.2 on the same port with a full accept queue: its connection requests go unanswered.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.Port());
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  if (bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(silent, 0) != 0) {
    close(silent);
    GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  }
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
  platform::SetResolverForTesting([](const char*, const addrinfo* hints, addrinfo** result) {
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* refused = nullptr;  // a port nobody listens on gets a refusal at once
    addrinfo* silentOne = nullptr;
    addrinfo* answering = nullptr;
    getaddrinfo("127.0.0.2", nullptr, &numeric, &silentOne);
    getaddrinfo("127.0.0.1", nullptr, &numeric, &answering);
    getaddrinfo("0.0.0.0", nullptr, &numeric, &refused);
    refused->ai_next = silentOne;  // the unspecified address first: skipped
    silentOne->ai_next = answering;
    *result = refused;
    return 0;
  });
  Opened opened = OpenName("two.example", listener.Port());
  EXPECT_EQ(opened.error, 0);
  EXPECT_EQ(StatusOf(opened.handle).state, 4);
  int peer = listener.Accept();
  EXPECT_GE(peer, 0);
  close(peer);
  close(filler);
  close(silent);
  platform::SetResolverForTesting(nullptr);
}

// A secure open to something that is no TLS server fails with the driver's reason and leaves
// nothing open: garbage instead of a handshake, silence, a reset in the middle.
TEST_F(TcpdrvServiceTest, ASecureOpenThatFailsGivesTheReasonAndHoldsNothing) {
  enum class Peer { kGarbage, kSilent, kReset, kCloses };
  struct Case {
    const char* name;
    Peer peer;
  };
  const Case kCases[] = {{"garbage", Peer::kGarbage}, {"silent", Peer::kSilent}, {"reset", Peer::kReset},
                         {"closes", Peer::kCloses}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Listener listener;
    std::thread server([&] {
      int peer = listener.Accept();
      if (peer < 0) return;
      char hello[512];
      pollfd entry{peer, POLLIN, 0};
      poll(&entry, 1, 5000);
      recv(peer, hello, sizeof hello, 0);  // the ClientHello
      if (c.peer == Peer::kGarbage) SendAll(peer, "ERROR :this is no TLS server\r\n");
      if (c.peer == Peer::kReset) SetLingerZero(peer);
      if (c.peer == Peer::kSilent) {
        pollfd end{peer, POLLIN, 0};
        poll(&end, 1, 5000);  // until the client gives up and closes
      }
      close(peer);
    });
    Opened opened = OpenName("127.0.0.1", listener.Port(), tcpdrv::kOpenFlagTls, 18);
    server.join();
    EXPECT_EQ(opened.error, kTlsFailed);
    EXPECT_FALSE(opened.reason.empty());
    if (c.peer == Peer::kSilent) {
      EXPECT_EQ(opened.reason, "no answer within 1 second");
    }
    EXPECT_EQ(StatusOf(opened.handle).state, 0);
    std::vector<pollfd> fds;
    service.AddWaits(fds);
    EXPECT_TRUE(fds.empty());
  }
}

// ---- TLS with a server of the test's own ----------------------------------------------

// A TLS server on 127.0.0.1 with a self-signed certificate for "localhost", which the client
// is told to trust through SSL_CERT_FILE (read by OpenSSL when the first TLS open comes).
class TlsServer {
 public:
  TlsServer() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, const_cast<char*>("DNS:localhost"));
    X509_add_ext(cert_, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert_, key_, EVP_sha256());
    path_ = "/tmp/halvane-tls-test-" + std::to_string(getpid()) + ".pem";
    FILE* file = std::fopen(path_.c_str(), "w");
    PEM_write_X509(file, cert_);
    std::fclose(file);
    setenv("SSL_CERT_FILE", path_.c_str(), 1);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, cert_);
    SSL_CTX_use_PrivateKey(context_, key_);
  }
  ~TlsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(context_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    std::remove(path_.c_str());
  }
  uint16_t Port() const { return listener_.Port(); }
  std::string Fingerprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert_, EVP_sha256(), digest, &length);
    return {reinterpret_cast<const char*>(digest), length};
  }
  // Accepts one client, completes the handshake, sends `bytes`, then reads until the client's
  // end (or, with `neverRead`, reads nothing more until the test ends).
  void Serve(std::string bytes, bool neverRead = false) {
    thread_ = std::thread([this, bytes, neverRead] {
      int fd = listener_.Accept();
      if (fd < 0) return;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        char rest[256];
        if (neverRead) {
          auto giveUp = std::chrono::steady_clock::now() + kPatience * 2;
          while (!stop_ && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        } else {
          while (SSL_read(ssl, rest, sizeof rest) > 0) {
          }
        }
      }
      SSL_free(ssl);
      close(fd);
    });
  }

 private:
  Listener listener_;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* context_ = nullptr;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A certificate that fails its check, or its pin, leaves its SHA-256 after the reason, with
// its length in CX.
TEST_F(TcpdrvServiceTest, ACertificateThatFailsLeavesItsFingerprintAfterTheReason) {
  struct Case {
    const char* name;
    std::string pin;  // empty: the usual check, which an address the certificate does not name fails
  };
  const Case cases[] = {{"the address is not the certificate's", ""}, {"another pin", std::string(32, '\x5a')}};
  // The test's server writes to a client that has already hung up on it.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server;
    server.Serve("");
    const std::string name = "127.0.0.1";
    std::memcpy(platform::Resolve(platform::kDataSegment, net::kTcpOutBufferOffset, name.size()), name.data(), name.size());
    RegisterBlock in;
    in.ax = tcpdrv::kCallOpenByName.Ax();
    in.bx = tcpdrv::kOpenFlagTls;
    if (!c.pin.empty()) {
      in.bx |= tcpdrv::kOpenFlagCredentials;
      ASSERT_TRUE(tcpdrv::WriteCredentials({"", c.pin}, platform::Resolve(platform::kDataSegment, net::kTcpInBufferOffset,
                                                                         tcpdrv::kCredentialsBytes)));
    }
    in.cx = server.Port();
    in.dx = kTicks5s;
    in.ds = platform::kDataSegment;
    in.si = net::kTcpOutBufferOffset;
    in.bp = static_cast<uint16_t>(name.size());
    in.es = platform::kDataSegment;
    in.di = net::kTcpInBufferOffset;
    RegisterBlock out = Raise(in);
    EXPECT_EQ(tcpdrv::LowByte(out.dx), kTlsFailed);
    const auto* buffer = reinterpret_cast<const char*>(platform::Resolve(in.es, in.di, out.ax + out.cx));
    const std::string reason(buffer, out.ax);
    EXPECT_EQ(reason, c.pin.empty() ? "IP address mismatch" : "certificate fingerprint mismatch");
    EXPECT_EQ(out.cx, tcpdrv::kFingerprintBytes);
    EXPECT_EQ(std::string(buffer + out.ax, out.cx), server.Fingerprint());
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// Bytes that OpenSSL has decrypted and holds are in no socket: they count as bytes waiting,
// keep the connection established, keep it out of the idle wait (so the idle step does not
// sleep), and are all handed out, in order.
TEST_F(TcpdrvServiceTest, BytesOpenSslHoldsCountAsWaitingAndAreNeverSleptOn) {
  TlsServer server;
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes.push_back(static_cast<char>('a' + i % 23));
  server.Serve(bytes);
  Opened opened = OpenName("localhost", server.Port(), tcpdrv::kOpenFlagTls);
  ASSERT_EQ(opened.error, 0) << opened.reason;
  ASSERT_EQ(StatusOf(opened.handle).state, 4);
  StatusUntil(opened.handle, [](Status s) { return s.waiting >= static_cast<int>(TcpdrvService::kReadAheadBytes); });
  std::string received = Receive(opened.handle);
  // The next status fills the room the receive made from the next record; the rest of that
  // record stays with OpenSSL.
  auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (!service.HoldsBytes() && std::chrono::steady_clock::now() < giveUp) {
    StatusOf(opened.handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(service.HoldsBytes());
  std::vector<pollfd> fds;
  EXPECT_FALSE(service.AddWaits(fds)) << "held bytes must not be slept on";
  EXPECT_TRUE(fds.empty());
  EXPECT_GT(StatusOf(opened.handle).waiting, static_cast<int>(TcpdrvService::kReadAheadBytes - received.size()));
  received += ReceiveUntil(opened.handle, bytes.size() - received.size());
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
  EXPECT_FALSE(service.HoldsBytes());
  EXPECT_EQ(Send(opened.handle, "QUIT\r\n").ax, 6);
  Close(opened.handle);
}

// A connection lost while OpenSSL held bytes for it (here: its server stopped reading, so a
// send ran out of time): those bytes go with the session, so nothing keeps the idle step
// awake for a socket that is gone; what was read ahead is still handed out.
TEST_F(TcpdrvServiceTest, ALostTlsConnectionHoldsNothingThatKeepsTheIdleStepAwake) {
  TlsServer server;
  server.Serve(std::string(40000, 'z'), true);
  Opened opened = OpenName("localhost", server.Port(), tcpdrv::kOpenFlagTls);
  ASSERT_EQ(opened.error, 0) << opened.reason;
  StatusUntil(opened.handle, [](Status s) { return s.waiting >= static_cast<int>(TcpdrvService::kReadAheadBytes); });
  std::string received = Receive(opened.handle);
  auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (!service.HoldsBytes() && std::chrono::steady_clock::now() < giveUp) StatusOf(opened.handle);
  ASSERT_TRUE(service.HoldsBytes());

  constexpr uint16_t kChunk = 60000;
  std::memset(platform::Resolve(platform::kDataSegment, 0, kChunk), 'x', kChunk);
  RegisterBlock in;
  in.ax = tcpdrv::kCallSend.Ax();
  in.bx = opened.handle;
  in.es = platform::kDataSegment;
  in.di = 0;
  in.cx = kChunk;
  in.dx = 1;
  RegisterBlock out;
  int sends = 0;
  do {
    out = Raise(in);
  } while (out.ax == kChunk && ++sends < 100000);
  ASSERT_EQ(out.dx & 0xFF, static_cast<int>(platform::DriverError::kTimedOut));
  EXPECT_FALSE(service.HoldsBytes());
  std::size_t readAhead = static_cast<std::size_t>(StatusOf(opened.handle).waiting);
  received += ReceiveUntil(opened.handle, readAhead);
  EXPECT_EQ(received, std::string(received.size(), 'z'));
  EXPECT_EQ(StatusOf(opened.handle).state, 0);
  std::vector<pollfd> fds;
  EXPECT_TRUE(service.AddWaits(fds));
  EXPECT_TRUE(fds.empty());
}


// ---- Through a SOCKS5 proxy of the test's own ----------------------------------------

// A SOCKS5 proxy on 127.0.0.1 that serves one client with `script`, on a thread of its own;
// what the script saw is checked once the thread is done (Join).
class FakeProxy {
 public:
  explicit FakeProxy(std::function<void(int fd)> script) {
    thread_ = std::thread([this, script] {
      int fd = listener_.Accept();
      if (fd < 0) return;
      script(fd);
      close(fd);
    });
  }
  ~FakeProxy() { Join(); }
  uint16_t Port() const { return listener_.Port(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  Listener listener_;
  std::thread thread_;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

const std::string kGreetingNone = Bytes({5, 1, 0});
const std::string kGreetingLogin = Bytes({5, 2, 0, 2});
const std::string kChoseNone = Bytes({5, 0});
// A CONNECT reply that succeeded, with a bound IPv4 address and port.
const std::string kConnected = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1A, 0x0B});

// The CONNECT request for `name` (address type 3) and `port`.
std::string RequestByName(const std::string& name, uint16_t port) {
  return Bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + Bytes({port >> 8, port & 0xFF});
}

// Reads the greeting, chooses no log-in, reads the request and answers with `reply`.
std::function<void(int)> AnswerRequest(std::string reply, std::string* request = nullptr,
                                       std::size_t requestBytes = 0) {
  return [reply, request, requestBytes](int fd) {
    ReadPeer(fd, kGreetingNone.size());
    SendAll(fd, kChoseNone);
    std::string read = ReadPeer(fd, requestBytes);
    if (request != nullptr) *request = read;
    SendAll(fd, reply);
    ReadPeer(fd, 1);  // until the client's end
  };
}

class SocksProxyTest : public TcpdrvServiceTest {
 protected:
  // The open by name through the proxy on 127.0.0.1:`proxyPort`, its record behind the name.
  Opened OpenThrough(const std::string& name, uint16_t port, uint16_t proxyPort, const std::string& user = "",
                     const std::string& password = "", uint16_t flags = 0) {
    const tcpdrv::Proxy proxy{"127.0.0.1", proxyPort, user, password};
    EXPECT_TRUE(tcpdrv::WriteProxy(
        proxy, platform::Resolve(platform::kDataSegment, static_cast<uint16_t>(net::kTcpOutBufferOffset + name.size()),
                                 tcpdrv::kProxyRecordBytes)));
    return OpenName(name, port, static_cast<uint16_t>(flags | tcpdrv::kOpenFlagProxy));
  }
};

constexpr int kProxyFailed = static_cast<int>(tcpdrv::DriverError::kProxyFailed);
constexpr int kProxyRefused = static_cast<int>(tcpdrv::DriverError::kProxyRefused);

// The proxy is asked for the server by name, with "no authentication" the only method
// offered, and the name is never looked up by the client.
TEST_F(SocksProxyTest, AsksTheProxyForTheServerByNameAndLooksUpNothing) {
  std::vector<std::string> lookedUp;
  platform::SetResolverForTesting([&](const char* name, const addrinfo*, addrinfo**) {
    lookedUp.push_back(name);
    return EAI_NONAME;
  });
  std::string greeting, request;
  FakeProxy proxy([&](int fd) {
    greeting = ReadPeer(fd, 3);
    SendAll(fd, kChoseNone);
    request = ReadPeer(fd, RequestByName("irc.example.onion", 6667).size());
    SendAll(fd, kConnected + ":server NOTICE * :hello\r\n");
    ReadPeer(fd, 1);
  });
  Opened opened = OpenThrough("irc.example.onion", 6667, proxy.Port());
  ASSERT_EQ(opened.error, 0) << opened.reason;
  EXPECT_EQ(ReceiveUntil(opened.handle, 24), ":server NOTICE * :hello\r\n");
  Close(opened.handle);
  proxy.Join();
  EXPECT_EQ(greeting, kGreetingNone);
  EXPECT_EQ(request, RequestByName("irc.example.onion", 6667));
  EXPECT_TRUE(lookedUp.empty());
}

// With a user name, both methods are offered; the proxy that chooses the log-in gets the
// user name and password, and one that refuses them ends the open, closed.
TEST_F(SocksProxyTest, LogsInWithTheUserNameAndPasswordWhenTheProxyAsks) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    std::string greeting, login, afterRefusal = "unset";
    FakeProxy proxy([&](int fd) {
      greeting = ReadPeer(fd, 4);
      SendAll(fd, Bytes({5, 2}));
      login = ReadPeer(fd, 3 + 5 + 6);
      SendAll(fd, Bytes({1, accepted ? 0 : 1}));
      if (!accepted) {
        afterRefusal = ReadPeer(fd, 1);
        return;
      }
      ReadPeer(fd, RequestByName("irc.example.net", 6697).size());
      SendAll(fd, kConnected);
      ReadPeer(fd, 1);
    });
    Opened opened = OpenThrough("irc.example.net", 6697, proxy.Port(), "alice", "secret");
    if (accepted) {
      EXPECT_EQ(opened.error, 0) << opened.reason;
      Close(opened.handle);
    } else {
      EXPECT_EQ(opened.error, kProxyRefused);
      EXPECT_EQ(opened.reason, "the proxy refused the user name or password");
    }
    proxy.Join();
    EXPECT_EQ(greeting, kGreetingLogin);
    EXPECT_EQ(login, Bytes({1, 5}) + "alice" + Bytes({6}) + "secret");
    if (!accepted) {
      EXPECT_EQ(afterRefusal, "") << "the client closes after a refused log-in";
    }
  }
}

// An IP address given as the server goes as its bytes: type 1 for IPv4, 4 for IPv6.
TEST_F(SocksProxyTest, AnAddressGoesAsItsBytes) {
  struct Case {
    std::string server;
    std::string address;  // type and bytes
  };
  const Case cases[] = {
      {"192.0.2.7", Bytes({1, 192, 0, 2, 7})},
      {"2001:db8::1", Bytes({4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    std::string request;
    FakeProxy proxy(AnswerRequest(kConnected, &request, 3 + c.address.size() + 2));
    Opened opened = OpenThrough(c.server, 6667, proxy.Port());
    EXPECT_EQ(opened.error, 0) << opened.reason;
    Close(opened.handle);
    proxy.Join();
    EXPECT_EQ(request, Bytes({5, 1, 0}) + c.address + Bytes({0x1A, 0x0B}));
  }
}

// Each refusal of the CONNECT is told in RFC 1928's words, with its code.
TEST_F(SocksProxyTest, EveryReplyCodeHasItsReason) {
  const char* reasons[] = {
      "general failure",  "connection not allowed by the proxy's rules", "network unreachable",
      "host unreachable", "connection refused",                          "TTL expired",
      "command not supported", "address type not supported",
  };
  for (int code = 1; code <= 8; ++code) {
    SCOPED_TRACE(code);
    FakeProxy proxy(AnswerRequest(Bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}), nullptr,
                                  RequestByName("irc.example.net", 6667).size()));
    Opened opened = OpenThrough("irc.example.net", 6667, proxy.Port());
    EXPECT_EQ(opened.error, kProxyFailed);
    EXPECT_EQ(opened.reason, std::string(reasons[code - 1]) + " (SOCKS5 reply " + std::to_string(code) + ")");
    proxy.Join();
  }
}

// The reply is read to its exact length by its address type, even when the server's first
// bytes come in the same packet: the byte after it is the server's.
TEST_F(SocksProxyTest, TheReplyIsReadToItsExactLengthForEachAddressType) {
  const std::string cases[] = {
      Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1A, 0x0B}),
      Bytes({5, 0, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x1A, 0x0B}),
      Bytes({5, 0, 0, 3, 9}) + "proxy.lan" + Bytes({0x1A, 0x0B}),
      Bytes({5, 0, 0, 3, 0, 0x1A, 0x0B}),
  };
  for (const std::string& reply : cases) {
    SCOPED_TRACE(reply.size());
    FakeProxy proxy(AnswerRequest(reply + Bytes({5, 0}) + "PING :x\r\n", nullptr,
                                  RequestByName("irc.example.net", 6667).size()));
    Opened opened = OpenThrough("irc.example.net", 6667, proxy.Port());
    ASSERT_EQ(opened.error, 0) << opened.reason;
    EXPECT_EQ(ReceiveUntil(opened.handle, 11), Bytes({5, 0}) + "PING :x\r\n");
    Close(opened.handle);
    proxy.Join();
  }
}

// Answers that are no SOCKS5 (an HTTP proxy's, a wrong version, a method not offered, a reply
// code past 8, an unknown address type) end the open with the same reason.
TEST_F(SocksProxyTest, AnAnswerThatIsNotSocks5EndsTheOpen) {
  struct Case {
    const char* what;
    std::string greetingAnswer;
    std::string reply;  // empty: the script stops after the greeting's answer
    std::string user;
  };
  const Case cases[] = {
      {"HTTP", "HTTP/1.1 400 Bad Request\r\n\r\n", "", ""},
      {"version 4", Bytes({4, 0}), "", ""},
      {"a method not offered", Bytes({5, 2}), "", ""},
      {"login answer of version 5", Bytes({5, 2}), "", "alice"},
      {"reply code 9", kChoseNone, Bytes({5, 9, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
      {"address type 2", kChoseNone, Bytes({5, 0, 0, 2, 0, 0, 0, 0, 0, 0}), ""},
      {"reply of version 4", kChoseNone, Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProxy proxy([&](int fd) {
      ReadPeer(fd, c.user.empty() ? 3 : 4);
      SendAll(fd, c.greetingAnswer);
      if (!c.user.empty()) {
        ReadPeer(fd, 3 + c.user.size() + 1);
        SendAll(fd, Bytes({5, 0}));
      } else if (!c.reply.empty()) {
        ReadPeer(fd, RequestByName("irc.example.net", 6667).size());
        SendAll(fd, c.reply);
      }
      ReadPeer(fd, 64);
    });
    Opened opened = OpenThrough("irc.example.net", 6667, proxy.Port(), c.user, c.user.empty() ? "" : "p");
    EXPECT_EQ(opened.error, kProxyFailed);
    EXPECT_EQ(opened.reason, "the proxy's answer is not SOCKS5");
    proxy.Join();
  }
}

TEST_F(SocksProxyTest, AProxyThatTakesNoneOfTheMethodsRefusesTheOpen) {
  FakeProxy proxy([](int fd) {
    ReadPeer(fd, 3);
    SendAll(fd, Bytes({5, 0xFF}));
    ReadPeer(fd, 1);
  });
  Opened opened = OpenThrough("irc.example.net", 6667, proxy.Port());
  EXPECT_EQ(opened.error, kProxyRefused);
  EXPECT_EQ(opened.reason, "the proxy accepts none of the log-in methods offered");
}

// A proxy that takes the connection and answers nothing is given 120 seconds, counted on the
// proxy's clock (here the test's, five seconds further at every reading), not the open's ticks.
TEST_F(SocksProxyTest, AProxyThatAnswersNothingIsGivenUpAfter120Seconds) {
  int64_t now = 1000000;
  const int64_t start = now;
  platform::SetSocksClockForTesting([&] { return now += 5000; });
  FakeProxy proxy([](int fd) {
    ReadPeer(fd, 3);
    ReadPeer(fd, 1);  // nothing said, until the client's end
  });
  Opened opened = OpenThrough("irc.example.net", 6667, proxy.Port());
  EXPECT_EQ(opened.error, kProxyFailed);
  EXPECT_EQ(opened.reason, "no answer from the proxy within 120 seconds");
  EXPECT_GE(now - start, 120 * 1000);
  EXPECT_LE(now - start, 130 * 1000);
  proxy.Join();
}

// What cannot go into the exchange is said before the proxy is asked anything.
TEST_F(SocksProxyTest, ANameOrLogInThatCannotBeSentEndsTheOpen) {
  Listener never;
  Opened longName = OpenThrough(std::string(256, 'a'), 6667, never.Port());
  EXPECT_EQ(longName.error, kProxyFailed);
  EXPECT_EQ(longName.reason, "the name is longer than 255 bytes");
  Opened noPassword = OpenThrough("irc.example.net", 6667, never.Port(), "alice", "");
  EXPECT_EQ(noPassword.error, kProxyFailed);
  EXPECT_EQ(noPassword.reason, "the proxy user name or password is not 1 to 255 bytes long");
}

// TLS runs inside the connection the proxy made, checked against the server's name.
TEST_F(SocksProxyTest, TlsRunsThroughTheProxy) {
  TlsServer server;
  server.Serve("welcome\r\n");
  std::string request;
  FakeProxy proxy([&](int fd) {
    ReadPeer(fd, 3);
    SendAll(fd, kChoseNone);
    request = ReadPeer(fd, RequestByName("localhost", server.Port()).size());
    int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.Port());
    if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    SendAll(fd, kConnected);
    // Relays both ways until either side ends.
    pollfd ends[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
    for (bool open = true; open && poll(ends, 2, 5000) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[4096];
        ssize_t n = recv(ends[i].fd, chunk, sizeof chunk, 0);
        if (n <= 0) open = false;
        else SendAll(ends[1 - i].fd, std::string(chunk, static_cast<std::size_t>(n)));
      }
    }
    close(upstream);
  });
  Opened opened = OpenThrough("localhost", server.Port(), proxy.Port(), "", "", tcpdrv::kOpenFlagTls);
  ASSERT_EQ(opened.error, 0) << opened.reason;
  EXPECT_EQ(ReceiveUntil(opened.handle, 9), "welcome\r\n");
  Close(opened.handle);
  proxy.Join();
  EXPECT_EQ(request, RequestByName("localhost", server.Port()));
}

}  // namespace

namespace {

// A peer connecting to 127.0.0.1:`port`; -1 when nothing listens there.
int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class TcpdrvListenTest : public TcpdrvServiceTest {
 protected:
  RegisterBlock Listen(uint16_t low, uint16_t high) {
    RegisterBlock in;
    in.ax = tcpdrv::kCallListen.Ax();
    in.cx = low;
    in.bp = high;
    in.es = platform::kDataSegment;
    in.di = net::kTcpInBufferOffset;
    return Raise(in);
  }
  std::string LocalAddress(uint16_t handle) {
    RegisterBlock in;
    in.ax = tcpdrv::kCallLocalAddress.Ax();
    in.bx = handle;
    in.es = platform::kDataSegment;
    in.di = net::kTcpInBufferOffset;
    RegisterBlock out = Raise(in);
    return std::string(reinterpret_cast<const char*>(platform::Resolve(in.es, in.di, out.ax)), out.ax);
  }
};

// One peer takes the listening handle over and the listener is closed: a second peer finds
// nothing there. What the first sends arrives; what is sent reaches it.
TEST_F(TcpdrvListenTest, ListensForOnePeerAndThenNoMore) {
  const RegisterBlock out = Listen(0, 0);
  ASSERT_EQ(tcpdrv::LowByte(out.dx), 0);
  const uint16_t handle = out.bx;
  const uint16_t port = out.cx;
  ASSERT_NE(port, 0);
  EXPECT_EQ(StatusOf(handle).state, static_cast<int>(tcpdrv::ConnState::Listen));
  const int peer = ConnectTo(port);
  ASSERT_GE(peer, 0);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (StatusOf(handle).state == static_cast<int>(tcpdrv::ConnState::Listen) && std::chrono::steady_clock::now() < until) {
  }
  EXPECT_EQ(StatusOf(handle).state, static_cast<int>(tcpdrv::ConnState::Established));
  EXPECT_EQ(ConnectTo(port), -1) << "the listener is closed";
  EXPECT_EQ(LocalAddress(handle), "127.0.0.1");
  SendAll(peer, "ack!");
  std::string got;
  while (got.size() < 4 && std::chrono::steady_clock::now() < until) got += Receive(handle);
  EXPECT_EQ(got, "ack!");
  (void)service.TakeDelivered();
  Send(handle, "data");
  EXPECT_TRUE(service.TakeDelivered()) << "a send that took bytes was work done";
  EXPECT_EQ(ReadPeer(peer, 4), "data");
  close(peer);
}

// A range whose every port is taken fails with the reason; a free one in it is taken.
TEST_F(TcpdrvListenTest, PortRangeIsKept) {
  Listener taken;
  RegisterBlock out = Listen(taken.Port(), taken.Port());
  EXPECT_EQ(tcpdrv::LowByte(out.dx), static_cast<int>(tcpdrv::DriverError::kListenFailed));
  EXPECT_EQ(out.bx, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform::Resolve(platform::kDataSegment, net::kTcpInBufferOffset, out.ax)), out.ax),
            "Address already in use");
  out = Listen(taken.Port(), static_cast<uint16_t>(taken.Port() + 40));
  if (tcpdrv::LowByte(out.dx) == 0) {
    EXPECT_GT(out.cx, taken.Port());
    EXPECT_LE(out.cx, taken.Port() + 40);
  }
}

}  // namespace
