/*
 * Checks what the client shows, sends and changes when a server line arrives. A table of single
 * lines runs through one parameterised test, each row giving a line and the state expected after
 * it; the other tests feed sequences of lines, senders of growing length or random bytes. Lines go
 * straight into the irc handlers, while the random bytes come through the scripted driver's reads
 * and PumpReceive. Results are read from appended_, from the driver's lists and from the global
 * settings::Config and irc::Connection. Connect has to run before the lines under test, since it
 * empties the records of shown and sent lines.
 */
#include <algorithm>
#include <cctype>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

// One server line, what it shows and sends, and the state after it. Every case starts from
// the user "Mara", connected to 127.0.0.1, with the query focus on #chan.
struct LineCase {
  // Rows fill the fields by position, so a row that needs a late field spells out those before it:
  // "pong is dropped after the welcome too" writes {}, "Mara", "#chan", true, 0, 1 just to reach
  // registered. A field inserted in the middle would shift the values of such rows.
  const char* name;
  // Written without CR LF. It is a std::string because some rows hold a NUL byte: the own NICK row
  // with ev, NUL, il passes its length of 21, where a plain literal would end after "ev".
  std::string line;
  // Compared byte for byte, colour codes included. A text that begins with a digit is expected
  // after the two-digit code: "2 channels formed" follows ^C00, because ^C0 and the 2 together
  // would read as colour 02.
  Lines shown;
  // One entry for each send the driver gets, without its last two bytes. Left out of a row, it
  // means that the line must cause no send at all.
  Lines sent = {};
  // Also the check that a bad name is refused: "NICK :evil x" is shown as the new name, yet this
  // stays "Mara".
  std::string nicknameAfter = "Mara";
  std::string focusAfter = "#chan";
  // False asks for two things at once: the server address is emptied and the driver is told to
  // close this connection's handle.
  bool stillConnected = true;
  // With 1, a kick from #chan is answered by "JOIN #chan". The focus is still expected empty then,
  // since it returns when the server's own JOIN line for the user comes in.
  int autoRejoin = 0;
  // With 0 the line about the reply disappears from the screen, but the PONG still has to go out.
  int notifyPing = 1;
  // Decides what a refused nickname leads to: while false, a 433 sends the next try, "NICK
  // :Mara_"; when true, the same numeric sends nothing and shows the hint about /NICK.
  bool registered = false;  // the server's welcome has already arrived
};

// Test listings name a case by its name rather than by its raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

using BadServerInputTest = fake::IrcTest;

// TEST_P needs the parameter interface beside the fixture. GoogleTest builds a new fixture for
// each row, so the driver starts with empty lists and handles counted from 1.
class ServerLinesTest : public fake::IrcTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ServerLinesTest, ShowsSendsAndChangesState) {
  const LineCase& c = GetParam();
  // Both options are written for every row, even when they equal the defaults, because
  // settings::Config is global and a row must not depend on what another one left there.
  settings::Config.Options[settings::kAutoRejoin] = static_cast<int16_t>(c.autoRejoin);
  settings::Config.Options[settings::kNotifyPing] = static_cast<int16_t>(c.notifyPing);
  Connect();
  irc::Connection.QueryFocus = "#chan";
  // The phase is set by hand rather than by feeding a 001 line, which would add its own line to
  // appended_ and could change the nickname.
  irc::Connection.Phase = c.registered ? irc::ConnectionPhase::Registered : irc::ConnectionPhase::Registering;
  // Taken before the line is handled, so that the check for the close names the connection the
  // line arrived on, whatever handling it does to irc::Connection.
  const net::ConnectionHandle handle = irc::Connection.ServerHandle;

  // Goes past the receive buffer and the splitting into lines, so a failing row points at the
  // handling of the line itself.
  irc::HandleServerLine(c.line);

