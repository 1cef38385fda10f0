// The DCC transfer through the production TCPDRV service, against a sender on a real
// loopback socket written here: every byte of the file arrives, every chunk is acknowledged,
// a write that fails ends the transfer, and the names that are never written stay untouched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dcc/dcc.hpp"
#include "dcc_fixture.hpp"
#include "platform/tcpdrv_service.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;
using Clock = std::chrono::steady_clock;

// Only keeps a broken run from hanging; no result depends on it.
constexpr auto kWaitBound = std::chrono::seconds(30);

// A DCC sender: listens on a free loopback port, sends the file to the one connection it
// accepts and then shuts down its sending side (or resets the connection), and reads every
// acknowledgement until the receiver closes.
class LoopbackSender {
 public:
  enum class Ending { kShutdownWrite, kResetAfterLastAck };

  explicit LoopbackSender(std::string data, Ending ending = Ending::kShutdownWrite)
      : data_(std::move(data)), ending_(ending) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackSender() {
    shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got a connection
    thread_.join();
    close(listener_);
  }

  uint16_t port() const { return port_; }
  // Every acknowledgement received, as totals; valid once the sender is done.
  std::vector<uint32_t> acks() {
    thread_.join();
    thread_ = std::thread([] {});
    return acks_;
  }
  bool connected() const { return connected_; }
  // The receiver closed the connection (valid once the sender is done).
  bool closedByReceiver() {
    acks();
    return closedByReceiver_;
  }

 private:
  void Serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    connected_ = true;
    timeval bound{std::chrono::duration_cast<std::chrono::seconds>(kWaitBound).count(), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    for (std::size_t sent = 0; sent < data_.size();) {
      const ssize_t count = send(fd, data_.data() + sent, data_.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) break;
      sent += static_cast<std::size_t>(count);
    }
    if (ending_ == Ending::kShutdownWrite) shutdown(fd, SHUT_WR);
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the bound ran out
      if (count <= 0) {
        closedByReceiver_ = true;  // an end of stream, or a reset
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
      while (pending.size() >= dcc::kAckBytes) {
        const auto* b = reinterpret_cast<const uint8_t*>(pending.data());
        acks_.push_back(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
        pending.erase(0, dcc::kAckBytes);
      }
      if (ending_ == Ending::kResetAfterLastAck && !acks_.empty() && acks_.back() == data_.size()) {
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        break;
      }
    }
    close(fd);
  }

  std::string data_;
  Ending ending_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<uint32_t> acks_;
  std::atomic<bool> connected_{false};
  bool closedByReceiver_ = false;
};

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

class DccLoopbackTest : public fake::DccTest {
 protected:
  void SetUp() override {
    fake::DccTest::SetUp();
    fake_.onInterrupt = [this](uint16_t vector, const platform::RegisterBlock& in,
                               platform::RegisterBlock& out) { service_.Answer(vector, in, out); };
    net::TcpInit(0);
  }

