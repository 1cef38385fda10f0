// Batches: a netsplit or netjoin is shown as one line when it ends, with the member lists
// kept right; a batch that does not end within 60 seconds or past 10000 lines is closed
// there; the lines of a history or playback batch are shown with their times and change
// nothing.
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

class BatchTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    fake::IrcTest::SetUp();
    Connect();
    irc::Connection.Phase = irc::ConnectionPhase::Registered;
    std::string names;
    for (int n = 1; n <= 300; ++n) names += " u" + std::to_string(n);
    Feed(":Mara!m@h JOIN :#chan");
    Feed(":irc.test 353 Mara = #chan :kim" + names);
    appended_.clear();
  }
  static void Feed(const std::string& line) { irc::HandleReceivedLine(line); }
  static std::size_t Members() { return irc::NicknameCandidates("").size(); }
};

TEST_F(BatchTest, ANetsplitOf300UsersIsOneLineAndANetjoinAnother) {
  ASSERT_EQ(Members(), 301u);
  Feed(":irc.test BATCH +split netsplit hub.test leaf.test");
  for (int n = 1; n <= 300; ++n) Feed("@batch=split :u" + std::to_string(n) + "!u@h QUIT :hub.test leaf.test");
  EXPECT_TRUE(appended_.empty());
  Feed(":irc.test BATCH -split");
  EXPECT_EQ(appended_, (Lines{"- ^C3Netsplit^C0 hub.test leaf.test^C3: 300 users quit"_cc}));
  EXPECT_EQ(irc::NicknameCandidates(""), (Lines{"kim"}));
  appended_.clear();
  Feed("BATCH +join netjoin hub.test leaf.test");
  Feed("@batch=join :u7!u@h JOIN #chan");
  Feed("BATCH -join");
  Feed("BATCH +s2 netsplit a.test b.test");
  Feed("@batch=s2 :kim!k@h QUIT :a.test b.test");
  Feed("BATCH -s2");
  EXPECT_EQ(appended_, (Lines{"- ^C3Netjoin^C0 hub.test leaf.test^C3: 1 user is back"_cc,
                              "- ^C3Netsplit^C0 a.test b.test^C3: 1 user quit"_cc}));
  EXPECT_EQ(irc::NicknameCandidates(""), (Lines{"u7"}));
  // A line tagged with a batch that is not open is a line as any other.
  appended_.clear();
  Feed("@batch=s2 :u7!u@h QUIT :gone");
  EXPECT_EQ(appended_, (Lines{"-^C11 u7 ^C3has quit IRC. (Reason^C0:^C15 gone^C3)"_cc}));
}

// A batch not ended within 60 seconds is closed then; one past 10000 lines there.
TEST_F(BatchTest, ABatchIsClosedAfter60SecondsOr10000Lines) {
  Feed("BATCH +slow netsplit a.test b.test");
  Feed("@batch=slow :u1!u@h QUIT :a.test b.test");
  fake_.monotonicMs += 59999;
  shell::MainLoopPass();
  EXPECT_TRUE(appended_.empty());
  fake_.monotonicMs += 1;
  shell::MainLoopPass();
  EXPECT_EQ(appended_, (Lines{"- ^C3Netsplit^C0 a.test b.test^C3: 1 user quit"_cc}));
  // Its later lines, and its end, are lines as any other.
  Feed("@batch=slow :u2!u@h QUIT :a.test b.test");
  Feed("BATCH -slow");
  EXPECT_EQ(appended_.size(), 2u);

  appended_.clear();
  Feed("BATCH +long netsplit a.test b.test");
  for (int n = 0; n < 10000; ++n) Feed("@batch=long :nobody!u@h QUIT :a.test b.test");
  EXPECT_EQ(appended_, (Lines{"- ^C3Netsplit^C0 a.test b.test^C3: 10000 users quit"_cc}));
  Feed("@batch=long :u3!u@h QUIT :a.test b.test");
  EXPECT_EQ(appended_.size(), 2u);
  Feed("BATCH -long");
  EXPECT_EQ(appended_.size(), 2u);
  fake_.monotonicMs += 120000;
  shell::MainLoopPass();
  EXPECT_EQ(appended_.size(), 2u);
}

// History and playback lines are shown, with their times, and change nothing: no member, no
// focus, no CTCP answer, no DCC offer, no beep.
TEST_F(BatchTest, HistoryLinesAreOnlyShown) {
  const int bells = fake_.bells;
  irc::Connection.QueryFocus = "#chan";
  Feed("BATCH +h chathistory #chan");
  Feed("@batch=h;time=2026-12-22T11:59:50.000Z :zed!z@h JOIN #chan");
  Feed("@batch=h;time=2026-12-22T11:59:51.000Z :kim!k@h PRIVMSG #chan :Mara, hi");
  Feed("@batch=h;time=2026-12-22T11:59:52.000Z :kim!k@h PRIVMSG Mara :\x01VERSION\x01");
  Feed("@batch=h;time=2026-12-22T11:59:53.000Z :kim!k@h PRIVMSG Mara :\x01" "DCC SEND f.txt 2130706433 5000 10\x01");
  Feed("@batch=h;time=2026-12-22T11:59:54.000Z :Mara!m@h PART #chan");
  Feed("@batch=h;time=2026-12-22T11:59:55.000Z :u1!u@h QUIT :bye");
  Feed("@batch=h;time=2026-12-22T11:59:56.000Z :irc.test 001 Mara :Welcome");
  Feed("BATCH -h");
  EXPECT_EQ(appended_.size(), 7u);
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_EQ(fake_.bells, bells);
  EXPECT_EQ(irc::Connection.QueryFocus, "#chan");
  EXPECT_EQ(Members(), 301u);
  EXPECT_EQ(irc::ChannelsJoined(), (Lines{"#chan"}));
  EXPECT_EQ(appended_.back(), "001 ^C0Welcome"_cc);
  // Each shows its time even with timestamps off.
  std::string row;
  for (const platform::Cell& cell : screen::Window.Scrollback(screen::kScrollbackRows - 5)) row.push_back(static_cast<char>(cell.ch));
  EXPECT_EQ(row.substr(0, 11), "[11:59:51] ");
}

}  // namespace