  // Compares number and order as well as text: an extra line, or the focus message shown before
  // the one about leaving, fails the row.
  EXPECT_EQ(appended_, c.shown);
  Lines sent;
  // Cuts the CR LF that ends each line on the wire. Each send is compared as one entry, so a line
  // handed to the driver in two pieces would not match.
  for (const auto& s : driver_.sent) sent.push_back(s.substr(0, s.size() - 2));
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(settings::Config.Nickname, c.nicknameAfter);
  EXPECT_EQ(irc::Connection.QueryFocus, c.focusAfter);
  EXPECT_EQ(irc::Connection.ServerAddress.empty(), !c.stillConnected);
  // The list can be empty, and back() on an empty vector is undefined, hence the first test.
  // Comparing the handle matters because Connect does not clear this list, so it may hold closes
  // from before the line.
  bool closed = !driver_.closed.empty() && driver_.closed.back() == static_cast<uint16_t>(handle);
  EXPECT_EQ(closed, !c.stillConnected);
}

// GoogleTest takes letters, digits and underscores in the name of a parameter and wants each name
// once per list. Other characters become "_": "kicked, rejoin" turns into "kicked__rejoin", so a
// second case named "kicked; rejoin" would collide with it.
std::string Name(const ::testing::TestParamInfo<LineCase>& info) {
  std::string name;
  // The cast is needed because isalnum is undefined for negative values, which a plain char above
  // 7Fh can have.
  for (const char* p = info.param.name; *p; ++p) name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return name;
}

// " m1 m2" and so on to " m300", 1392 characters. The leading blank lets it follow a command
// directly, as in "MODE" + k300Words; after a colon it is dropped with substr(1).
const std::string k300Words = [] {
  std::string text;
  for (int n = 1; n <= 300; ++n) text += " m" + std::to_string(n);
  return text;
}();

