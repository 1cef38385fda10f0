// The server's history with a scripted server: asked for after the user's JOIN, a new query
// and a reconnect, shown under its heading once the batch has ended and never twice; and
// /HISTORY.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <optional>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

const std::string kCaps = "batch server-time message-tags draft/chathistory";

class HistoryTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    // The fake clock's time is read as UTC.
    const char* zone = getenv("TZ");
    if (zone != nullptr) savedZone_ = zone;
    setenv("TZ", "UTC0", 1);
    tzset();
    fake::IrcTest::SetUp();
  }
  void TearDown() override {
    fake::IrcTest::TearDown();
    if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  void Receive(const std::string& line) {
    driver_.reads.push_back(line + "\r\n");
    irc::PumpReceive(false);
  }
  // The log-in on the connection just opened, with `caps` acknowledged.
  void LogIn(const std::string& caps = kCaps, const std::string& support = "CHATHISTORY=50") {
    Receive(":irc.test CAP * LS :" + caps);
    Receive(":irc.test CAP * ACK :" + caps);
    Receive(":irc.test 001 Mara :Welcome");
    Receive(":irc.test 005 Mara " + support + " :are supported");
    Sent();
    appended_.clear();
  }
  Lines Sent() {
    Lines lines;
    for (const std::string& s : driver_.sent) lines.push_back(s.substr(0, s.size() - 2));
    driver_.sent.clear();
    return lines;
  }
  // A chathistory batch of `target` with `lines` (each "msgid time sender text").
  void History(const std::string& target, const std::vector<std::array<std::string, 4>>& lines) {
    Receive(":irc.test BATCH +h1 chathistory " + target);
    for (const auto& [msgid, time, sender, text] : lines) {
      Receive("@batch=h1;msgid=" + msgid + ";time=2026-12-22T" + time + ".000Z :" + sender + "!u@h PRIVMSG " + target +
              " :" + text);
    }
    Receive(":irc.test BATCH -h1");
  }
  std::optional<std::string> savedZone_;
};

std::string ChannelLine(const std::string& sender, const std::string& text) {
  return "^C0<^C4#chan^C0:^C11"_cc + sender + "^C0>^C "_cc + text;
}

TEST_F(HistoryTest, AJoinAsksForTheLatestAndShowsThemUnderTheirHeading) {
  Connect();
  LogIn(kCaps, "CHATHISTORY=10");
  Receive(":Mara!m@h JOIN #chan");
  EXPECT_EQ(Sent(), (Lines{"CHATHISTORY LATEST #chan * 10"}));
  appended_.clear();
  // A line that arrives live before the history is not shown twice.
  Receive("@msgid=m3;time=2026-12-22T11:59:59.000Z :kim!k@h PRIVMSG #chan :three");
  History("#chan", {{{"m1", "11:00:00", "kim", "one"}}, {{"m2", "11:30:00", "lee", "two"}}, {{"m3", "11:59:59", "kim", "three"}}});
  EXPECT_EQ(appended_, (Lines{ChannelLine("kim", "three"), "- ^C3Recent in^C4 #chan"_cc, ChannelLine("kim", "one"),
                              ChannelLine("lee", "two")}));
  // An empty history shows nothing.
  Receive(":Mara!m@h JOIN #other");
  Sent();
  appended_.clear();
  Receive(":irc.test BATCH +e chathistory #other");
  Receive(":irc.test BATCH -e");
  EXPECT_TRUE(appended_.empty());
}

// A query, and the first private message from a nickname on the connection, ask once.
TEST_F(HistoryTest, AQueryOrAFirstPrivateMessageAsksOnce) {
  Connect();
  LogIn(kCaps, "CHATHISTORY=0");
  irc::InterpretCommand("/QUERY kim");
  irc::InterpretCommand("/QUERY kim");
  Receive(":lee!l@h PRIVMSG Mara :hello");
  Receive(":lee!l@h PRIVMSG Mara :again");
  irc::InterpretCommand("/MSG zed hi");
  irc::InterpretCommand("/MSG zed hi");
  EXPECT_EQ(Sent(), (Lines{"CHATHISTORY LATEST kim * 20", "CHATHISTORY LATEST lee * 20", "CHATHISTORY LATEST zed * 20",
                           "PRIVMSG zed :hi", "PRIVMSG zed :hi"}));
}

