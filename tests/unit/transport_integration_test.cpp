// The server connection through the real TCPDRV service: against a real ngircd on a free
// loopback port, with a second user written here as a raw-socket client, and against a
// hostile server written here that floods, sends garbage and resets the connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "dcc/dcc.hpp"
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "platform/tcpdrv_service.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;
using Clock = std::chrono::steady_clock;

// A literal with its NUL bytes kept.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Generous bounds that only keep a broken run from hanging; no result depends on them.
constexpr auto kStartBound = std::chrono::seconds(15);
constexpr auto kWaitBound = std::chrono::seconds(30);
// ngircd's smallest ping interval; the server pings a client that has been quiet this long.
constexpr int kPingSeconds = 5;

std::string FindNgircd() {
  for (const char* path : {"/usr/sbin/ngircd", "/usr/bin/ngircd", "/usr/local/sbin/ngircd"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// ngircd in the foreground with a generated configuration: no PAM, no ident, no DNS, the
// shortest ping interval. Stopped when the test ends.
class NgircdServer {
 public:
  bool Start() {
    std::string binary = FindNgircd();
    if (binary.empty()) return false;
    char pattern[] = "/tmp/halvane-ngircd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    dir_ = pattern;
    // Started as root, ngircd drops to "nobody", which must still reach its files.
    chmod(dir_.c_str(), 0755);
    std::filesystem::create_directory(dir_ + "/include");
    port_ = FreeLoopbackPort();
    std::ofstream(dir_ + "/ngircd.conf")
        << "[Global]\nName = irc.test\nInfo = Halvane test server\nListen = 127.0.0.1\n"
        << "Ports = " << port_ << "\nPidFile = " << dir_ << "/ngircd.pid\nMotdPhrase = Be nice\n"
        << "AdminInfo1 = test\nAdminInfo2 = test\nAdminEMail = test@localhost\n"
        << "[Limits]\nPingTimeout = " << kPingSeconds << "\nPongTimeout = " << kPingSeconds
        << "\nMaxConnectionsIP = 0\n"
        << "[Options]\nPAM = no\nIdent = no\nDNS = no\nIncludeDir = " << dir_ << "/include\n";
    pid_ = fork();
    if (pid_ == 0) {
      std::string log = dir_ + "/ngircd.log";
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      std::string config = dir_ + "/ngircd.conf";
      execl(binary.c_str(), binary.c_str(), "-n", "-f", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (auto until = Clock::now() + kStartBound; Clock::now() < until;) {
      int fd = ConnectLoopback(port_);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  ~NgircdServer() {
    Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  uint16_t port() const { return port_; }
  std::string Log() const {
    std::ifstream in(dir_ + "/ngircd.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The other user: a plain socket that registers, answers PING with PONG and keeps what the
// server sends it.
class RawPeer {
 public:
  bool Connect(uint16_t port, const std::string& nickname) {
    fd_ = ConnectLoopback(port);
    if (fd_ < 0) return false;
    Send("NICK " + nickname);
    Send("USER " + nickname + " 0 * :the other user");
    return true;
  }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  void Send(const std::string& line) {
    std::string wire = line + "\r\n";
    send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }
  // Reads what has arrived, without waiting.
  void Pump() {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending_.find("\r\n")) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        if (line.starts_with("PING ")) Send("PONG " + line.substr(5));
        lines_.push_back(line);
      }
    }
  }
  bool Saw(const std::function<bool(const std::string&)>& match) const {
    for (const auto& line : lines_) {
      if (match(line)) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

// The client as the main loop runs it, with the production TCPDRV service answering.
class LiveClientTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    fake_.onInterrupt = [this](uint16_t vector, const platform::RegisterBlock& in,
                               platform::RegisterBlock& out) { service_.Answer(vector, in, out); };
    settings::Config.Nickname = "Mara";
    settings::Config.UserLine = "Mara of Halvane";
    settings::Config.Options[settings::kNotifyPing] = 1;
    dcc::DccReset();
    net::TcpSetTimeout(5);
    net::TcpInit(0);
    screen::SetAppendObserver([this](const std::string& text) { shown_.push_back(text); });
  }
  void TearDown() override { screen::SetAppendObserver(nullptr); }

  // One pass of the client's network work, as the main loop makes it.
  void ClientPass() {
    irc::PumpReceive(false);
    irc::CheckServerClosed();
  }
  // Runs the client and `other` (the far side's own work) until `done` holds.
  bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& other = [] {}) {
    for (auto until = Clock::now() + kWaitBound; Clock::now() < until;) {
      ClientPass();
      other();
      if (done()) return true;
      // Like the idle step: wait a little only when the pass found nothing to read.
      if (!service_.TakeDelivered()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool Shown(const std::string& line) const {
    return std::find(shown_.begin(), shown_.end(), line) != shown_.end();
  }
  std::size_t CountShown(const std::string& line) const {
    return static_cast<std::size_t>(std::count(shown_.begin(), shown_.end(), line));
  }
  bool ShownStartingWith(const std::string& prefix) const {
    for (const auto& line : shown_) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  std::string AllShown() const {
    std::string all;
    for (const auto& line : shown_) all += line + "\n";
    return all;
  }

  platform::TcpdrvService service_{[] {}};
  std::vector<std::string> shown_;
};

class TransportNgircdTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    ASSERT_FALSE(FindNgircd().empty()) << "ngircd is needed for this test (apt-get install ngircd)";
    ASSERT_TRUE(server_.Start()) << server_.Log();
  }
  void TearDown() override {
    LiveClientTest::TearDown();
    server_.Stop();
  }
  bool PumpUntil(const std::function<bool()>& done) {
    return LiveClientTest::PumpUntil(done, [this] { peer_.Pump(); });
  }

  void ConnectAndJoin() {
    irc::ConnectServer("127.0.0.1", server_.port(), false);
    ASSERT_TRUE(Shown("- Connection established!")) << AllShown();
    ASSERT_TRUE(PumpUntil([&] { return ShownStartingWith("001^C0 irc.test 001 Mara :Welcome"_cc); }))
        << AllShown();
    irc::SendLine("JOIN #halvane");
    ASSERT_TRUE(PumpUntil([&] { return irc::Connection.QueryFocus == "#halvane"; })) << AllShown();
  }

  NgircdServer server_;
  RawPeer peer_;
};

TEST_F(TransportNgircdTest, RegistersAnswersPingsAndShowsTheOtherUsersMessages) {
  ConnectAndJoin();
  EXPECT_EQ(settings::Config.Nickname, "Mara");
  EXPECT_TRUE(Shown("- ^C3You have joined channel^C4 #halvane"_cc)) << AllShown();

  // Two ping intervals: each PING is answered, and the server keeps the connection.
  const std::string replied = "- ^C3Replied to server ^C11PING ^C3request."_cc;
  ASSERT_TRUE(PumpUntil([&] { return CountShown(replied) >= 2; })) << AllShown();
  ASSERT_EQ(net::TcpStatus(irc::Connection.ServerHandle).state, net::ConnState::Established);

  ASSERT_TRUE(peer_.Connect(server_.port(), "kim"));
  ASSERT_TRUE(PumpUntil([&] { return peer_.Saw([](const std::string& l) { return l.find(" 001 ") != std::string::npos; }); }));
  peer_.Send("JOIN #halvane");
  ASSERT_TRUE(PumpUntil([&] { return Shown("-^C11 kim ^C3has joined channel^C4 #halvane"_cc); })) << AllShown();

  peer_.Send("PRIVMSG #halvane :hello, channel");
  peer_.Send("PRIVMSG Mara :psst");
  peer_.Send("NOTICE Mara :a private notice");
  peer_.Send("NOTICE #halvane :a channel notice");
  peer_.Send("PRIVMSG #halvane :\x01" "ACTION waves\x01");
  peer_.Send("PRIVMSG Mara :\x01" "ACTION whispers\x01");
  peer_.Send("PRIVMSG Mara :\x01" "DCC SEND notes.txt 2130706433 5000 42\x01");
  const std::vector<std::string> expected = {
      "^C0<^C4#halvane^C0:^C11kim^C0>^C hello, channel"_cc,
      "PM <- ^C0<^C11kim^C0>^C psst"_cc,
      "^C13PRIVATE NOTICE from^C11 kim^C0:^C15 a private notice"_cc,
      "^C13NOTICE from^C11 kim^C13 to^C4 #halvane^C0:^C15 a channel notice"_cc,
      "^C4#halvane^C0:^C11kim^C waves"_cc,
      "PM <- ^C11kim^C whispers"_cc,
      "- ^C0DCC SEND^C3 file transfer offered from ^C11kim^C (127.0.0.1)"_cc,
      "- ^C0DCC SEND^C3 details^C0:^C4 NOTES.TXT^C (42 bytes)"_cc,
  };
  ASSERT_TRUE(PumpUntil([&] { return Shown(expected.back()); })) << AllShown();
  std::vector<std::string> tail;
  for (const auto& line : shown_) {
    if (std::find(expected.begin(), expected.end(), line) != expected.end()) tail.push_back(line);
  }
  EXPECT_EQ(tail, expected);
  EXPECT_TRUE(dcc::DccOffer.Waiting);
  EXPECT_EQ(dcc::DccOffer.Port, 5000);

  // What the user sends reaches the other user, and the QUIT goes out before the close.
  irc::SendLine("PRIVMSG #halvane :hi kim");
  ASSERT_TRUE(PumpUntil([&] { return peer_.Saw([](const std::string& l) { return l.ends_with("PRIVMSG #halvane :hi kim"); }); }));
  irc::Disconnect("");
  EXPECT_TRUE(Shown("- ^C2You are now disconnected from^C0 127.0.0.1"_cc)) << AllShown();
  ASSERT_TRUE(PumpUntil([&] {
    return peer_.Saw([](const std::string& l) { return l.starts_with(":Mara!") && l.find(" QUIT :") != std::string::npos; });
  }));
  EXPECT_EQ(server_.Log().find("Ping timeout"), std::string::npos);
}

TEST_F(TransportNgircdTest, AServerThatGoesAwayIsNoticedAfterItsLastLines) {
  ConnectAndJoin();
  server_.Stop();
  const std::string notice = "- Server connection not established.";
  ASSERT_TRUE(PumpUntil([&] { return Shown(notice); })) << AllShown();
  // ngircd's farewell (its ERROR line, in the generic form) comes first, then the notice,
  // then the reconnect that it is to be followed by.
  ASSERT_GE(shown_.size(), 3u);
  EXPECT_EQ(shown_[shown_.size() - 3], "ERROR ^C0Server going down"_cc) << AllShown();
  EXPECT_EQ(shown_[shown_.size() - 2], notice);
  EXPECT_TRUE(shown_.back().starts_with("- Reconnecting to 127.0.0.1 ")) << AllShown();
  EXPECT_EQ(irc::Connection.ServerAddress, "");
  EXPECT_EQ(irc::Connection.QueryFocus, "");
  irc::SendLine("PRIVMSG #halvane :anyone?");
  EXPECT_EQ(shown_.back(), "- You are not connected to a server.");
}

// A server written here, listening on a free loopback port, that the test drives by hand.
class HostileServer {
 public:
  bool Listen() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    return listen(listener_, 1) == 0;
  }
  // The client's connection completes in the backlog, so it can be taken after the open.
  bool Accept() {
    client_ = accept(listener_, nullptr, nullptr);
    if (client_ < 0) return false;
    fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~HostileServer() {
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
  }
  // Queues bytes for the client; Flush hands on as many as the socket takes now.
  void Queue(const std::string& bytes) { unsent_ += bytes; }
  bool Flushed() const { return unsent_.empty(); }
  void Flush() {
    while (!unsent_.empty()) {
      ssize_t n = send(client_, unsent_.data(), unsent_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return;
      unsent_.erase(0, static_cast<std::size_t>(n));
    }
  }
  std::string Received() {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // Ends the connection with a reset rather than an orderly close.
  void Reset() {
    linger hard{1, 0};
    setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(client_);
    client_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  std::string unsent_;
  std::string received_;
};

class HostileServerTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    ASSERT_TRUE(server_.Listen());
    irc::ConnectServer("127.0.0.1", server_.port(), false);
    ASSERT_TRUE(server_.Accept());
    ASSERT_TRUE(Shown("- Connection established!")) << AllShown();
  }
  // Sends what is queued while the client keeps reading, as a flood meets a running client.
  bool DeliverQueued() {
    return PumpUntil([&] { return server_.Flushed(); }, [&] {
      server_.Flush();
      largestLineBuffer_ = std::max(largestLineBuffer_, irc::Connection.LineBuffer.size());
    });
  }

  HostileServer server_;
  std::size_t largestLineBuffer_ = 0;
};

TEST_F(HostileServerTest, RegistrationLinesArriveByteForByte) {
  const std::string registration = "CAP LS 302\r\nNICK :Mara\r\nUSER Mara 0 0 :Mara of Halvane\r\n";
  ASSERT_TRUE(PumpUntil([&] { return server_.Received().size() >= registration.size(); }))
      << server_.Received();
  EXPECT_EQ(server_.Received(), registration);
}

TEST_F(HostileServerTest, GarbageAndAFloodWithoutCrLeaveTheClientWorking) {
  uint32_t seed = 2024;
  std::string garbage;
  for (int i = 0; i < 64 * 1024; ++i) {
    seed = seed * 1664525 + 1013904223;
    garbage.push_back(static_cast<char>(seed >> 24));
  }
  server_.Queue(garbage + "\r\n");
  server_.Queue(std::string(2 * 1024 * 1024, 'A'));
  server_.Queue("\r\n:irc.test 372 Mara :after the flood\r\n");
  ASSERT_TRUE(DeliverQueued());
  ASSERT_TRUE(PumpUntil([&] { return Shown("372 ^C0after the flood"_cc); })) << shown_.size();
  EXPECT_TRUE(Shown(std::string(screen::kLineChars, 'A')));
  EXPECT_LE(largestLineBuffer_, irc::kLineBufferCap);
  EXPECT_EQ(irc::Connection.LineBuffer, "");
  EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  EXPECT_EQ(net::TcpStatus(irc::Connection.ServerHandle).state, net::ConnState::Established);
}

TEST_F(HostileServerTest, ControlBytesStayInsideTheirLinesAndALoneLineFeedEndsOne) {
  const std::size_t before = shown_.size();
  server_.Queue(Bytes(":irc.test 372 Mara :nul\0esc\x1b[2Jbel\a\nlf\r\n"));
  ASSERT_TRUE(DeliverQueued());
  ASSERT_TRUE(PumpUntil([&] { return shown_.size() >= before + 2; })) << AllShown();
  EXPECT_EQ(shown_[before], "372 ^C0"_cc + Bytes("nul\0esc\x1b[2Jbel\a"));
  EXPECT_EQ(shown_[before + 1], "lf ^C0"_cc) << "a word without a sender is a command alone";
}

TEST_F(HostileServerTest, AResetMidLineIsNoticedAndNothingHangs) {
  server_.Queue(":irc.test 372 Mara :a whole line\r\n:irc.test 372 Mara :half a li");
  ASSERT_TRUE(DeliverQueued());
  ASSERT_TRUE(PumpUntil([&] { return Shown("372 ^C0a whole line"_cc); })) << AllShown();
  server_.Reset();
  const std::string notice = "- Server connection not established.";
  ASSERT_TRUE(PumpUntil([&] { return Shown(notice); })) << AllShown();
  // The notice, then the reconnect that follows a connection the server had spoken on.
  const std::string reconnect = shown_.back();
  EXPECT_EQ(shown_[shown_.size() - 2], notice);
  EXPECT_TRUE(reconnect.starts_with("- Reconnecting to 127.0.0.1 ")) << AllShown();
  EXPECT_EQ(irc::Connection.ServerAddress, "");
  ClientPass();  // nothing more to notice, nothing to read
  EXPECT_EQ(shown_.back(), reconnect);
  EXPECT_EQ(CountShown(notice), 1u);
}

}  // namespace
