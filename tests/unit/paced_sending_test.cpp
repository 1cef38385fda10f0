// Paced sending and the dead-connection check against the fake clock: what the server gets,
// and when, of a run of lines typed after the welcome; what goes ahead of the queue; and a
// silent server given up after its own PING went unanswered.
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"
#include "scripted_driver.hpp"

namespace {

using screen::operator""_cc;

class PacedSendingTest : public fake::IrcTest {
 protected:
  // Connected and welcomed, at monotonic time 0, with nothing sent since.
  void ConnectAndRegister() {
    Connect();
    Receive(":irc.test 001 Mara :Welcome\r\n");
    driver_.sent.clear();
    appended_.clear();
  }
  void Receive(const std::string& bytes) {
    driver_.reads.push_back(bytes);
    irc::PumpReceive(false);
  }
  void At(int64_t ms) {
    fake_.monotonicMs = ms;
    platform::RunDueTimers(platform::LoopKind::Main);
  }
  void Type(int lines) {
    for (int n = 1; n <= lines; ++n) irc::SubmitInput("/RAW LINE " + std::to_string(n));
  }
  std::vector<std::string> Lines(int from, int to) const {
    std::vector<std::string> lines;
    for (int n = from; n <= to; ++n) lines.push_back("LINE " + std::to_string(n) + "\r\n");
    return lines;
  }
  // Row 2 as the next second's status refresh draws it.
  std::string StatusRow() {
    fake_.AdvanceSeconds(1);
    screen::RefreshStatus();
    return fake::RowText(2, 2, 40);
  }
};

// The network's defaults: a burst of 5, then a line each 2 seconds.
TEST_F(PacedSendingTest, ABurstGoesAtOnceAndTheRestOneEachInterval) {
  ConnectAndRegister();
  irc::Connection.QueryFocus = "#halvane";
  Type(8);
  EXPECT_EQ(driver_.sent, Lines(1, 5));
  EXPECT_EQ(irc::LinesWaiting(), 3u);
  EXPECT_EQ(StatusRow(), platform::PaddedTo("Query focus: #halvane (3 waiting)", 39));

  At(1999);
  EXPECT_EQ(driver_.sent.size(), 5u);
  At(2000);
  EXPECT_EQ(driver_.sent, Lines(1, 6));
  At(5999);
  EXPECT_EQ(driver_.sent, Lines(1, 7));
  At(6000);
  EXPECT_EQ(driver_.sent, Lines(1, 8));
  EXPECT_EQ(StatusRow(), platform::PaddedTo("Query focus: #halvane", 39));

  // Idle for long enough, the bucket is full again: the next burst goes at once.
  At(20000);
  Type(5);
  EXPECT_EQ(driver_.sent.size(), 13u);
  EXPECT_EQ(irc::LinesWaiting(), 0u);
}

// A chat line too long for one protocol line: its lines take a token each, in order, and
// all are shown at once.
TEST_F(PacedSendingTest, TheLinesOfALongMessageArePacedInOrder) {
  ConnectAndRegister();
  irc::Connection.QueryFocus = "#halvane";
  std::string text;
  for (int n = 0; text.size() < 1200; ++n) text += static_cast<char>('a' + n % 26);
  // The driver is handed a long line in several sends; the lines are what the server reads.
  const auto wireLines = [this] {
    std::string wire;
    for (const std::string& bytes : driver_.sent) wire += bytes;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = wire.find("\r\n", at)) != std::string::npos; at = end + 2) {
      lines.push_back(wire.substr(at, end - at));
    }
    return lines;
  };
  Type(3);
  irc::SubmitInput(text);
  EXPECT_EQ(appended_.size(), 3u);
  EXPECT_EQ(wireLines().size(), 5u);
  EXPECT_EQ(irc::LinesWaiting(), 1u);
  At(1999);
  EXPECT_EQ(wireLines().size(), 5u);
  At(2000);
  const std::vector<std::string> lines = wireLines();
  ASSERT_EQ(lines.size(), 6u);

  const std::string lead = "PRIVMSG #halvane :";
  std::string carried;
  for (std::size_t n = 3; n < lines.size(); ++n) {
    ASSERT_TRUE(lines[n].starts_with(lead)) << lines[n];
    carried += lines[n].substr(lead.size());
  }
  EXPECT_EQ(carried, text);
}

