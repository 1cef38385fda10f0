// Reconnecting against the fake clock: the waits and their spread, what cancels a reconnect,
// which connections are never made again, the nickname tries of a reconnect, and the channels
// and query focus that come back after its welcome.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "platform/key_decoder.hpp"
#include "screen/screen.hpp"
#include "scripted_driver.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;

const std::string kCancelled = "- Reconnecting cancelled.";
const std::string kReconnectingPrefix = "- Reconnecting to 127.0.0.1 6667 in ";

class ReconnectTest : public fake::IrcTest {
 protected:
  void Receive(const std::string& bytes) {
    driver_.reads.push_back(bytes);
    irc::PumpReceive(false);
  }
  void Welcome(const std::string& nick = "Mara") { Receive(":irc.test 001 " + nick + " :Welcome\r\n"); }
  // The server closes a connection on which it has spoken.
  void Drop() {
    driver_.state = net::ConnState::Closed;
    irc::CheckServerClosed();
  }
  void At(int64_t ms) {
    fake_.monotonicMs = ms;
    platform::RunDueTimers(platform::LoopKind::Main);
  }
  // The seconds the last reconnect line announced, or -1.
  int AnnouncedSeconds() const {
    for (auto it = appended_.rbegin(); it != appended_.rend(); ++it) {
      if (it->starts_with(kReconnectingPrefix)) return std::stoi(it->substr(kReconnectingPrefix.size()));
    }
    return -1;
  }
  bool Shown(const std::string& text) const { return std::find(appended_.begin(), appended_.end(), text) != appended_.end(); }
  void NetworksIni(const std::string& text) {
    std::vector<settings::NetworksProblem> problems;
    settings::ParseNetworks(text, settings::Networks, problems);
    ASSERT_TRUE(problems.empty());
  }
};

