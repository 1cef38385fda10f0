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

// Through a proxy, a failure of the proxy's is tried again with the growing wait; a refused
// user name or password, or no method the proxy takes, would only be refused again.
TEST_F(ReconnectTest, AProxyThatRefusesTheLogInIsNotTriedAgain) {
  NetworksIni("[127.0.0.1]\nproxy = socks5://127.0.0.1:9050\n");
  Connect();
  Welcome();
  Drop();
  driver_.stateAfterOpen = net::ConnState::Closed;
  driver_.openByNameError = platform::tcpdrv::DriverError::kProxyFailed;
  driver_.openByNameReason = "general failure (SOCKS5 reply 1)";
  At(platform::NextTimerDue(platform::LoopKind::Main));
  EXPECT_TRUE(Shown("- ^C4ERROR!^C3 Unable to connect to 127.0.0.1 through the proxy: general failure (SOCKS5 reply 1)."_cc));
  ASSERT_TRUE(irc::ReconnectWaiting());
  driver_.openByNameError = platform::tcpdrv::DriverError::kProxyRefused;
  driver_.openByNameReason = "the proxy refused the user name or password";
  At(platform::NextTimerDue(platform::LoopKind::Main));
  EXPECT_TRUE(Shown("- ^C4ERROR!^C3 Unable to connect to 127.0.0.1 through the proxy: the proxy refused the user name or password."_cc));
  EXPECT_FALSE(irc::ReconnectWaiting());
  EXPECT_EQ(platform::NextTimerDue(platform::LoopKind::Main), platform::kNoWake);
  settings::Networks = {};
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
  // The channels joined again do not take the focus on the way: it is set back once.
  EXPECT_EQ(irc::Connection.QueryFocus, "");
  Receive(":Mara!m@h JOIN :#news\r\n");
  EXPECT_EQ(irc::Connection.QueryFocus, "kim");
  EXPECT_EQ(appended_.back(), "- ^C3Changing query focus to^C4 kim"_cc);
  EXPECT_EQ(std::count_if(appended_.begin(), appended_.end(),
                          [](const std::string& line) { return line.starts_with("- ^C3Changing query focus"_cc); }),
            1);
  // The next drop, once the connection has stayed registered for a minute, waits 2 seconds again.
  At(fake_.monotonicMs + irc::kStayedRegisteredMs);
  Drop();
  EXPECT_LE(platform::NextTimerDue(platform::LoopKind::Main) - fake_.monotonicMs, 2400);
}

// The user's own QUIT relayed by the server is an end the user asked for: no reconnect, and
// the silence check does not go on to give the connection up (and reconnect) later. Its
// nickname compares as the server's case mapping says.
TEST_F(ReconnectTest, TheUsersOwnQuitIsNotReconnectedNorWatchedForSilence) {
  for (const char* sender : {"Mara", "MARA", "mara"}) {
    SCOPED_TRACE(sender);
    settings::Config.Nickname = "Mara";
    Connect();
    Welcome();
    Receive(std::string(":") + sender + "!m@h QUIT :Client Quit\r\n");
    EXPECT_EQ(appended_, (std::vector<std::string>{"001^C0 irc.test 001 Mara :Welcome"_cc,
                                                   "- ^C3You have quit IRC. (Reason^C0:^C15 Client Quit^C3)"_cc}));
    EXPECT_EQ(irc::Connection.ServerAddress, "");
    EXPECT_EQ(irc::Connection.Phase, irc::ConnectionPhase::Closed);
    EXPECT_EQ(irc::Connection.EndedBy, irc::EndReason::OwnQuit);
    EXPECT_FALSE(irc::ReconnectWaiting());
    driver_.sent.clear();
    const uint16_t handles = driver_.nextHandle;
    At(fake_.monotonicMs + 400000);
    EXPECT_TRUE(driver_.sent.empty()) << "no PING of the silence check";
    EXPECT_EQ(driver_.nextHandle, handles) << "no reconnect";
    EXPECT_EQ(appended_.size(), 2u);
    fake_.monotonicMs = 0;
  }
  // Under rfc1459 (the default), [ ] \ ~ are the upper case of { } | ^.
  settings::Config.Nickname = "Ma[ra]";
  Connect();
  Welcome("Ma[ra]");
  Receive(":ma{RA}!m@h QUIT :bye\r\n");
  EXPECT_EQ(irc::Connection.ServerAddress, "");
}

