// Paced sending and the dead-connection check against the fake clock: what the server gets,
// and when, of a run of lines typed after the welcome; what goes ahead of the queue; and a
// silent server given up after its own PING went unanswered.
#include <algorithm>
#include <functional>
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

// Whichever way the connection ends, the lines still waiting are counted once, after the
// end's own line and before a reconnect is announced, and row 2 stops counting them.
TEST_F(PacedSendingTest, LinesStillWaitingAtTheEndAreReportedOnceAndRow2StopsCountingThem) {
  const std::string kReport = "- ^C4ERROR!^C3 4 waiting lines were not sent."_cc;
  struct Case {
    const char* name;
    std::function<void()> end;
    std::string endLine;  // shown before the report; empty: none
    std::string statusAfter;
  };
  const auto drop = [this] {
    driver_.state = net::ConnState::Closed;
    irc::CheckServerClosed();
  };
  const Case cases[] = {
      {"the server closes", drop, "- Server connection not established.", "Query focus: #halvane"},
      // The queue's timer finds the connection gone first: the lines stay for the end to count.
      {"the server closes before a line's turn",
       [this, drop] {
         driver_.state = net::ConnState::Closed;
         At(2000);
         drop();
       },
       "- Server connection not established.", "Query focus: #halvane"},
      // The first lines have long gone by then: four more wait when the check gives up.
      {"the silence check",
       [this] {
         At(8000);
         At(120000);
         At(179000);
         Type(9);
         At(180000);
       },
       "- Server connection not established.",
       "Query focus: #halvane"},
      {"/DISCONNECT", [] { irc::SubmitInput("/DISCONNECT"); },
       "- ^C2You are now disconnected from^C0 127.0.0.1"_cc, "Halvane is ready for use"},
      // Connected anew: row 2 shows the new connection, without a focus yet.
      {"/SERVER", [] { irc::SubmitInput("/SERVER 127.0.0.2"); }, "", "Query focus: <none>"},
      {"the user's own QUIT", [this] { Receive(":Mara!m@h QUIT :gone\r\n"); },
       "- ^C3You have quit IRC. (Reason^C0:^C15 gone^C3)"_cc, "Query focus: #halvane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAndRegister();
    irc::Connection.QueryFocus = "#halvane";
    Type(9);
    ASSERT_EQ(StatusRow(), platform::PaddedTo("Query focus: #halvane (4 waiting)", 39));
    c.end();
    EXPECT_EQ(irc::LinesWaiting(), 0u);
    ASSERT_EQ(std::count(appended_.begin(), appended_.end(), kReport), 1);
    const auto report = std::find(appended_.begin(), appended_.end(), kReport);
    if (!c.endLine.empty()) {
      const auto endLine = std::find(appended_.begin(), appended_.end(), c.endLine);
      ASSERT_NE(endLine, appended_.end());
      EXPECT_LT(endLine, report);
    }
    // Only a reconnect's announcement comes after it.
    for (auto after = report + 1; after != appended_.end(); ++after) {
      EXPECT_TRUE(after->starts_with("- Reconnecting to ") || after->starts_with("- Attempting to connect to") ||
                  after->starts_with("- Connection established") || *after == "-")
          << *after;
    }
    EXPECT_EQ(StatusRow(), platform::PaddedTo(c.statusAfter, 39));
    // Nothing of them goes out later, and they are not counted again.
    const std::size_t sent = driver_.sent.size();
    const std::size_t shown = appended_.size();
    At(fake_.monotonicMs + 10000);
    EXPECT_EQ(std::count_if(driver_.sent.begin() + static_cast<std::ptrdiff_t>(sent), driver_.sent.end(),
                            [](const std::string& line) { return line.starts_with("LINE "); }),
              0);
    EXPECT_EQ(std::count(appended_.begin() + static_cast<std::ptrdiff_t>(shown), appended_.end(), kReport), 0);
    irc::CancelReconnect();
    driver_.state = net::ConnState::Established;
    fake_.monotonicMs = 0;
  }
}

// With nothing waiting, an end says nothing of waiting lines.
TEST_F(PacedSendingTest, AnEndWithNothingWaitingSaysNothingOfIt) {
  ConnectAndRegister();
  Type(5);
  irc::Disconnect("");
  for (const std::string& line : appended_) EXPECT_EQ(line.find("waiting lines"), std::string::npos) << line;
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