// The display expected for a MODE line carrying all of k300Words. Its sender and command are two
// words and m1 to m126 make 128, so nothing from m127 on is expected; the row then cuts the text
// to screen::kLineChars.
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
        LineCase{"ping with a sender is answered too", ":irc.test PING Mara :are you there",
                 {"- ^C3Replied to server ^C11PING ^C3request."_cc}, {"PONG Mara :are you there"}},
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
        LineCase{"names with at", ":irc.test 353 Mara @ #chan :Mara", {"- ^C3The following users are in^C4 #chan^C0:^C11 Mara"_cc}},
        LineCase{"names with star", ":irc.test 353 Mara * #chan :Mara", {"- ^C3The following users are in^C4 #chan^C0:^C11 Mara"_cc}},
        LineCase{"end of names", ":irc.test 366 Mara #chan :End of NAMES list", {"- ^C3End of^C4 #chan^C3 user list."_cc}},
        // The first refusal while registering tries the nickname with "_" (the tries are in
        // the reconnect tests); 437, a nickname held, counts as in use.
        LineCase{"nickname in use while registering", ":irc.test 433 * Mara :Nickname already in use", {}, {"NICK :Mara_"}},
        LineCase{"nickname held while registering", ":irc.test 437 * Mara :Nick/channel is temporarily unavailable", {},
                 {"NICK :Mara_"}},
        LineCase{"channel held after the welcome is shown as it comes",
                 ":irc.test 437 Mara #chan :Nick/channel is temporarily unavailable",
                 {"437 ^C0#chan Nick/channel is temporarily unavailable"_cc}, {}, "Mara", "#chan", true, 0, 1, true},
        LineCase{"erroneous nickname shows its row and the hint", ":irc.test 432 * M@ra :Erroneous Nickname",
                 {"432 ^C0M@ra Erroneous Nickname"_cc, "- Choose another with^C0 /NICK^C."_cc}},
        LineCase{"nickname in use after the welcome keeps the nickname", ":irc.test 433 Mara kim :Nickname already in use",
                 {"- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc},
                 {}, "Mara", "#chan", true, 0, 1, true},
        // Commands of the table.
        LineCase{"topic", ":kim!k@h TOPIC #chan :new topic", {"-^C11 kim ^C3changes the topic in^C4 #chan^C3 to^C0:^C15 new topic"_cc}},
        LineCase{"topic missing words", ":kim TOPIC", {"-^C11 kim ^C3changes the topic in^C4 ^C3 to^C0:^C15 "_cc}},
        LineCase{"own quit", ":MARA!m@h QUIT :Client Quit", {"- ^C3You have quit IRC. (Reason^C0:^C15 Client Quit^C3)"_cc}, {}, "Mara", "", false},
        LineCase{"other quit", ":kim!k@h QUIT :gone", {"-^C11 kim ^C3has quit IRC. (Reason^C0:^C15 gone^C3)"_cc}},
        LineCase{"mode", ":kim!k@h MODE #chan +o Mara", {"-^C11 kim ^C3has set mode:^C15 #chan +o Mara"_cc}},
        LineCase{"mode of 300 words", ":kim!k@h MODE" + k300Words, {kMode128.substr(0, screen::kLineChars)}},
        LineCase{"own join", ":mara!m@h JOIN :#new",
                 {"- ^C3You have joined channel^C4 #new"_cc, "- ^C3Changing query focus to^C4 #new"_cc}, {}, "Mara", "#new"},
        LineCase{"own join without colon", ":Mara!m@h JOIN #new",
                 {"- ^C3You have joined channel^C4 #new"_cc, "- ^C3Changing query focus to^C4 #new"_cc}, {}, "Mara", "#new"},
        LineCase{"other join", ":kim!k@h JOIN :#chan", {"-^C11 kim ^C3has joined channel^C4 #chan"_cc}},
        LineCase{"folding is A to Z only", ":MARA{1}!m@h JOIN :#x", {"-^C11 MARA{1} ^C3has joined channel^C4 #x"_cc}},
        // Leaving a channel other than the focus leaves the focus as it is.
        LineCase{"own part of another channel", ":Mara!m@h PART #other :bye",
                 {"- ^C3You have left channel^C4 #other"_cc}, {}, "Mara", "#chan"},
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
        LineCase{"300 keeps the colon inside a middle parameter", ":irc.test 300 Mara a:b :c", {"300 ^C0a:b c"_cc}},
        LineCase{"motd", ":irc.test 372 Mara :- Be nice", {"372 ^C0- Be nice"_cc}},
        LineCase{"401 names the nickname", ":irc.test 401 Mara kim :No such nick/channel", {"401 ^C0kim No such nick/channel"_cc}},
        LineCase{"command name", ":irc.test WALLOPS :hello all", {"WALLOPS ^C0hello all"_cc}},
        LineCase{"error before close", "ERROR :Closing link: (Mara@127.0.0.1) [Ping timeout]",
                 {"ERROR ^C0Closing link: (Mara@127.0.0.1) [Ping timeout]"_cc}},
        LineCase{"notice without prefix", "NOTICE AUTH :*** Looking up your hostname",
                 {"^C13NOTICE from^C11 127.0.0.1^C13 to^C4 AUTH^C0:^C15 *** Looking up your hostname"_cc}},
        LineCase{"control bytes pass through", std::string(":irc.test 372 Mara :\x1b[31m\a\0x", 28),
                 {std::string("372 ^C0\x1b[31m\a\0x"_cc)}}),
    Name);