TEST(ReconnectWaitTest, DoublesFromTwoSecondsToFiveMinutesEachMovedByUpToAFifth) {
  const int64_t bases[] = {2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
  for (int waits = 0; waits < 10; ++waits) {
    SCOPED_TRACE(waits);
    EXPECT_EQ(irc::ReconnectWaitMs(waits, 0.0), bases[waits]);
    EXPECT_EQ(irc::ReconnectWaitMs(waits, -1.0), bases[waits] * 4 / 5);
    EXPECT_EQ(irc::ReconnectWaitMs(waits, 1.0), bases[waits] * 6 / 5);
  }
  EXPECT_EQ(irc::ReconnectWaitMs(1000, 0.0), 300000);
}

// The server goes away for good: each try is refused, and the waits between them grow, each
// within a fifth of its base, the timer set for the wait announced, and not all alike.
TEST_F(ReconnectTest, RefusedTriesWaitLongerEachTimeWithinAFifth) {
  Connect();
  Welcome();
  Drop();
  driver_.stateAfterOpen = net::ConnState::Closed;
  const int64_t bases[] = {2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000, 300000};
  std::vector<int64_t> waits;
  int64_t now = 0;
  for (int64_t base : bases) {
    SCOPED_TRACE(base);
    const int64_t due = platform::NextTimerDue(platform::LoopKind::Main);
    ASSERT_NE(due, platform::kNoWake);
    const int64_t wait = due - now;
    EXPECT_GE(wait, base * 4 / 5);
    EXPECT_LE(wait, base * 6 / 5);
    EXPECT_EQ(AnnouncedSeconds(), (wait + 500) / 1000);
    waits.push_back(wait);
    const uint16_t handles = driver_.nextHandle;
    At(due - 1);  // not a moment early
    EXPECT_EQ(driver_.nextHandle, handles);
    now = due;
    At(now);
    EXPECT_EQ(driver_.nextHandle, handles + 1) << "one try when the wait is over";
  }
  EXPECT_TRUE(Shown("- Unable to connect."));
  // Three waits at the cap: they cannot all be the same if each is drawn.
  EXPECT_FALSE(waits[8] == waits[9] && waits[9] == waits[10]);
}

TEST_F(ReconnectTest, OnlyAConnectionTheServerSpokeOnIsMadeAgain) {
  // Closed before the server sent a line: never made again.
  Connect();
  Drop();
  EXPECT_FALSE(irc::ReconnectWaiting());
  // Not when NETWORKS.INI says no.
  NetworksIni("[127.0.0.1]\nreconnect = no\n");
  Connect();
  Welcome();
  Drop();
  EXPECT_FALSE(irc::ReconnectWaiting());
  EXPECT_EQ(AnnouncedSeconds(), -1);
}

TEST_F(ReconnectTest, EscapeOnAnEmptyLineDisconnectAndServerCancel) {
  fake_.idleLimitWithoutKeys = 1;
  const auto escape = [this] {
    fake_.Press(platform::kEscapeKey);
    shell::MainLoopPass();
  };
  struct Case {
    const char* name;
    std::function<void()> cancel;
  };
  const Case cases[] = {
      {"Escape", escape},
      {"/DISCONNECT", [] { irc::SubmitInput("/DISCONNECT"); }},
      {"/SERVER", [] { irc::SubmitInput("/SERVER 127.0.0.2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    Welcome();
    Drop();
    ASSERT_TRUE(irc::ReconnectWaiting());
    appended_.clear();
    c.cancel();
    EXPECT_EQ(appended_.front(), kCancelled);
    EXPECT_EQ(std::count(appended_.begin(), appended_.end(), kCancelled), 1);
    EXPECT_FALSE(irc::ReconnectWaiting());
    const std::vector<std::string> opened = driver_.namesOpened;
    const uint16_t handles = driver_.nextHandle;
    At(fake_.monotonicMs + 400000);
    EXPECT_EQ(driver_.nextHandle, handles) << "no try after the cancel";
    fake_.monotonicMs = 0;
  }
}

TEST_F(ReconnectTest, EscapeOnALineWithTextOnlyEmptiesIt) {
  fake_.idleLimitWithoutKeys = 1;
  Connect();
  Welcome();
  Drop();
  fake_.Type("half");
  fake_.Press(platform::kEscapeKey);
  while (!fake_.keys.empty()) shell::MainLoopPass();
  EXPECT_EQ(shell::InputLine, "");
  EXPECT_TRUE(irc::ReconnectWaiting());
  EXPECT_FALSE(Shown(kCancelled));
}

TEST_F(ReconnectTest, AfterTheWelcomeTheChannelsAreJoinedAgainAndTheFocusSetBack) {
  NetworksIni("[127.0.0.1]\njoin = #news\n");
  Connect();
  Welcome();
  Receive(":Mara!m@h JOIN :#news\r\n:Mara!m@h JOIN :#a\r\n:Mara!m@h JOIN #b\r\n:Mara!m@h JOIN #c\r\n");
  Receive(":Mara!m@h PART #c :bye\r\n");
  irc::Connection.QueryFocus = "kim";
  Drop();
  At(platform::NextTimerDue(platform::LoopKind::Main));
  ASSERT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  driver_.sent.clear();
  Welcome();
  // #news is the network's own: it is joined once, after the others.
  EXPECT_EQ(driver_.sent, (std::vector<std::string>{"JOIN #a\r\n", "JOIN #b\r\n", "JOIN #news\r\n"}));
  appended_.clear();
  Receive(":Mara!m@h JOIN :#a\r\n:Mara!m@h JOIN :#b\r\n");
  EXPECT_EQ(irc::Connection.QueryFocus, "#b");
  Receive(":Mara!m@h JOIN :#news\r\n");
  EXPECT_EQ(irc::Connection.QueryFocus, "kim");
  EXPECT_EQ(appended_.back(), "- ^C3Changing query focus to^C4 kim"_cc);
  // The next drop, once the connection has stayed registered for a minute, waits 2 seconds again.
  At(fake_.monotonicMs + irc::kStayedRegisteredMs);
  Drop();
  EXPECT_LE(platform::NextTimerDue(platform::LoopKind::Main) - fake_.monotonicMs, 2400);
}

TEST_F(ReconnectTest, ANicknameInUseOnAReconnectIsTriedWithUnderscoresThreeTimes) {
  const std::string inUse = "- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc;
  Connect();
  Welcome();
  Drop();
  At(platform::NextTimerDue(platform::LoopKind::Main));
  driver_.sent.clear();
  appended_.clear();
  for (const char* next : {"Mara_", "Mara__", "Mara___"}) {
    Receive(":irc.test 433 * Mara :Nickname is already in use\r\n");
    EXPECT_EQ(driver_.sent.back(), std::string("NICK :") + next + "\r\n");
  }
  EXPECT_FALSE(Shown(inUse));
  Receive(":irc.test 433 * Mara___ :Nickname is already in use\r\n");
  EXPECT_TRUE(Shown(inUse));
  EXPECT_EQ(settings::Config.Nickname, "");
}

// A connect the user asked for keeps today's rule for a 433.
TEST_F(ReconnectTest, ANicknameInUseOnTheUsersConnectIsNotRetried) {
  Connect();
  Receive(":irc.test 433 * Mara :Nickname is already in use\r\n");
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_EQ(settings::Config.Nickname, "");
}

}  // namespace