  void Offer(const std::string& name, uint16_t port, uint64_t size) {
    dcc::DccOfferReceived("kim", name, {127, 0, 0, 1}, port, size);
  }
  // Steps the transfer, as the polling loops do, until it has ended.
  bool StepUntilEnded() {
    for (auto until = Clock::now() + kWaitBound; Clock::now() < until;) {
      if (dcc::DccOffer.Handle == net::kNoConnection) return true;
      dcc::DccStep();
      if (!service_.TakeDelivered()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  platform::TcpdrvService service_{[] {}};
};

class DccTailTest : public DccLoopbackTest, public ::testing::WithParamInterface<std::size_t> {};

// The sender shuts down its side right after its last write: still every byte is saved.
TEST_P(DccTailTest, WholeFileArrivesByteIdentical) {
  const std::string data = Pattern(GetParam());
  LoopbackSender sender(data);
  Offer("sent.bin", sender.port(), data.size());
  dcc::DccAccept();
  ASSERT_NE(dcc::DccOffer.Handle, net::kNoConnection) << appended_.back();
  ASSERT_TRUE(StepUntilEnded());
  EXPECT_EQ(appended_.back(),
            "- ^C3DCC file transfer closed.^C0 "_cc + std::to_string(data.size()) + "^C3 bytes saved to^C4 SENT.BIN"_cc);
  EXPECT_TRUE(Read("SENT.BIN") == data) << "the file differs from what was sent";
  EXPECT_TRUE(sender.closedByReceiver());
  const std::vector<uint32_t> acks = sender.acks();
  // One acknowledgement per chunk of at most 1024 bytes, each of the running total.
  ASSERT_GE(acks.size(), (data.size() + 1023) / 1024);
  uint32_t previous = 0;
  for (std::size_t i = 0; i < acks.size(); ++i) {
    ASSERT_GT(acks[i], previous) << "acknowledgement " << i;
    ASSERT_LE(acks[i] - previous, 1024u) << "acknowledgement " << i;
    previous = acks[i];
  }
  EXPECT_EQ(previous, data.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, DccTailTest, ::testing::Values(0, 1, 1023, 1024, 1025, 3 * 1024 * 1024),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// A sender that resets the connection, or closes it, before the offered size: the closing
// line with the bytes saved, then the line that says the file is incomplete.
TEST_F(DccLoopbackTest, SenderStoppingShortOfTheOfferedSizeIsReported) {
  for (auto ending : {LoopbackSender::Ending::kResetAfterLastAck, LoopbackSender::Ending::kShutdownWrite}) {
    SCOPED_TRACE(ending == LoopbackSender::Ending::kShutdownWrite ? "closed" : "reset");
    appended_.clear();
    std::filesystem::remove("CUT.BIN");
    const std::string data = Pattern(5000);
    LoopbackSender sender(data, ending);
    Offer("cut.bin", sender.port(), 100000);
    dcc::DccAccept();
    ASSERT_TRUE(StepUntilEnded());
    ASSERT_GE(appended_.size(), 2u);
    EXPECT_EQ(appended_[appended_.size() - 2], "- ^C3DCC file transfer closed.^C0 5000^C3 bytes saved to^C4 CUT.BIN"_cc);
    EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 The transfer of^C4 CUT.BIN^C3 is incomplete: 5000 of 100000 bytes."_cc);
    EXPECT_TRUE(Read("CUT.BIN") == data);
  }
}

// A sender that sends more than it offered: the transfer ends at the offered size, closed by
// the client, with the last acknowledgement sent; the rest is not written.
TEST_F(DccLoopbackTest, DataBeyondTheOfferedSizeIsNotSaved) {
  const std::string data = Pattern(5000);
  LoopbackSender sender(data);
  Offer("more.bin", sender.port(), 100);
  dcc::DccAccept();
  ASSERT_TRUE(StepUntilEnded());
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 100^C3 bytes saved to^C4 MORE.BIN"_cc);
  EXPECT_TRUE(Read("MORE.BIN") == data.substr(0, 100));
  const std::vector<uint32_t> acks = sender.acks();
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back(), 100u);
  EXPECT_TRUE(sender.closedByReceiver());
}

// A file-size limit: the write that passes it fails, the transfer ends with the reason, and
// the bytes that did not reach the file are never acknowledged.
TEST_F(DccLoopbackTest, FileSizeLimitEndsTheTransferWithTheReason) {
  constexpr rlim_t kLimit = 10000;
  signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limit{kLimit, previous.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string data = Pattern(64 * 1024);
  {
    LoopbackSender sender(data);
    Offer("big.bin", sender.port(), data.size());
    dcc::DccAccept();
    const bool ended = StepUntilEnded();
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to save^C4 BIG.BIN^C3: "_cc + std::strerror(EFBIG));
    const std::vector<uint32_t> acks = sender.acks();  // returns once the client has closed
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back(), kLimit / 1024 * 1024);
    EXPECT_TRUE(sender.closedByReceiver());
  }
  EXPECT_EQ(Read("BIG.BIN"), data.substr(0, kLimit));
  EXPECT_EQ(dcc::DccOffer.File, -1);
}

// The sender never sees a connection: the refusal comes before the client connects. The
// listener here accepts nothing itself, so a connection made would still wait in its queue.
TEST_F(DccLoopbackTest, OfferNamedLikeTheSettingsFileIsRefused) {
  Write("HALVANE.INI", "Mara\r\nuser\r\n");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Offer("halvane.ini", ntohs(address.sin_port), 3000);
  dcc::DccAccept();
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to save^C4 HALVANE.INI^C3: this name is not allowed"_cc);
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1) << "a connection was made";
  EXPECT_EQ(errno, EAGAIN);
  close(listener);
  EXPECT_EQ(Read("HALVANE.INI"), "Mara\r\nuser\r\n");
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_TRUE(dcc::DccOffer.Waiting);
}

// A link of the name, and a FIFO of the name, stay as they are; the file is saved whole
// under the next free name.
TEST_F(DccLoopbackTest, LinkOrFifoInTheWayIsLeftAlone) {
  const std::string outside = (dir_ / "outside.txt").string();
  Write(outside, "keep me");
  ASSERT_EQ(symlink(outside.c_str(), "LINK.TXT"), 0);
  ASSERT_EQ(mkfifo("PIPE.BIN", 0600), 0);
  for (auto [offered, savedAs] : {std::pair<const char*, const char*>{"link.txt", "LINK~1.TXT"}, {"pipe.bin", "PIPE~1.BIN"}}) {
    SCOPED_TRACE(offered);
    const std::string data = Pattern(3000);
    LoopbackSender sender(data);
    Offer(offered, sender.port(), data.size());
    dcc::DccAccept();
    ASSERT_TRUE(StepUntilEnded());
    EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 3000^C3 bytes saved to^C4 "_cc + savedAs);
    EXPECT_TRUE(Read(savedAs) == data);
  }
  EXPECT_EQ(Read(outside), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink("LINK.TXT"));
  EXPECT_TRUE(std::filesystem::is_fifo("PIPE.BIN"));
}

TEST_F(DccLoopbackTest, NobodyListeningGivesTheConnectError) {
  uint16_t port;
  { LoopbackSender closedAgain(""); port = closedAgain.port(); }
  Offer("a.txt", port, 10);
  dcc::DccAccept();
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc);
  ASSERT_GE(appended_.size(), 2u);
  EXPECT_EQ(appended_[appended_.size() - 2],
            "- ^C4ERROR!^C3 Unable to connect to^C4 127.0.0.1^C3: "_cc + std::strerror(ECONNREFUSED));
  EXPECT_FALSE(dcc::DccOffer.Waiting);
}

}  // namespace