// Lines as ngircd, InspIRCd (hosts shown as IPv6 text), ircd-hybrid, ircd-irc2 and the ZNC
// bouncer write them: colons inside the sender and inside middle parameters, commands without
// the colon before their last parameter, lines without a sender, and texts that begin with
// digits or commas right after a colour code.
INSTANTIATE_TEST_SUITE_P(
    RealServers, ServerLinesTest,
    ::testing::Values(
        // IPv6 senders.
        LineCase{"ipv6 channel message", ":peer6!peer6@0::1 PRIVMSG #v6 :hello", {"^C0<^C4#v6^C0:^C11peer6^C0>^C hello"_cc}},
        LineCase{"ipv6 private message", ":peer6!~peer6@2001:db8::7 PRIVMSG Mara :psst", {"PM <- ^C0<^C11peer6^C0>^C psst"_cc}},
        LineCase{"ipv6 action", ":peer6!peer6@0::1 PRIVMSG #v6 :^AACTION dances^A"_cc, {"^C4#v6^C0:^C11peer6^C dances"_cc}},
        LineCase{"ipv6 notice", ":peer6!peer6@0::1 NOTICE #v6 :note", {"^C13NOTICE from^C11 peer6^C13 to^C4 #v6^C0:^C15 note"_cc}},
        LineCase{"ipv6 own join", ":Mara!Mara@0::1 JOIN :#v6",
                 {"- ^C3You have joined channel^C4 #v6"_cc, "- ^C3Changing query focus to^C4 #v6"_cc}, {}, "Mara", "#v6"},
        LineCase{"ipv6 other join", ":peer6!peer6@0::1 JOIN :#v6", {"-^C11 peer6 ^C3has joined channel^C4 #v6"_cc}},
        LineCase{"ipv6 own nick", ":Mara!Mara@0::1 NICK :halv6b", {"- ^C3You are now known as^C11 halv6b"_cc}, {}, "halv6b"},
        LineCase{"ipv6 other nick", ":peer6!peer6@0::1 NICK :peer6b", {"-^C11 peer6 ^C3is now known as^C11 peer6b"_cc}},
        LineCase{"ipv6 other part", ":peer6b!peer6@0::1 PART #v6 :bye", {"-^C11 peer6b ^C3has left channel^C4 #v6"_cc}},
        LineCase{"ipv6 own part with colon", ":Mara!Mara@0::1 PART :#chan",
                 {"- ^C3You have left channel^C4 #chan"_cc, "- ^C3Changing query focus to^C4 <none>"_cc}, {}, "Mara", ""},
        LineCase{"ipv6 other quit", ":peer6!~peer6@2001:db8::7 QUIT :Quit: gone",
                 {"-^C11 peer6 ^C3has quit IRC. (Reason^C0:^C15 Quit: gone^C3)"_cc}},
        LineCase{"ipv6 own quit", ":Mara!Mara@0::1 QUIT :Quit: bye",
                 {"- ^C3You have quit IRC. (Reason^C0:^C15 Quit: bye^C3)"_cc}, {}, "Mara", "", false},
        LineCase{"ipv6 other kicked", ":halv!halv@0::1 KICK #v6 peer6b :behave",
                 {"-^C11 peer6b ^C3has been kicked from^C4 #v6 ^C3by^C11 halv ^C3(Reason^C0:^C15 behave^C3)"_cc}},
        LineCase{"ipv6 own kick", ":op6!op@2001:db8::7 KICK #chan Mara :behave",
                 {"- ^C3You have been kicked from^C4 #chan ^C3by^C11 op6 ^C3(Reason^C0:^C15 behave^C3)"_cc,
                  "- ^C3Changing query focus to^C4 <none>"_cc},
                 {}, "Mara", ""},
        // The colon before the last parameter, written or not.
        LineCase{"znc own join without colon", ":Mara!~halv@127.0.0.1 JOIN #znc",
                 {"- ^C3You have joined channel^C4 #znc"_cc, "- ^C3Changing query focus to^C4 #znc"_cc}, {}, "Mara", "#znc"},
        LineCase{"other join without colon", ":peer!~peer@127.0.0.1 JOIN #znc2", {"-^C11 peer ^C3has joined channel^C4 #znc2"_cc}},
        LineCase{"other part with colon", ":peer!~peer@127.0.0.1 PART :#interop", {"-^C11 peer ^C3has left channel^C4 #interop"_cc}},
        LineCase{"nick without colon", ":kim!k@h NICK kimmy", {"-^C11 kim ^C3is now known as^C11 kimmy"_cc}},
        LineCase{"own mode with colon", ":Mara!Mara@0::1 MODE Mara :+i", {"-^C11 Mara ^C3has set mode:^C15 Mara +i"_cc}},
        LineCase{"channel mode with colon", ":halv!halv@0::1 MODE #v6 :+s", {"-^C11 halv ^C3has set mode:^C15 #v6 +s"_cc}},
        LineCase{"mode whose trailing parameter has words", ":irc.test MODE #chan +ov Mara :kim",
                 {"-^C11 irc.test ^C3has set mode:^C15 #chan +ov Mara kim"_cc}},
        LineCase{"topic without a trailing parameter", ":kim!k@h TOPIC #chan", {"-^C11 kim ^C3changes the topic in^C4 #chan^C3 to^C0:^C15 #chan"_cc}},
        // Lines without a sender, and PING with one.
        LineCase{"hybrid error", "ERROR :Closing Link: 127.0.0.1 (Excess Flood)", {"ERROR ^C0Closing Link: 127.0.0.1 (Excess Flood)"_cc}},
        LineCase{"ngircd error", "ERROR :Access denied: Bad password?", {"ERROR ^C0Access denied: Bad password?"_cc}},
        LineCase{"inspircd error", "ERROR :Closing link: (halv@0::1) [Server shutting down]",
                 {"ERROR ^C0Closing link: (halv@0::1) [Server shutting down]"_cc}},
        LineCase{"error with a sender", ":irc.test ERROR :Closing Link: 127.0.0.1 (Quit: bye)",
                 {"ERROR ^C0Closing Link: 127.0.0.1 (Quit: bye)"_cc}},
        LineCase{"ping with the server as sender", ":irc.example.net PING :irc.example.net",
                 {"- ^C3Replied to server ^C11PING ^C3request."_cc}, {"PONG :irc.example.net"}},
        LineCase{"ping with a sender in lower case", ":irc.test ping :cookie", {}, {"PONG :cookie"}, "Mara", "#chan", true, 0, 0},
        LineCase{"a colon alone", ":", {""}},
        // Colons inside middle parameters.
        LineCase{"inspircd 005", ":irc.inspircd.test 005 Mara AWAYLEN=200 CHANLIMIT=#:20 MAXLIST=b:100 :are supported by this server",
                 {"005 ^C0AWAYLEN=200 CHANLIMIT=#:20 MAXLIST=b:100 are supported by this server"_cc}},
        LineCase{"hybrid 004", ":irc.hybrid.test 004 Mara irc.hybrid.test ircd-hybrid-1:8.2.43+dfsg.1-1 DFGHRSWXabcdefgijklnopqrsuwxy bciklmnoprstveIMORST bkloveI",
                 {"004 ^C0irc.hybrid.test ircd-hybrid-1:8.2.43+dfsg.1-1 DFGHRSWXabcdefgijklnopqrsuwxy bciklmnoprstveIMORST bkloveI"_cc}},
        LineCase{"inspircd 004", ":irc.inspircd.test 004 Mara irc.inspircd.test InspIRCd-3 iosw biklmnopstv :bklov",
                 {"004 ^C0irc.inspircd.test InspIRCd-3 iosw biklmnopstv bklov"_cc}},
        // 2xx with counts.
        LineCase{"254 with its count", ":irc.inspircd.test 254 Mara 2 :channels formed", {"254 ^C00"_cc + "2 channels formed"}},
        LineCase{"221 user modes", ":irc.test 221 Mara +i", {"221 ^C0+i"_cc}},
        LineCase{"251 with its text alone", ":irc.inspircd.test 251 Mara :There are 1 users and 1 invisible on 1 servers",
                 {"251 ^C0There are 1 users and 1 invisible on 1 servers"_cc}},
        LineCase{"265 with counts", ":irc.halvane.test 265 Mara 1 1 :Current local users: 1, Max: 1",
                 {"265 ^C00"_cc + "1 1 Current local users: 1, Max: 1"}},
        // Texts that begin with digits or a comma.
        LineCase{"motd line with a number", ":irc.inspircd.test 372 Mara :1. Be nice", {"372 ^C00"_cc + "1. Be nice"}},
        LineCase{"motd line with a year", ":irc.inspircd.test 372 Mara :2026 is the year", {"372 ^C00"_cc + "2026 is the year"}},
        LineCase{"motd line with a comma", ":irc.inspircd.test 372 Mara :,comma first", {"372 ^C00,99"_cc + ",comma first"}},
        LineCase{"irc2 unique id", ":irc.irc2.test 042 Mara 001TAAAAA :your unique ID", {"042 ^C00"_cc + "001TAAAAA your unique ID"}},
        LineCase{"401 for the target 1", ":irc.inspircd.test 401 Mara 1 :No such nick", {"401 ^C00"_cc + "1 No such nick"}},
        LineCase{"sender that begins with a digit", ":5am!u@h PRIVMSG #chan :hi", {"^C0<^C4#chan^C0:^C11"_cc + "5am" + "^C0>^C hi"_cc}},
        LineCase{"private message from a digit", ":5am!u@h PRIVMSG Mara :hi", {"PM <- ^C0<^C11"_cc + "5am" + "^C0>^C hi"_cc}},
        // 353 and 366.
        LineCase{"names of a secret channel", ":irc.inspircd.test 353 Mara @ #v6 :@Mara", {"- ^C3The following users are in^C4 #v6^C0:^C11 @Mara"_cc}},
        LineCase{"names without a kind", ":irc.test 353 Mara #old :Mara", {"- ^C3The following users are in^C4 #old^C0:^C11 Mara"_cc}},
        LineCase{"end of names for star", ":irc.test 366 Mara * :End of NAMES list", {"- ^C3End of^C4 *^C3 user list."_cc}},
        // ZNC's password request.
        LineCase{"znc password required", ":irc.znc.in 464 Mara :Password required", {"464 ^C0Password required"_cc}},
        LineCase{"znc notice", ":irc.znc.in NOTICE Mara :*** You need to send your password.",
                 {"^C13PRIVATE NOTICE from^C11 irc.znc.in^C0:^C15 *** You need to send your password."_cc}}),
    Name);