// After a drop the rejoined channel and the private conversation are asked for what came
// since the last line shown, which shows under "Missed in" without the lines already shown.
TEST_F(HistoryTest, AReconnectFillsTheGapWithoutDuplicates) {
  Connect();
  LogIn();
  Receive(":Mara!m@h JOIN #chan");
  Receive(":irc.test BATCH +a chathistory #chan");
  Receive(":irc.test BATCH -a");
  Receive("@msgid=m1;time=2026-12-22T11:50:00.000Z :kim!k@h PRIVMSG #chan :before the drop");
  Receive("@msgid=p1;time=2026-12-22T11:51:00.000Z :lee!l@h PRIVMSG Mara :private before");
  Receive(":irc.test BATCH +b chathistory lee");
  Receive(":irc.test BATCH -b");
  driver_.state = net::ConnState::Closed;
  irc::CheckServerClosed();
  fake_.monotonicMs = platform::NextTimerDue(platform::LoopKind::Main);
  platform::RunDueTimers(platform::LoopKind::Main);
  ASSERT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  driver_.sent.clear();
  Receive(":irc.test CAP * LS :" + kCaps);
  Receive(":irc.test CAP * ACK :" + kCaps);
  Receive(":irc.test 001 Mara :Welcome");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :message-tags server-time batch draft/chathistory", "CAP END",
                           "CHATHISTORY LATEST lee msgid=p1 100", "JOIN #chan"}));
  Receive(":Mara!m@h JOIN #chan");
  EXPECT_EQ(Sent(), (Lines{"CHATHISTORY LATEST #chan msgid=m1 100"}));
  appended_.clear();
  // The server sends the reference line too: it is not shown again.
  History("#chan", {{{"m1", "11:50:00", "kim", "before the drop"}}, {{"m2", "11:55:00", "kim", "while away"}}});
  Receive(":irc.test BATCH +p chathistory lee");
  Receive(":irc.test BATCH -p");
  EXPECT_EQ(appended_, (Lines{"- ^C3Missed in^C4 #chan^C3 while away: 1 line"_cc, ChannelLine("kim", "while away")}));
}

// As many lines as asked for: the older ones were not fetched.
TEST_F(HistoryTest, AFullAnswerSaysOlderLinesWereNotFetched) {
  Connect();
  LogIn(kCaps, "CHATHISTORY=2");
  Receive(":Mara!m@h JOIN #chan");
  Receive(":irc.test BATCH +a chathistory #chan");
  Receive(":irc.test BATCH -a");
  Receive("@msgid=m1;time=2026-12-22T11:50:00.000Z :kim!k@h PRIVMSG #chan :before");
  driver_.state = net::ConnState::Closed;
  irc::CheckServerClosed();
  fake_.monotonicMs = platform::NextTimerDue(platform::LoopKind::Main);
  platform::RunDueTimers(platform::LoopKind::Main);
  LogIn(kCaps, "CHATHISTORY=2");
  Receive(":Mara!m@h JOIN #chan");
  EXPECT_EQ(Sent(), (Lines{"CHATHISTORY LATEST #chan msgid=m1 2"}));
  appended_.clear();
  History("#chan", {{{"m2", "11:55:00", "kim", "a"}}, {{"m3", "11:56:00", "kim", "b"}}});
  EXPECT_EQ(appended_.front(), "- ^C3Missed in^C4 #chan^C3 while away: 2 lines (older lines not fetched)"_cc);
}

TEST_F(HistoryTest, HistoryCommandAsksForOlderLines) {
  Connect();
  LogIn();
  Receive(":Mara!m@h JOIN #chan");
  Receive(":irc.test BATCH +a chathistory #chan");
  Receive("@batch=a;msgid=m5;time=2026-12-22T11:00:00.000Z :kim!k@h PRIVMSG #chan :five");
  Receive(":irc.test BATCH -a");
  Sent();
  appended_.clear();
  struct Case {
    const char* command;
    Lines sent;
    Lines shown;
  };
  const std::string badNumber = "- ^C4ERROR!^C3 /HISTORY takes a number from 1 to 100."_cc;
  const Case cases[] = {
      {"/HISTORY", {"CHATHISTORY BEFORE #chan msgid=m5 20"}, {}},
      {"/history 100", {"CHATHISTORY BEFORE #chan msgid=m5 50"}, {}},
      {"/HISTORY 7", {"CHATHISTORY BEFORE #chan msgid=m5 7"}, {}},
      {"/HISTORY 0", {}, {badNumber}},
      {"/HISTORY 101", {}, {badNumber}},
      {"/HISTORY many", {}, {badNumber}},
      {"/HISTORY 5 6", {}, {badNumber}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    appended_.clear();
    irc::InterpretCommand(c.command);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(appended_, c.shown);
  }
  appended_.clear();
  Receive(":irc.test BATCH +o chathistory #chan");
  Receive("@batch=o;msgid=m4;time=2026-12-22T10:00:00.000Z :lee!l@h PRIVMSG #chan :four");
  Receive(":irc.test BATCH -o");
  EXPECT_EQ(appended_, (Lines{"- ^C3Older in^C4 #chan"_cc, ChannelLine("lee", "four")}));
  appended_.clear();
  Receive(":irc.test BATCH +o2 chathistory #chan");
  Receive("@batch=o2;msgid=m3;time=2026-12-22T09:00:00.000Z :lee!l@h PRIVMSG #chan :three");
  Receive(":irc.test BATCH -o2");
  EXPECT_EQ(appended_, (Lines{"- ^C3Older in^C4 #chan"_cc, ChannelLine("lee", "three")}));
  // The next asks before the oldest shown now.
  irc::InterpretCommand("/HISTORY 3");
  EXPECT_EQ(Sent(), (Lines{"CHATHISTORY BEFORE #chan msgid=m3 3"}));
}

TEST_F(HistoryTest, HistoryCommandWithoutFocusOrHistory) {
  Connect();
  LogIn("batch server-time");
  irc::Connection.QueryFocus.clear();
  irc::InterpretCommand("/HISTORY");
  irc::Connection.QueryFocus = "#chan";
  irc::InterpretCommand("/HISTORY 5");
  EXPECT_EQ(appended_, (Lines{"- Cannot send message. There is no query focus.", "- The server keeps no history for this client."}));
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