TEST_F(PacedSendingTest, ThePongAndTheQuitGoAheadOfTheLinesWaiting) {
  ConnectAndRegister();
  Type(7);
  Receive("PING :irc.test\r\n");
  EXPECT_EQ(driver_.sent.back(), "PONG :irc.test\r\n");
  EXPECT_EQ(irc::LinesWaiting(), 2u);

  irc::Disconnect("gone");
  EXPECT_EQ(driver_.sent.back(), "QUIT :gone\r\n");
  EXPECT_EQ(irc::LinesWaiting(), 0u);
  const std::size_t sent = driver_.sent.size();
  At(60000);
  EXPECT_EQ(driver_.sent.size(), sent);  // the lines that waited are gone with the connection
}

TEST_F(PacedSendingTest, AThousandLinesWaitAtMostAndOneMoreIsRefused) {
  ConnectAndRegister();
  const std::string kRefused = "- ^C4ERROR!^C3 Too many lines waiting; this line was not sent."_cc;
  Type(5 + 1000);
  EXPECT_EQ(irc::LinesWaiting(), 1000u);
  EXPECT_EQ(std::count(appended_.begin(), appended_.end(), kRefused), 0);
  irc::SubmitInput("/RAW ONE TOO MANY");
  EXPECT_EQ(irc::LinesWaiting(), 1000u);
  EXPECT_EQ(std::count(appended_.begin(), appended_.end(), kRefused), 1);
}

TEST_F(PacedSendingTest, AConnectionThatDropsTakesItsWaitingLinesWithIt) {
  ConnectAndRegister();
  Type(9);
  driver_.state = net::ConnState::Closed;
  irc::CheckServerClosed();
  EXPECT_EQ(irc::LinesWaiting(), 0u);
  Connect();
  Receive(":irc.test 001 Mara :Welcome\r\n");
  At(2000);
  EXPECT_EQ(driver_.sent.size(), 0u);
}

TEST_F(PacedSendingTest, ASilentServerIsPingedThenGivenUp) {
  ConnectAndRegister();
  At(119999);
  EXPECT_TRUE(driver_.sent.empty());
  At(120000);
  EXPECT_EQ(driver_.sent, (std::vector<std::string>{"PING :halvane-120000\r\n"}));
  At(179999);
  EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  At(180000);
  ASSERT_EQ(appended_.size(), 3u);
  EXPECT_EQ(appended_[0], "- No answer from the server for 180 seconds.");
  EXPECT_EQ(appended_[1], "- Server connection not established.");
  EXPECT_TRUE(appended_[2].starts_with("- Reconnecting to 127.0.0.1 6667 in ")) << appended_[2];
  EXPECT_EQ(irc::Connection.ServerAddress, "");
  EXPECT_EQ(driver_.closed.back(), 1);
}

// Any line counts as an answer; the silence is counted from the last one, and the PONG to
// the client's own PING shows nothing.
TEST_F(PacedSendingTest, AServerThatSpeaksIsKept) {
  ConnectAndRegister();
  At(100000);
  Receive(":irc.test NOTICE Mara :still here\r\n");
  appended_.clear();
  At(200000);
  EXPECT_TRUE(driver_.sent.empty());
  At(220000);
  ASSERT_EQ(driver_.sent, (std::vector<std::string>{"PING :halvane-220000\r\n"}));
  At(230000);
  Receive(":irc.test PONG irc.test :halvane-220000\r\n");
  At(280000);
  At(339999);
  EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  EXPECT_TRUE(appended_.empty());
  EXPECT_EQ(driver_.sent.size(), 1u);
  At(350000);
  EXPECT_EQ(driver_.sent.back(), "PING :halvane-350000\r\n");
}

}  // namespace