// A line without a sender, or with an empty one, is never the user's own, even when the
// nickname is empty after a refused one.
TEST_F(BadServerInputTest, AnEmptySenderIsNeverOwn) {
  // Connecting comes first because it registers with the nickname, which is emptied just below.
  Connect();
  // Forgets closes made while connecting, so that the check at the end sees those caused by the
  // five lines alone.
  driver_.closed.clear();
  // Now the nickname equals the sender of a line that has none. A plain comparison of the two
  // would call each line below the user's own.
  settings::Config.Nickname.clear();
  irc::Connection.QueryFocus = "#chan";
  // Each line would leave a trace if taken as own: QUIT ends the connection, NICK changes the
  // nickname, JOIN moves the focus to #elsewhere and PART #chan empties it. The second one has a
  // sender, but an empty one. State is not reset in between, so one failure can bring on others
  // further down the list.
  for (const char* line : {"QUIT :gone", ": QUIT :gone", "NICK :other", "JOIN #elsewhere", "PART #chan"}) {
    SCOPED_TRACE(line);
    irc::HandleServerLine(line);
    EXPECT_EQ(settings::Config.Nickname, "");
    EXPECT_EQ(irc::Connection.QueryFocus, "#chan");
    EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  }
  EXPECT_TRUE(driver_.closed.empty());
}

