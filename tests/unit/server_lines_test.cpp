#include <cctype>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

// One server line, what it shows and sends, and the state after it. Every case starts from
// the user "Mara", connected to 127.0.0.1, with the query focus on #chan.
struct LineCase {
  const char* name;
  std::string line;
  Lines shown;
  Lines sent = {};
  std::string nicknameAfter = "Mara";
  std::string focusAfter = "#chan";
  bool stillConnected = true;
  int autoRejoin = 0;
  int notifyPing = 1;
  bool registered = false;  // the server's welcome has already arrived
};

// Test listings name a case by its name rather than by its raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

using BadServerInputTest = fake::IrcTest;

class ServerLinesTest : public fake::IrcTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ServerLinesTest, ShowsSendsAndChangesState) {
  const LineCase& c = GetParam();
  settings::Config.Options[settings::kAutoRejoin] = static_cast<int16_t>(c.autoRejoin);
  settings::Config.Options[settings::kNotifyPing] = static_cast<int16_t>(c.notifyPing);
  Connect();
  irc::Connection.QueryFocus = "#chan";
  irc::Connection.Registered = c.registered;
  const net::ConnectionHandle handle = irc::Connection.ServerHandle;

  irc::HandleServerLine(c.line);

  EXPECT_EQ(appended_, c.shown);
  Lines sent;
  for (const auto& s : driver_.sent) sent.push_back(s.substr(0, s.size() - 2));
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(settings::Config.Nickname, c.nicknameAfter);
  EXPECT_EQ(irc::Connection.QueryFocus, c.focusAfter);
  EXPECT_EQ(irc::Connection.ServerAddress.empty(), !c.stillConnected);
  bool closed = !driver_.closed.empty() && driver_.closed.back() == static_cast<uint16_t>(handle);
  EXPECT_EQ(closed, !c.stillConnected);
}

std::string Name(const ::testing::TestParamInfo<LineCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return name;
}

const std::string k300Words = [] {
  std::string text;
  for (int n = 1; n <= 300; ++n) text += " m" + std::to_string(n);
  return text;
}();