// The own QUIT arriving on a reconnect before its welcome ends the reconnecting too.
TEST_F(ReconnectTest, TheUsersOwnQuitOnATryEndsTheReconnecting) {
  Connect();
  Welcome();
  Drop();
  At(platform::NextTimerDue(platform::LoopKind::Main));
  ASSERT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  Receive(":Mara!m@h QUIT :bye\r\n");
  EXPECT_FALSE(irc::ReconnectWaiting());
  const uint16_t handles = driver_.nextHandle;
  At(fake_.monotonicMs + 400000);
  EXPECT_EQ(driver_.nextHandle, handles);
}

// A send that finds the connection gone says so; the connection is then over, with nothing
// of it left to wake up: no silence check, and no reconnect to an empty server later.
TEST_F(ReconnectTest, AFailedSendEndsTheConnectionWithNothingLeftRunning) {
  Connect();
  Welcome();
  driver_.state = net::ConnState::CloseWait;
  appended_.clear();
  irc::SendLine("PRIVMSG #a :hello");
  EXPECT_EQ(appended_, (std::vector<std::string>{"- You are not connected to a server."}));
  EXPECT_EQ(irc::Connection.Phase, irc::ConnectionPhase::Closed);
  EXPECT_EQ(irc::Connection.EndedBy, irc::EndReason::SendFailed);
  irc::CheckServerClosed();  // the main loop's check finds no server in use
  const uint16_t handles = driver_.nextHandle;
  for (int64_t at = 0; at <= 400000; at += 10000) At(at);
  EXPECT_EQ(appended_.size(), 1u);
  EXPECT_EQ(AnnouncedSeconds(), -1);
  EXPECT_EQ(driver_.nextHandle, handles);
}

// Against a server that welcomes and then throws the client off, the waits keep growing; only
// a connection that stayed registered for a minute starts them again from 2 seconds.
TEST_F(ReconnectTest, AServerThatWelcomesAndClosesAtOnceGetsEverLongerWaits) {
  struct Step {
    int64_t registeredMs;  // how long the connection stays registered before the server closes it
    int64_t base;          // the wait that follows
  };
  const Step steps[] = {
      {0, 2000},     {100, 4000},       {59999, 8000},   {0, 16000},
      {60000, 2000}, {0, 4000},         {3000, 8000},    {120000, 2000},
  };
  Connect();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.base);
    Welcome();
    At(fake_.monotonicMs + step.registeredMs);
    Drop();
    ASSERT_TRUE(irc::ReconnectWaiting());
    const int64_t wait = platform::NextTimerDue(platform::LoopKind::Main) - fake_.monotonicMs;
    EXPECT_GE(wait, step.base * 4 / 5);
    EXPECT_LE(wait, step.base * 6 / 5);
    EXPECT_EQ(AnnouncedSeconds(), (wait + 500) / 1000);
    At(fake_.monotonicMs + wait);
    ASSERT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  }
}

// 464 (a password required or wrong) and 465 (banned): shown as today, and the connection stays
// open for a PASS sent by hand; when it ends it is not made again, and the user is told why.
TEST_F(ReconnectTest, ARefusedLogInIsNotReconnected) {
  const std::string kNotReconnecting = "- ^C3Not reconnecting: the server refused the log-in."_cc;
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
    bool onATry;  // the refusal comes on a try of a reconnect
  };
  const Case cases[] = {
      {"464", ":irc.znc.in 464 Mara :Password required\r\n", "464 ^C0Password required"_cc, false},
      {"465", ":irc.test 465 Mara :You are banned from this server\r\n", "465 ^C0You are banned from this server"_cc,
       false},
      {"464 on a reconnect", ":irc.test 464 Mara :Password incorrect\r\n", "464 ^C0Password incorrect"_cc, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    if (c.onATry) {
      Welcome();
      Drop();
      At(platform::NextTimerDue(platform::LoopKind::Main));
      ASSERT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
    }
    appended_.clear();
    Receive(c.line);
    EXPECT_EQ(appended_, (std::vector<std::string>{c.shown}));
    EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
    driver_.sent.clear();
    irc::SubmitInput("/RAW PASS :secret");
    EXPECT_EQ(driver_.sent, (std::vector<std::string>{"PASS :secret\r\n"}));
    appended_.clear();
    Drop();
    EXPECT_EQ(appended_, (std::vector<std::string>{"- Server connection not established.", kNotReconnecting}));
    EXPECT_FALSE(irc::ReconnectWaiting());
    const uint16_t handles = driver_.nextHandle;
    At(fake_.monotonicMs + 400000);
    EXPECT_EQ(driver_.nextHandle, handles);
    fake_.monotonicMs = 0;
  }
  // The next connection is a new one: its drop is made again as before.
  Connect();
  Welcome();
  appended_.clear();
  Drop();
  EXPECT_TRUE(irc::ReconnectWaiting());
  EXPECT_EQ(std::count(appended_.begin(), appended_.end(), kNotReconnecting), 0);
}