// A channel or nickname with a byte below 20h or a blank is shown, but never becomes the query
// focus, a channel to rejoin or a member: nothing of it reaches the wire.
TEST_F(BadServerInputTest, NamesWithControlBytesAreShownButNeverTaken) {
  Connect();
  irc::HandleServerLine(":irc 001 Mara :Welcome");
  // The length is given because the literal holds a NUL: 18 bytes up to "#c", the NUL, then "QUIT"
  // make 23. Without it the string would end at "#c", a valid channel name, and the test would
  // prove nothing.
  irc::HandleReceivedLine(std::string(":Mara!m@h JOIN :#c\0QUIT", 23));
  EXPECT_EQ(irc::Connection.QueryFocus, "");
  // Fatal on purpose, since back() in the next check must not run on an empty vector.
  ASSERT_FALSE(appended_.empty());
  // Position 0 makes this a test of how the line begins; how the NUL and the text after it are
  // shown is left open.
  EXPECT_EQ(appended_.back().find("- ^C3You have joined channel^C4 #c"_cc), 0u);
  EXPECT_TRUE(irc::ChannelsJoined().empty());
  // Drops what the lines so far have sent, so the search below concerns the typed text alone.
  driver_.sent.clear();
  // Plain text goes to the query focus. With the bad channel refused there is no focus, so no
  // PRIVMSG may leave, least of all one naming the channel with the NUL.
  irc::SubmitInput("hello there");
  EXPECT_EQ(driver_.SentBytes().find("PRIVMSG"), std::string::npos) << driver_.SentBytes();

  // From here on good and bad names are mixed in one valid channel, to show that refusing a bad
  // one does not cost the good ones their place.
  irc::HandleServerLine(":Mara!m@h JOIN :#ok");
  // Two of the four names hold a control byte, BEL in the second and ESC in the third. "good"
  // stands after them, so a list given up at the first bad name would be noticed.
  irc::HandleServerLine(":irc 353 Mara = #ok :Mara bob\x07 x\x1bq good");
  irc::HandleServerLine(":eve!e@h JOIN :#ok");
  // This channel differs from #ok by one trailing byte 01h. It must not appear in ChannelsJoined
  // as a second channel.
  irc::HandleReceivedLine(std::string(":sam!s@h JOIN :#ok\x01", 19));
  // A known member takes a bad name. The old name has to go although the new one is refused, since
  // nobody is called eve any more.
  irc::HandleServerLine(":eve!e@h NICK :ev\x1b");
  EXPECT_EQ(irc::Connection.QueryFocus, "#ok");
  EXPECT_EQ(irc::ChannelsJoined(), (std::vector<std::string>{"#ok"}));
  const std::vector<std::string> members = irc::NicknameCandidates("");
  for (const std::string& nick : members) {
    // Above ' ' rules out the blank as well as the bytes below 20h. Without the cast, bytes from
    // 80h up would be negative where char is signed and fail wrongly.
    for (char c : nick) EXPECT_GT(static_cast<unsigned char>(c), ' ') << nick;
  }
  // Keeps the loop above from passing on an empty list, where it would check nothing.
  EXPECT_NE(std::find(members.begin(), members.end(), "good"), members.end());
  EXPECT_EQ(std::find(members.begin(), members.end(), "eve"), members.end());  // renamed away
}

