// The server connection through the real TCPDRV service to a server that accepts and then
// never reads: what the user types goes out in whole lines until the driver can take no more
// within its waiting time; then the connection is closed as gone, the main loop says so, and
// the keys are answered at once again. No result here depends on how long anything took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "platform/tcpdrv_service.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

constexpr uint8_t kTimedOut = static_cast<uint8_t>(platform::DriverError::kTimedOut);

class SendQueueTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    settings::Config.Nickname = "Mara";
    settings::Config.UserLine = "Mara from the test";
    net::TcpSetTimeout(1);  // 18 ticks: the one send that runs into it waits about a second
    fake_.onInterrupt = [this](uint16_t vector, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
      service_.Answer(vector, in, out);
      if (in.ax == platform::tcpdrv::kCallSend.Ax() && platform::tcpdrv::LowByte(out.dx) == kTimedOut) {
        ++sendsThatRanOutOfTime_;
      }
    };
    fake_.onIdle = [this](fake::FakePlatform&) { service_.Drain(); };
    fake_.idleLimitWithoutKeys = 1 << 30;  // the passes here are counted by the test itself
    screen::SetAppendObserver([this](const std::string& text) { shown_.push_back(text); });

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    screen::SetAppendObserver(nullptr);
    close(listener_);
  }

  bool Shown(const std::string& text) const { return std::find(shown_.begin(), shown_.end(), text) != shown_.end(); }

  // Everything the peer can read now that the client's end has closed.
  static std::string ReadAll(int fd) {
    std::string bytes;
    for (;;) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 5000) <= 0) break;
      char chunk[65536];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  platform::TcpdrvService service_{[] {}};
  int sendsThatRanOutOfTime_ = 0;
  std::vector<std::string> shown_;
  int listener_ = -1;
  uint16_t port_ = 0;
};

TEST_F(SendQueueTest, AServerThatNeverReadsGetsWholeLinesThenTheConnectionIsClosedAsGone) {
  irc::ConnectServer("127.0.0.1", port_, false);
  int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(Shown("- Connection established!"));

  // Lines as the user sends them, each followed by a pass of the main loop, until the main
  // loop reports the connection gone (or, as before the send queue, sends keep running out
  // of time with the connection left up).
  std::string wanted = "CAP LS 302\r\nNICK :Mara\r\nUSER Mara 0 0 :Mara from the test\r\n";
  const std::string kGone = "- Server connection not established.";
  int n = 0;
  for (; n < 200000 && !Shown(kGone) && sendsThatRanOutOfTime_ < 3; ++n) {
    std::string line = "PRIVMSG #halvane :" + std::to_string(n) + " ";
    line.resize(250, static_cast<char>('a' + n % 26));
    irc::SubmitInput("/RAW " + line);
    if (!Shown(kGone) && irc::Connection.ServerAddress == "127.0.0.1") wanted += line + "\r\n";
    shell::MainLoopPass();
  }
  EXPECT_TRUE(Shown(kGone)) << "after " << n << " lines";
  EXPECT_LE(sendsThatRanOutOfTime_, 1) << "more than one send waited for the whole waiting time";
  EXPECT_EQ(irc::Connection.ServerAddress, "");

  // The keys are answered at once: a typed line is handled in the passes that read it.
  fake_.Type("/NICK Ayla");
  fake_.Press('\r');
  while (!fake_.keys.empty()) shell::MainLoopPass();
  EXPECT_TRUE(Shown("- \x03" "3You are now known as\x03" "11 Ayla"));
  EXPECT_EQ(sendsThatRanOutOfTime_, 1);

  // What the server can still read is the lines in order, the last one perhaps cut short by
  // the close, and never a line with another glued on.
  std::string received = ReadAll(peer);
  ASSERT_LE(received.size(), wanted.size());
  EXPECT_TRUE(wanted.compare(0, received.size(), received) == 0) << "lines arrived out of order or glued";
  close(peer);
}

}  // namespace