const std::string kMode128 = [] {
  std::string text = "-^C11 kim ^C3has set mode:^C15"_cc;
  for (int n = 1; n <= 126; ++n) text += " m" + std::to_string(n);
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, ServerLinesTest,
    ::testing::Values(
        // PING is answered with PONG and the parameters exactly as they came.
        LineCase{"ping", "PING :irc.test", {"- ^C3Replied to server ^C11PING ^C3request."_cc}, {"PONG :irc.test"}},
        LineCase{"ping lower case", "ping :irc.test", {"- ^C3Replied to server ^C11PING ^C3request."_cc}, {"PONG :irc.test"}},
        LineCase{"ping without notify", "PING :irc.test", {}, {"PONG :irc.test"}, "Mara", "#chan", true, 0, 0},
        LineCase{"ping cookie before the welcome", "PING :3F7A12C9", {"- ^C3Replied to server ^C11PING ^C3request."_cc},
                 {"PONG :3F7A12C9"}},
        LineCase{"ping parameters kept as they came", "PING  tok1 :two  words ", {}, {"PONG  tok1 :two  words "},
                 "Mara", "#chan", true, 0, 0},
        LineCase{"ping without parameters", "PING", {}, {"PONG"}, "Mara", "#chan", true, 0, 0},
        LineCase{"ping with prefix is not answered", ":irc.test PING Mara :are you there", {"PING ^C0are you there"_cc}},
        LineCase{"pong is dropped", ":irc.test PONG irc.test :irc.test", {}},
        LineCase{"pong is dropped after the welcome too", ":irc.test PONG irc.test :3F7A12C9", {}, {}, "Mara", "#chan",
                 true, 0, 1, true},
        // Numerics of the table.
        LineCase{"welcome with mask", ":irc.test 001 mara :Welcome to the Internet Relay Network MaraX!~m@localhost",
                 {"001^C0 irc.test 001 mara :Welcome to the Internet Relay Network MaraX!~m@localhost"_cc}, {}, "mara"},
        LineCase{"welcome names the nickname first, not last", ":irc.test 001 Mara2 :Welcome to flood",
                 {"001^C0 irc.test 001 Mara2 :Welcome to flood"_cc}, {}, "Mara2"},
        LineCase{"welcome nickname as trailing parameter", ":irc.test 001 :Mara3", {"001^C0 irc.test 001 :Mara3"_cc}, {},
                 "Mara3"},
        LineCase{"welcome without a nickname keeps it", ":irc.test 001", {"001^C0 irc.test 001"_cc}, {}, "Mara"},
        LineCase{"welcome nickname with a control byte is not taken", ":irc.test 001 ev\x01il :Welcome",
                 {"001^C0 irc.test 001 ev\x01il :Welcome"_cc}, {}, "Mara"},
        LineCase{"welcome nickname with a tab is not taken", ":irc.test 001 ev\til :Welcome",
                 {"001^C0 irc.test 001 ev\til :Welcome"_cc}, {}, "Mara"},
        LineCase{"topic reply", ":irc.test 332 Mara #chan :the topic: here",
                 {"- ^C3The current topic in^C4 #chan^C3 is^C0:^C15 the topic: here"_cc}},
        LineCase{"topic set by", ":irc.test 333 Mara #chan kim 1700000000", {"- ^C3The topic in^C4 #chan^C3 was set by^C11 kim"_cc}},
        LineCase{"names with equals", ":irc.test 353 Mara = #chan :Mara @kim", {"- ^C3The following users are in^C4 #chan^C0:^C11 Mara @kim"_cc}},
        LineCase{"names with at", ":irc.test 353 Mara @ #chan :Mara", {"- ^C3The following users are in^C4 @^C0:^C11 Mara"_cc}},
        LineCase{"names with star", ":irc.test 353 Mara * #chan :Mara", {"- ^C3The following users are in^C4 *^C0:^C11 Mara"_cc}},
        LineCase{"end of names", ":irc.test 366 Mara #chan :End of NAMES list", {"- ^C3End of^C4 #chan^C3 user list."_cc}},
        LineCase{"nickname in use while registering", ":irc.test 433 * Mara :Nickname already in use",
                 {"- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc}, {}, ""},
        LineCase{"nickname in use after the welcome keeps the nickname", ":irc.test 433 Mara kim :Nickname already in use",
                 {"- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc},
                 {}, "Mara", "#chan", true, 0, 1, true},
        // Commands of the table.
        LineCase{"topic", ":kim!k@h TOPIC #chan :new topic", {"-^C11 kim ^C3changes the topic in^C4 #chan^C3 to^C0:^C15 new topic"_cc}},
        LineCase{"topic missing words", ":kim TOPIC", {"-^C11 kim ^C3changes the topic in^C4 ^C3 to^C0:^C15 kim TOPIC"_cc}},
        LineCase{"own quit", ":MARA!m@h QUIT :Client Quit", {"- ^C3You have quit IRC. (Reason^C0:^C15 Client Quit^C3)"_cc}, {}, "Mara", "", false},
        LineCase{"other quit", ":kim!k@h QUIT :gone", {"-^C11 kim ^C3has quit IRC. (Reason^C0:^C15 gone^C3)"_cc}},
        LineCase{"mode", ":kim!k@h MODE #chan +o Mara", {"-^C11 kim ^C3has set mode:^C15 #chan +o Mara"_cc}},
        LineCase{"mode of 300 words", ":kim!k@h MODE" + k300Words, {kMode128.substr(0, screen::kLineChars)}},
        LineCase{"own join", ":mara!m@h JOIN :#new",
                 {"- ^C3You have joined channel^C4 #new"_cc, "- ^C3Changing query focus to^C4 #new"_cc}, {}, "Mara", "#new"},
        LineCase{"own join without colon", ":Mara!m@h JOIN #new",
                 {"- ^C3You have joined channel^C4 Mara!m@h JOIN #new"_cc, "- ^C3Changing query focus to^C4 Mara!m@h JOIN #new"_cc},
                 {}, "Mara", "Mara!m@h JOIN #new"},
        LineCase{"other join", ":kim!k@h JOIN :#chan", {"-^C11 kim ^C3has joined channel^C4 #chan"_cc}},
        LineCase{"folding is A to Z only", ":MARA{1}!m@h JOIN :#x", {"-^C11 MARA{1} ^C3has joined channel^C4 #x"_cc}},
        LineCase{"own part of another channel", ":Mara!m@h PART #other :bye",
                 {"- ^C3You have left channel^C4 #other"_cc, "- ^C3Changing query focus to^C4 <none>"_cc}, {}, "Mara", ""},
        LineCase{"own part in other letter case", ":mARA!m@h PART #chan",
                 {"- ^C3You have left channel^C4 #chan"_cc, "- ^C3Changing query focus to^C4 <none>"_cc}, {}, "Mara", ""},
        LineCase{"other part", ":kim!k@h PART #chan", {"-^C11 kim ^C3has left channel^C4 #chan"_cc}},
        LineCase{"kicked, no rejoin", ":op!o@h KICK #chan mArA ::behave",
                 {"- ^C3You have been kicked from^C4 #chan ^C3by^C11 op ^C3(Reason^C0:^C15 behave^C3)"_cc,
                  "- ^C3Changing query focus to^C4 <none>"_cc},
                 {}, "Mara", ""},
        LineCase{"kicked, rejoin", ":op!o@h KICK #chan Mara :behave",
                 {"- ^C3You have been kicked from^C4 #chan ^C3by^C11 op ^C3(Reason^C0:^C15 behave^C3)"_cc,
                  "- ^C3Changing query focus to^C4 <none>"_cc, "- ^C3Attempting to re-join^C4 #chan"_cc},
                 {"JOIN #chan"}, "Mara", "", true, 1},
        LineCase{"other kicked", ":op!o@h KICK #chan kim :spam",
                 {"-^C11 kim ^C3has been kicked from^C4 #chan ^C3by^C11 op ^C3(Reason^C0:^C15 spam^C3)"_cc}},
        LineCase{"own nick", ":mara!m@h NICK :Mara2", {"- ^C3You are now known as^C11 Mara2"_cc}, {}, "Mara2"},
        LineCase{"own nick with a blank is shown, not taken", ":mara!m@h NICK :evil x",
                 {"- ^C3You are now known as^C11 evil x"_cc}, {}, "Mara"},
        LineCase{"own nick with a byte below 20h is shown, not taken", std::string(":mara!m@h NICK :ev\0il", 21),
                 {"- ^C3You are now known as^C11 "_cc + std::string("ev\0il", 5)}, {}, "Mara"},
        LineCase{"own nick to nothing keeps it", ":mara!m@h NICK :", {"- ^C3You are now known as^C11 "_cc}, {}, "Mara"},
        LineCase{"other nick", ":kim!k@h NICK :kimmy", {"-^C11 kim ^C3is now known as^C11 kimmy"_cc}},
        LineCase{"word 2 in lower case", ":kim!k@h nick :kimmy", {"-^C11 kim ^C3is now known as^C11 kimmy"_cc}},
        // The generic display.
        LineCase{"empty line", "", {""}},
        LineCase{"one word", ":irc.test", {"irc.test"}},
        LineCase{"250 uses the trailing text", ":irc.test 250 Mara :Highest connection count: 3",
                 {"250 ^C0Highest connection count: 3"_cc}},
        LineCase{"199 uses the text after three words", ":irc.test 199 Mara a :b", {"199 ^C0a b"_cc}},
        LineCase{"300 removes the first colon only", ":irc.test 300 Mara a:b :c", {"300 ^C0ab :c"_cc}},
        LineCase{"motd", ":irc.test 372 Mara :- Be nice", {"372 ^C0- Be nice"_cc}},
        LineCase{"401 names the nickname", ":irc.test 401 Mara kim :No such nick/channel", {"401 ^C0kim No such nick/channel"_cc}},
        LineCase{"command name", ":irc.test WALLOPS :hello all", {"WALLOPS ^C0all"_cc}},
        LineCase{"error before close", "ERROR :Closing link: (Mara@127.0.0.1) [Ping timeout]",
                 {":Closing ^C0(Mara@127.0.0.1) [Ping timeout]"_cc}},
        LineCase{"notice without prefix", "NOTICE AUTH :*** Looking up your hostname", {"AUTH ^C0Looking up your hostname"_cc}},
        LineCase{"control bytes pass through", std::string(":irc.test 372 Mara :\x1b[31m\a\0x", 28),
                 {std::string("372 ^C0\x1b[31m\a\0x"_cc)}}),
    Name);

// The welcome ends registration for the connection it arrived on; a new connection registers
// anew, and its 433 empties the nickname again.
TEST_F(BadServerInputTest, OnlyA433BeforeTheWelcomeEmptiesTheNickname) {
  const std::string inUse = ":irc.test 433 * Mara :Nickname already in use";
  Connect();
  irc::HandleServerLine(":irc.test 001 Mara :Welcome Mara");
  irc::HandleServerLine(":irc.test 433 Mara kim :Nickname already in use");
  EXPECT_EQ(settings::Config.Nickname, "Mara");
  irc::ConnectServer("127.0.0.1", 6667, false);
  irc::HandleServerLine(inUse);
  EXPECT_EQ(settings::Config.Nickname, "");
}

TEST_F(BadServerInputTest, ALineOfThreeHundredWordsIsShown) {
  Connect();
  irc::HandleServerLine(":kim!k@h PRIVMSG #chan :" + k300Words.substr(1));
  ASSERT_EQ(appended_.size(), 1u);
  EXPECT_EQ(appended_[0], ("^C0<^C4#chan^C0:^C11kim^C0>^C "_cc + k300Words.substr(1)).substr(0, screen::kLineChars));
}

TEST_F(BadServerInputTest, RandomBytesNeverStopTheClient) {
  Connect();
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string chunk;
    for (int i = 0; i < 1024; ++i) {
      seed = seed * 1103515245 + 12345;
      chunk.push_back(static_cast<char>(seed >> 16));
    }
    driver_.reads = {chunk};
    irc::PumpReceive(true);
    ASSERT_LE(irc::Connection.LineBuffer.size(), irc::kLineBufferCap);
  }
  EXPECT_FALSE(appended_.empty());
}

}  // namespace