// The trailing parameter is found wherever the " :" stands, also when the sender is so long
// that it lies past the first 64 bytes, or across them.
TEST_F(BadServerInputTest, TheTrailingParameterAfterSendersOfAnyLength) {
  Connect();
  // The blank of " :" stands at offset 30 + length. With 33 it is byte 63 and the colon byte 64,
  // so the pair lies across the 64-byte border; from 34 on both lie past it, up to offset 130 for
  // length 100.
  for (std::size_t length = 1; length <= 100; ++length) {
    // The colons inside the address have no blank before them and must not be taken for the start
    // of the trailing parameter.
    const std::string sender = "kim!k@2001:db8::" + std::string(length, '7');
    SCOPED_TRACE(length);
    appended_.clear();
    // Two more traps: the channel #c:d has a colon in its middle, and the text holds a second "
    // :". The first " :" counts, so the text is "a :b" and not "b".
    const std::string line = ":" + sender + " PRIVMSG #c:d :a :b";
    irc::HandleServerLine(line);
    // The parser is asked directly as well, so a failure tells whether the search for the
    // parameter or the display went wrong.
    irc::Message message;
    irc::ParseMessage(line, message);
    EXPECT_EQ(message.TrailingText(), "a :b");
    EXPECT_EQ(appended_, Lines{"^C0<^C4#c:d^C0:^C11kim^C0>^C a :b"_cc});
  }
}