// The channels a reconnect joins are those the user is in, in the order they were joined, as
// the server's case mapping compares their names.
TEST_F(ReconnectTest, TheChannelsJoinedAgainAreThoseStillJoinedInTheirOrder) {
  Connect();
  Welcome();
  Receive(":Mara!m@h JOIN :#z\r\n:Mara!m@h JOIN :#[x]\r\n:Mara!m@h JOIN :#b\r\n:Mara!m@h JOIN :#A\r\n");
  Receive(":Mara!m@h PART #{X} :bye\r\n:op!o@h KICK #a mara :out\r\n");
  Drop();
  At(platform::NextTimerDue(platform::LoopKind::Main));
  driver_.sent.clear();
  Welcome();
  EXPECT_EQ(driver_.sent, (std::vector<std::string>{"JOIN #z\r\n", "JOIN #b\r\n"}));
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

// The first NICK of a connect the user asked for: a refusal (433, or 437 for a nickname held)
// tries alt_nick from NETWORKS.INI when set, then the nickname with "_", "__" and "___", and
// only then shows the row and empties the nickname. The nickname the server takes stays.
TEST_F(ReconnectTest, ANicknameRefusedOnTheUsersConnectIsTriedAgain) {
  const std::string inUse = "- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc;
  struct Case {
    const char* name;
    std::string networks;
    std::vector<std::string> tries;
  };
  const Case cases[] = {
      {"without alt_nick", "", {"Mara_", "Mara__", "Mara___"}},
      {"alt_nick first", "[*]\nalt_nick = Kestrel\n", {"Kestrel", "Mara_", "Mara__", "Mara___"}},
      {"the network's own alt_nick", "[*]\nalt_nick = Kestrel\n[127.0.0.1]\nalt_nick = Wren\n",
       {"Wren", "Mara_", "Mara__", "Mara___"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = settings::NetworksState{};
    NetworksIni(c.networks);
    settings::Config.Nickname = "Mara";
    Connect();
    driver_.sent.clear();
    appended_.clear();
    for (std::size_t n = 0; n < c.tries.size(); ++n) {
      // 437 counts as 433.
      Receive(std::string(":irc.test ") + (n % 2 ? "437" : "433") + " * Mara :Nickname is already in use\r\n");
      ASSERT_FALSE(driver_.sent.empty());
      EXPECT_EQ(driver_.sent.back(), "NICK :" + c.tries[n] + "\r\n");
    }
    EXPECT_FALSE(Shown(inUse));
    const std::size_t sent = driver_.sent.size();
    Receive(":irc.test 433 * Mara___ :Nickname is already in use\r\n");
    EXPECT_EQ(driver_.sent.size(), sent);
    EXPECT_TRUE(Shown(inUse));
    EXPECT_EQ(settings::Config.Nickname, "");
  }
}

TEST_F(ReconnectTest, TheNicknameTheServerTakesAfterATryIsTheUsers) {
  NetworksIni("[*]\nalt_nick = Kestrel\n");
  Connect();
  Receive(":irc.test 433 * Mara :Nickname is already in use\r\n");
  EXPECT_EQ(driver_.sent.back(), "NICK :Kestrel\r\n");
  Welcome("Kestrel");
  EXPECT_EQ(settings::Config.Nickname, "Kestrel");
  // Once registered, a refused /NICK is only shown: no try.
  driver_.sent.clear();
  Receive(":irc.test 433 Kestrel Mara :Nickname is already in use\r\n");
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_EQ(settings::Config.Nickname, "Kestrel");
}

// A reconnect tries only the underscores: alt_nick is for the user's connect.
TEST_F(ReconnectTest, AReconnectDoesNotTryAltNick) {
  NetworksIni("[*]\nalt_nick = Kestrel\n");
  Connect();
  Welcome();
  Drop();
  At(platform::NextTimerDue(platform::LoopKind::Main));
  driver_.sent.clear();
  Receive(":irc.test 433 * Mara :Nickname is already in use\r\n");
  EXPECT_EQ(driver_.sent.back(), "NICK :Mara_\r\n");
}

}  // namespace