// The welcome ends registration for the connection it arrived on; a new connection registers
// anew, and its 433 empties the nickname again.
TEST_F(BadServerInputTest, OnlyA433BeforeTheWelcomeEmptiesTheNickname) {
  // Used for every refusal below, although the client asks for other nicknames in between: it is
  // the number of refusals that matters here, not the name in the line.
  const std::string inUse = ":irc.test 433 * Mara :Nickname already in use";
  Connect();
  irc::HandleServerLine(":irc.test 001 Mara :Welcome Mara");
  // The same numeric after the 001 is about a nickname the user asked for later, so the one in use
  // has to survive it.
  irc::HandleServerLine(":irc.test 433 Mara kim :Nickname already in use");
  EXPECT_EQ(settings::Config.Nickname, "Mara");
  // Done without closing the first connection. The welcome seen there must not carry over, or the
  // refusals below would count as coming after registration and the nickname would never be
  // emptied.
  irc::ConnectServer("127.0.0.1", 6667, false);
  // The three nicknames with "_" added are tried first.
  for (int tries = 0; tries < 3; ++tries) irc::HandleServerLine(inUse);
  // Shows that the tries do not touch the configured nickname: it is still "Mara" after three
  // refusals, and the fourth empties it.
  EXPECT_EQ(settings::Config.Nickname, "Mara");
  irc::HandleServerLine(inUse);
  EXPECT_EQ(settings::Config.Nickname, "");
}

TEST_F(BadServerInputTest, ALineOfThreeHundredWordsIsShown) {
  Connect();
  // substr(1) takes off the leading blank, so the text begins with "m1" right after the colon.
  irc::HandleServerLine(":kim!k@h PRIVMSG #chan :" + k300Words.substr(1));
  ASSERT_EQ(appended_.size(), 1u);
  // In contrast to the MODE row, the text is one trailing parameter, so the expected line is
  // limited by kLineChars and not by a number of words.
  EXPECT_EQ(appended_[0], ("^C0<^C4#chan^C0:^C11kim^C0>^C "_cc + k300Words.substr(1)).substr(0, screen::kLineChars));
}

TEST_F(BadServerInputTest, RandomBytesNeverStopTheClient) {
  Connect();
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string chunk;
    for (int i = 0; i < 1024; ++i) {
      // The unsigned arithmetic wraps modulo 2^32, which is well defined. The first step turns
      // 12345 into 3554416254.
      seed = seed * 1103515245 + 12345;
      // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few steps;
      // bit 0 merely alternates. The first value, 3554416254, gives the byte DCh.
      chunk.push_back(static_cast<char>(seed >> 16));
    }
    // Replaces the queue instead of adding to it, so each round offers exactly one chunk of 1024
    // bytes.
    driver_.reads = {chunk};
    irc::PumpReceive(true);
    // A line's end turns up in the random bytes by chance, so unfinished lines pile up from round
    // to round. The buffer must hold to its cap all the same; the check is fatal so that it stops
    // at the first round that breaks it.
    ASSERT_LE(irc::Connection.LineBuffer.size(), irc::kLineBufferCap);
  }
  // Proves that the bytes got as far as the display. A pump that read nothing would pass the loop
  // just as well.
  EXPECT_FALSE(appended_.empty());
}

}  // namespace
