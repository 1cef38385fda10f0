// What the user's typed lines do: the bytes that reach the server, the lines shown in the
// message window, and the client's state afterwards.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dcc/dcc.hpp"
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "net/net.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
namespace tcpdrv = platform::tcpdrv;

// The handle Begin gives to the server connection that a case starts with. The fake driver reports
// it as established only while it is in establishedHandles_.
constexpr net::ConnectionHandle kServerHandle = 1;
// New handles count up from here. It differs from kServerHandle, so a test can tell a freshly
// opened connection from the one it started with.
constexpr net::ConnectionHandle kFirstOpenedHandle = 5;
// No case in the /SERVER table ends up at this port, so finding it unchanged after a refused
// command proves that the command did not touch the stored port.
constexpr uint16_t kPortBefore = 7777;

// One open call as the driver received it, by either route. The open by address fills di and si
// and leaves name empty; the open by name stores zeros there and fills name and tls. An empty name
// therefore tells the two routes apart.
struct OpenRequest {
  uint16_t port;
  uint16_t di;  // first and second octet
  uint16_t si;  // third and fourth octet
  std::string name{};  // the open by name: the name, and whether it asked for TLS
  bool tls = false;
};

// The state a case starts from; the default is connected to a server with nickname Tester.
struct Start {
  // What the driver reports about the connection, kept apart from address, which is what the
  // client believes. A dropped connection is the case where the two disagree.
  bool established = true;
  std::string address = "127.0.0.1";
  std::string focus{};
  std::string nickname = "Tester";
};

// A TCPDRV that answers as a connected (or unreachable) server and records what the client
// hands over for sending, exactly as the peer would receive it.
class CommandsTest : public fake::PlatformTest {
 protected:
  // Installs the two taps that the tests read: the observer collects shown lines and the interrupt
  // handler plays the driver. Both capture the fixture and look at its fields when called, so a
  // test may change opensSucceed_ or the handle set at any time before the command runs.
  void SetUp() override {
    fake::PlatformTest::SetUp();
    screen::SetAppendObserver([this](const std::string& text) { shown_.push_back(text); });
    fake_.onInterrupt = [this](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
      switch (in.ax) {
        // The state comes from the handle set alone: a handle in it is Established, one that is
        // not there is Closed. Putting a handle in or leaving it out is thus all it takes to
        // simulate a live, dropped or unreachable peer.
        case tcpdrv::kCallStatus.Ax():
          out.ax = 0;
          out.dx = tcpdrv::StatusDx(establishedHandles_.count(in.bx) ? net::ConnState::Established
                                                                      : net::ConnState::Closed);
          break;
        // The server never says anything through this fake: ax is 0 and the buffer is left alone.
        // That is why /NICK while connected leaves the nickname as it was in these tests, since no
        // reply arrives to confirm it.
        case tcpdrv::kCallReceive.Ax():
          out.ax = 0;
          break;
        // The bytes are recorded whatever the handle, without a look at its state. An empty sent_
        // in a case that is not connected therefore shows that the client itself held the line
        // back.
        case tcpdrv::kCallSend.Ax():
          // The text lies at es:di and is cx bytes long. Resolve can give a null pointer, and then
          // nothing is recorded.
          if (const uint8_t* bytes = platform::Resolve(in.es, in.di, in.cx)) {
            sent_.append(reinterpret_cast<const char*>(bytes), in.cx);
          }
          break;
        // A handle is given out even when opens are set to fail; it is then missing from the set,
        // so the client learns of the failure from the next status call and not from the open
        // itself.
        case tcpdrv::kCallOpen.Ax():
          opens_.push_back({in.cx, in.di, in.si});
          out.bx = static_cast<uint16_t>(nextHandle_++);
          if (opensSucceed_) establishedHandles_.insert(out.bx);
          break;
        // The name is counted, not terminated: bp holds its length and ds:si its place, so the
        // string is built from pointer and length. The TLS wish travels as a flag bit in bx, the
        // register that brings back the new handle.
        case tcpdrv::kCallOpenByName.Ax():
          opens_.push_back({in.cx, 0, 0, std::string(reinterpret_cast<const char*>(platform::Resolve(in.ds, in.si, in.bp)), in.bp),
                            (in.bx & tcpdrv::kOpenFlagTls) != 0});
          out.bx = static_cast<uint16_t>(nextHandle_++);
          out.dx = 0;
          if (opensSucceed_) establishedHandles_.insert(out.bx);
          break;
        // From here on a status call for this handle answers Closed.
        case tcpdrv::kCallClose.Ax():
          establishedHandles_.erase(in.bx);
          break;
        default:
          break;
      }
    };
  }
  // The observer points into this fixture, so it has to go before the fixture does; a line
  // appended later would otherwise call into a destroyed object.
  void TearDown() override { screen::SetAppendObserver(nullptr); }

  // Puts connection, focus and identity into a known state. It does not clear sent_, shown_ or
  // opens_, nor set nextHandle_ back, so a test that calls it in a loop must itself clear the
  // records it compares.
  void Begin(const Start& start) {
    // Handles opened by an earlier pass of a looping test are forgotten here, so the case starts
    // with the server handle or with none.
    establishedHandles_.clear();
    if (start.established) establishedHandles_.insert(static_cast<uint16_t>(kServerHandle));
    irc::Connection.ServerAddress = start.address;
    irc::Connection.ServerPort = kPortBefore;
    irc::Connection.ServerHandle = kServerHandle;
    irc::Connection.QueryFocus = start.focus;
    settings::Config.Nickname = start.nickname;
    // Fixed, because the USER line of a login carries it and is compared byte for byte.
    settings::Config.UserLine = "Halvane Tester";
  }

  // The message window shows the newest rows of the scrollback (it was repainted).
  static void ExpectWindowRepainted() {
    // A dirty flag still set would mean that the repaint is only pending; the cell comparison
    // below asks for one that has already happened.
    EXPECT_FALSE(screen::Window.WindowDirty);
    for (int r = 0; r < screen::kWindowRows; ++r) {
      // Rows count from kNewestViewTop, not from the window's current ViewTop, so a window left
      // scrolled back does not pass for a repainted one.
      const auto row = screen::Window.Scrollback(screen::kNewestViewTop + r);
      for (int col = 1; col <= screen::kShownCells; ++col) {
        // Screen columns count from 1 and the row's cells from 0, hence col - 1. The assertion
        // leaves this helper at the first differing cell, which spares the log a message for each
        // cell of the window.
        ASSERT_EQ(platform::Video().At(screen::kFirstWindowRow + r, col), row[col - 1])
            << "screen row " << screen::kFirstWindowRow + r << ", column " << col;
      }
    }
  }

  // Handles that the driver reports as Established. Successful opens add to it, closes take away,
  // and Begin resets it.
  std::set<uint16_t> establishedHandles_;
  // When false, opens still hand out handles but these report Closed, which the client sees as a
  // server it cannot reach.
  bool opensSucceed_ = true;
  // The bytes of all sends in order, line ends included and without regard to the handle, so one
  // comparison checks content, framing and order together.
  std::string sent_;
  std::vector<std::string> shown_;
  std::vector<OpenRequest> opens_;
  // Moves on with each open, by address or by name, failed ones included, so no two opens of one
  // test share a handle.
  net::ConnectionHandle nextHandle_ = kFirstOpenedHandle;
};

// ---- One submitted line: bytes sent, lines shown, state after --------------------------

struct LineCase {
  // The defaults on these fields let a case name only what matters to it. What is left out is
  // still checked, against the default.
  const char* name = "";
  std::string line{};
  Start start{};
  // Left empty, it demands that nothing at all is sent; it does not mean that the bytes go
  // unchecked.
  std::string sent{};                // every byte that reaches the server
  // Compared as a whole list, so an extra line, a missing one or a different order fails the case.
  std::vector<std::string> shown{};  // every text handed to the message window
  // An empty string is not the same as nullopt here: "" demands that the focus was cleared, while
  // nullopt demands the value the case started with.
  std::optional<std::string> focusAfter{};     // nullopt: unchanged
  std::optional<std::string> nicknameAfter{};  // nullopt: unchanged
  std::optional<std::string> addressAfter{};   // nullopt: unchanged
};

// Connected but without a query focus, the start of every case that names no other.
const Start kConnected{};
const Start kWithFocus{.focus = "#halvane"};
// The empty address goes with the missing handle: the client itself knows that it has no server,
// unlike in kDropped, where the address is still set.
const Start kNotConnected{.established = false, .address = ""};
// The server dropped the connection; the client has not noticed yet.
const Start kDropped{.established = false, .focus = "#halvane"};

// The caller passes the word already in its upper-cased form. It is joined in outside the _cc
// literals, so control bytes in it are expected back exactly as they were typed.
std::string Unrecognized(const std::string& commandWord) {
  return "- Unrecognized command: ^C15"_cc + '"' + commandWord + '"' + "^C"_cc;
}

// Repeats a whole string, which the fill constructor of std::string cannot do for characters of
// several bytes. A count of 0 gives an empty string.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int n = 0; n < times; ++n) out += text;
  return out;
}

// The cases share one process but not one fixture, so their order does not matter. Blanks carry
// meaning in many of them: the text after a target is kept with its double and trailing blanks,
// while nickname lists such as that of /VOICE skip them. /OP puts at most three nicknames in one
// MODE, so "a b c d" becomes +ooo a b c and then +o d.
std::vector<LineCase> LineCases() {
  // The notice of a send that found no connection, ending in a period; plain text typed with no
  // server known gets one with an exclamation mark instead. After a drop this notice comes first
  // and the echo still follows, naming the old focus although focus and address are empty
  // afterwards.
  const std::string notConnected = "- You are not connected to a server.";
  // Three bytes in UTF-8. "/WHOIS " with 200 of these makes a line of 6 + 600 = 606 bytes though
  // it has only 206 characters, which shows that the length limit counts bytes.
  const std::string euro = "€";
  // Four bytes in UTF-8, the longest form of a single code point, to show that targets, texts and
  // echoes pass it through whole.
  const std::string emoji = "😀";
  const std::string nihon = "日本";
  // The length refusals can be checked by hand: a line may have 510 bytes before its CR LF. "JOIN
  // #" and 600 letters make 606, "KICK #halvane bob :" is 19 bytes and with a reason of 500 makes
  // 519, and "QUIT :" with 510 makes 516. A refused line sends nothing and changes nothing, so the
  // refused /DISCONNECT leaves focus and address as they were.
  return {
      // Plain text goes to the query focus.
      {.name = "PlainTextToFocus", .line = "hello there", .start = kWithFocus,
       .sent = "PRIVMSG #halvane :hello there\r\n",
       .shown = {"^C0<^C4#halvane^C0:^C11Tester^C0>^C hello there"_cc}},
      {.name = "PlainTextNotConnected", .line = "hello", .start = kNotConnected,
       .shown = {"- You are not connected to a server!"}},
      {.name = "PlainTextWithoutFocus", .line = "hello", .start = kConnected,
       .shown = {"- Cannot send message. There is no query focus."}},
      {.name = "PlainTextAfterDrop", .line = "hello", .start = kDropped,
       .shown = {notConnected, "^C0<^C4#halvane^C0:^C11Tester^C0>^C hello"_cc},
       .focusAfter = "", .addressAfter = ""},
      {.name = "LongPlainTextAfterDropIsReportedOnce", .line = std::string(600, 'a'), .start = kDropped,
       .shown = {notConnected, ("^C0<^C4#halvane^C0:^C11Tester^C0>^C "_cc + std::string(600, 'a')).substr(0, screen::kLineChars)},
       .focusAfter = "", .addressAfter = ""},
      {.name = "PlainTextWithLeadingBlank", .line = " /JOIN #x", .start = kWithFocus,
       .sent = "PRIVMSG #halvane : /JOIN #x\r\n",
       .shown = {"^C0<^C4#halvane^C0:^C11Tester^C0>^C  /JOIN #x"_cc}},
      {.name = "EmptyLineDoesNothing", .line = "", .start = kWithFocus},

      // The command word: upper-cased a to z, whole, up to the first blank.
      {.name = "LowerCaseCommandWord", .line = "/join #halvane", .sent = "JOIN #halvane\r\n",
       .shown = {"- ^C3Attempting to join channel^C4 #halvane"_cc}},
      {.name = "MixedCaseCommandWordKeepsArgumentCase", .line = "/jOiN #HalVane",
       .sent = "JOIN #HalVane\r\n", .shown = {"- ^C3Attempting to join channel^C4 #HalVane"_cc}},
      {.name = "SlashAlone", .line = "/", .shown = {Unrecognized("/")}},
      {.name = "AbbreviationIsUnrecognised", .line = "/jo #halvane", .shown = {Unrecognized("/JO")}},
      {.name = "OnlyAtoZAreUpperCased", .line = "/x\x82y_1 z", .shown = {Unrecognized("/X\x82Y_1")}},
      {.name = "TabDoesNotEndTheCommandWord", .line = "/join\t#a", .shown = {Unrecognized("/JOIN\t#A")}},

      // Help and its aliases: only word 1 counts.
      {.name = "HelpWithTopicAndExtraWord", .line = "/HELP msg extra",
       .shown = {"-", "- Command help for ^C0/MSG"_cc,
                 "  ^C5Description^C0:^C Sends a message to a recipient other than the current query."_cc,
                 "  ^C5Syntax^C0:^C /MSG [Recipient] [Message]"_cc}},
      {.name = "HelpAliasH", .line = "/h join",
       .shown = {"-", "- Command help for ^C0/JOIN"_cc,
                 "  ^C5Description^C0:^C Attempts to join the specified channel on a server."_cc,
                 "  ^C5Syntax^C0:^C /JOIN [Channel]"_cc}},
      {.name = "HelpAliasQuestionMark", .line = "/? xyz",
       .shown = {"-", "- ^C4No extended help available for^C0 XYZ^C4."_cc}},

      // DCC refusals when nothing is offered or open.
      {.name = "AcceptWithoutOffer", .line = "/ACCEPT",
       .shown = {"- ^C3There is no current waiting ^C0DCC SEND^C3 offer."_cc}},
      {.name = "StopWithoutTransfer", .line = "/stop",
       .shown = {"- ^C3There is no active DCC session to stop."_cc}},
      {.name = "StopDccWithoutTransfer", .line = "/STOPDCC now",
       .shown = {"- ^C3There is no active DCC session to stop."_cc}},

      // /MSG: the text after the target, kept as typed.
      {.name = "MsgWithText", .line = "/MSG bob hello  there ", .sent = "PRIVMSG bob :hello  there \r\n",
       .shown = {"^C0<^C4bob^C0:^C11Tester^C0>^C hello  there "_cc}},
      {.name = "MsgWithoutText", .line = "/msg bob", .sent = "PRIVMSG bob :\r\n",
       .shown = {"^C0<^C4bob^C0:^C11Tester^C0>^C "_cc}},
      {.name = "MsgWithoutArguments", .line = "/MSG",
       .shown = {"- Unsufficient arguments for /MSG command."}},
      {.name = "MsgNotConnectedStillEchoes", .line = "/MSG bob hi", .start = kNotConnected,
       .shown = {notConnected, "^C0<^C4bob^C0:^C11Tester^C0>^C hi"_cc}},

      // /ME: a CTCP ACTION to the query focus.
      {.name = "MeToFocus", .line = "/me waves at all", .start = kWithFocus,
       .sent = "PRIVMSG #halvane :\x01" "ACTION waves at all\x01\r\n",
       .shown = {"^C4#halvane^C0:^C11Tester^C0^C waves at all"_cc}},
      {.name = "MeWithEmptyAction", .line = "/ME", .start = kWithFocus,
       .sent = "PRIVMSG #halvane :\x01" "ACTION \x01\r\n", .shown = {"^C4#halvane^C0:^C11Tester^C0^C "_cc}},
      {.name = "MeWithoutFocus", .line = "/ME waves",
       .shown = {"- Cannot send message. There is no query focus."}},
      {.name = "MeAfterDropStillNamesTheFocus", .line = "/ME waves", .start = kDropped,
       .shown = {notConnected, "^C4#halvane^C0:^C11Tester^C0^C waves"_cc}, .focusAfter = "",
       .addressAfter = ""},

      {.name = "Whois", .line = "/WHOIS bob extra", .sent = "WHOIS bob extra\r\n"},
      {.name = "WhoisWithoutNickname", .line = "/whois",
       .shown = {"- Insufficient arguments for /WHOIS command."}},
      {.name = "NamesWithoutChannel", .line = "/NAMES", .sent = "NAMES \r\n"},
      {.name = "NamesOfChannel", .line = "/names #halvane", .sent = "NAMES #halvane\r\n"},
      {.name = "ListWithSearchTextSendsAtOnce", .line = "/LIST hal", .sent = "LIST hal\r\n"},
      {.name = "ListWithStarAndMoreSendsAtOnce", .line = "/LIST *hal*", .sent = "LIST *hal*\r\n"},
      {.name = "ListNotConnectedIsShown", .line = "/LIST hal", .start = kNotConnected,
       .shown = {notConnected}},

      // /TOPIC: one word asks, more words set.
      {.name = "TopicAsked", .line = "/TOPIC #halvane", .sent = "TOPIC #halvane\r\n"},
      {.name = "TopicSet", .line = "/topic #halvane A fresh  topic", .sent = "TOPIC #halvane :A fresh  topic\r\n"},
      {.name = "TopicWithoutChannel", .line = "/TOPIC",
       .shown = {"- Unsufficient arguments for /TOPIC command."}},

      {.name = "Mode", .line = "/MODE #halvane +mt", .sent = "MODE #halvane +mt\r\n",
       .shown = {"- ^C3You have set mode^C0:^C15 #halvane +mt"_cc}},
      {.name = "ModeWithoutArguments", .line = "/mode",
       .shown = {"- Unsufficient arguments for /MODE command."}},

      // /NICK: at once while not connected; through the server's reply while connected.
      {.name = "NickWhileConnectedOnlySends", .line = "/NICK Newbie", .sent = "NICK Newbie\r\n",
       .nicknameAfter = "Tester"},
      {.name = "NickWhileConnectedWithEmptyNickname", .line = "/NICK Newbie",
       .start = {.nickname = ""}, .sent = "NICK Newbie\r\n", .nicknameAfter = "Newbie"},
      {.name = "NickWhileNotConnected", .line = "/nick Newbie extra", .start = kNotConnected,
       .shown = {"- ^C3You are now known as^C11 Newbie"_cc}, .nicknameAfter = "Newbie"},
      {.name = "NickWhileNotConnectedWithEmptyNickname", .line = "/NICK Newbie",
       .start = {.established = false, .address = "", .nickname = ""},
       .shown = {"- ^C3You are now known as^C11 Newbie"_cc}, .nicknameAfter = "Newbie"},
      {.name = "NickWithoutNickname", .line = "/NICK", .shown = {"- ^C3You must specify a new nickname."_cc},
       .nicknameAfter = "Tester"},

      {.name = "JoinWithKey", .line = "/JOIN #a secret", .sent = "JOIN #a secret\r\n",
       .shown = {"- ^C3Attempting to join channel^C4 #a"_cc}},
      {.name = "JoinOnlyChannelAndKey", .line = "/J #a key more", .sent = "JOIN #a key\r\n",
       .shown = {"- ^C3Attempting to join channel^C4 #a"_cc}},
      {.name = "JoinWithoutChannel", .line = "/JOIN", .shown = {"- ^C3You must specify a channel to join."_cc}},
      {.name = "JoinNotConnectedStillShown", .line = "/JOIN #a", .start = kNotConnected,
       .shown = {notConnected, "- ^C3Attempting to join channel^C4 #a"_cc}},

      // /PART: the named channel, else the query focus.
      {.name = "PartNamedChannelLeavesFocusAlone", .line = "/PART #other", .start = kWithFocus,
       .sent = "PART #other\r\n", .shown = {"- ^C3Attempting to leave channel^C4 #other"_cc},
       .focusAfter = "#halvane"},
      {.name = "PartWithNicknameFocus", .line = "/PART", .start = {.focus = "bob"}, .sent = "PART bob\r\n",
       .shown = {"- ^C3Attempting to leave channel^C4 bob"_cc}},
      {.name = "PartWithoutWordOrFocus", .line = "/part",
       .shown = {"- ^C3You must specify a channel to leave, or have a channel query focus."_cc}},

      // /QUERY needs no connection.
      {.name = "QuerySetsFocus", .line = "/QUERY bob", .start = kNotConnected,
       .shown = {"- ^C3Changed query focus to^C4 bob"_cc}, .focusAfter = "bob"},
      {.name = "QueryWithoutWordClearsFocus", .line = "/query", .start = kWithFocus,
       .shown = {"- ^C3Changed query focus to^C4 <none>"_cc}, .focusAfter = ""},

      // /CTCP: the request upper-cased, any text after it; the echo names both.
      {.name = "CtcpVersion", .line = "/ctcp bob version", .sent = "PRIVMSG bob :\x01VERSION\x01\r\n",
       .shown = {"- ^C3Asked^C11 bob^C3 for^C0 VERSION"_cc}},
      {.name = "CtcpWithText", .line = "/CTCP bob Finger  two words ", .sent = "PRIVMSG bob :\x01" "FINGER  two words \x01\r\n",
       .shown = {"- ^C3Asked^C11 bob^C3 for^C0 FINGER"_cc}},
      {.name = "CtcpToAChannel", .line = "/CTCP #halvane TIME", .sent = "PRIVMSG #halvane :\x01TIME\x01\r\n",
       .shown = {"- ^C3Asked^C11 #halvane^C3 for^C0 TIME"_cc}},
      {.name = "CtcpWithoutRequest", .line = "/CTCP bob", .shown = {"- Insufficient arguments for /CTCP command."}},
      {.name = "CtcpWithEmptyRequest", .line = "/CTCP bob  VERSION", .shown = {"- Insufficient arguments for /CTCP command."}},
      {.name = "CtcpWithoutArguments", .line = "/ctcp", .shown = {"- Insufficient arguments for /CTCP command."}},
      {.name = "CtcpNotConnectedAsksNothing", .line = "/CTCP bob VERSION", .start = kNotConnected,
       .shown = {notConnected}},

      // /RAW sends CommandArgs unchanged.
      {.name = "RawLine", .line = "/RAW PRIVMSG bob :hi  ", .sent = "PRIVMSG bob :hi  \r\n"},
      {.name = "RawAloneSendsOnlyCrLf", .line = "/raw", .sent = "\r\n"},
      {.name = "RawWithBlankSendsOnlyCrLf", .line = "/RAW ", .sent = "\r\n"},

      // Bad input: long, blank, many words, control characters.
      {.name = "LineOfBlanksIsPlainText", .line = std::string(256, ' '), .start = kWithFocus,
       .sent = "PRIVMSG #halvane :" + std::string(256, ' ') + "\r\n",
       .shown = {("^C0<^C4#halvane^C0:^C11Tester^C0>^C "_cc + std::string(256, ' ')).substr(0, screen::kLineChars)}},
      {.name = "SlashAndBlanks", .line = "/" + std::string(255, ' '), .shown = {Unrecognized("/")}},
      {.name = "ControlCharactersInCommandWord", .line = "/\x01\x07\x1b[2j x",
       .shown = {Unrecognized("/\x01\x07\x1b[2J")}},

      // Characters of several bytes: sent as their UTF-8, shown as themselves.
      {.name = "WideCharactersInPlainText", .line = euro + " " + nihon + " " + emoji, .start = kWithFocus,
       .sent = "PRIVMSG #halvane :\xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\r\n",
       .shown = {"^C0<^C4#halvane^C0:^C11Tester^C0>^C € 日本 😀"_cc}},
      {.name = "WideCharactersInMsg", .line = "/MSG bob" + euro + " a" + emoji + "b",
       .sent = "PRIVMSG bob\xe2\x82\xac :a\xf0\x9f\x98\x80" "b\r\n",
       .shown = {"^C0<^C4bob€^C0:^C11Tester^C0>^C a😀b"_cc}},
      {.name = "WideCharactersInMe", .line = "/ME waves " + emoji, .start = {.focus = "#" + euro},
       .sent = "PRIVMSG #\xe2\x82\xac :\x01" "ACTION waves \xf0\x9f\x98\x80\x01\r\n",
       .shown = {"^C4#€^C0:^C11Tester^C0^C waves 😀"_cc}},
      {.name = "WideCharactersInOwnNickname", .line = "hi", .start = {.focus = "#halvane", .nickname = "Te" + euro},
       .sent = "PRIVMSG #halvane :hi\r\n", .shown = {"^C0<^C4#halvane^C0:^C11Te€^C0>^C hi"_cc}},
      {.name = "WideCharacterInQuery", .line = "/QUERY #" + nihon, .start = kNotConnected,
       .shown = {"- ^C3Changed query focus to^C4 #日本"_cc}, .focusAfter = "#" + nihon},
      {.name = "WideCharacterInJoin", .line = "/JOIN #" + euro, .sent = "JOIN #\xe2\x82\xac\r\n",
       .shown = {"- ^C3Attempting to join channel^C4 #€"_cc}},
      {.name = "WideCharacterInPart", .line = "/PART #" + euro, .sent = "PART #\xe2\x82\xac\r\n",
       .shown = {"- ^C3Attempting to leave channel^C4 #€"_cc}},
      {.name = "WideCharacterInMode", .line = "/MODE #" + euro + " +b " + emoji,
       .sent = "MODE #\xe2\x82\xac +b \xf0\x9f\x98\x80\r\n",
       .shown = {"- ^C3You have set mode^C0:^C15 #€ +b 😀"_cc}},
      {.name = "WideCharacterInNickWhileNotConnected", .line = "/NICK N" + euro, .start = kNotConnected,
       .shown = {"- ^C3You are now known as^C11 N€"_cc}, .nicknameAfter = "N" + euro},
      {.name = "WideCharacterInCommandWord", .line = "/j" + euro + " x", .shown = {Unrecognized("/J€")}},
      {.name = "WideCharacterInHelpTopic", .line = "/HELP " + emoji,
       .shown = {"-", "- ^C4No extended help available for^C0 😀^C4."_cc}},
      {.name = "WideCharacterInServerPort", .line = "/SERVER 127.0.0.1 -" + euro,
       .shown = {"- ^C4ERROR!^C3 Invalid port^C4 -€^C3: a port is a number from 1 to 65535."_cc}},

      // The everyday commands: their optional words, and what each needs.
      {.name = "AwayWithReason", .line = "/AWAY gone  fishing", .sent = "AWAY :gone  fishing\r\n"},
      {.name = "AwayWithoutReasonIsBack", .line = "/away", .sent = "AWAY\r\n"},
      {.name = "NoticeToTarget", .line = "/NOTICE bob hi  there", .sent = "NOTICE bob :hi  there\r\n",
       .shown = {"^C0-^C04bob^C0:^C11Tester^C0-^C hi  there"_cc}},
      {.name = "NoticeWithoutText", .line = "/NOTICE bob", .shown = {"- Insufficient arguments for /NOTICE command."}},
      {.name = "NoticeWithoutArguments", .line = "/notice", .shown = {"- Insufficient arguments for /NOTICE command."}},
      {.name = "InviteToNamedChannel", .line = "/INVITE bob #other", .start = kWithFocus, .sent = "INVITE bob #other\r\n"},
      {.name = "InviteToFocus", .line = "/invite bob", .start = kWithFocus, .sent = "INVITE bob #halvane\r\n"},
      {.name = "InviteWithoutChannelFocus", .line = "/INVITE kim", .start = {.focus = "bob"},
       .shown = {"- ^C3You must specify a channel, or have a channel query focus."_cc}},
      {.name = "InviteWithoutArguments", .line = "/INVITE", .start = kWithFocus,
       .shown = {"- Insufficient arguments for /INVITE command."}},
      {.name = "KickNamedChannelWithReason", .line = "/KICK #other bob you  know why", .start = kWithFocus,
       .sent = "KICK #other bob :you  know why\r\n"},
      {.name = "KickNamedChannel", .line = "/KICK &local bob", .sent = "KICK &local bob\r\n"},
      {.name = "KickInFocus", .line = "/kick bob", .start = kWithFocus, .sent = "KICK #halvane bob\r\n"},
      {.name = "KickInFocusWithReason", .line = "/KICK bob flood", .start = kWithFocus,
       .sent = "KICK #halvane bob :flood\r\n"},
      {.name = "KickWithoutFocus", .line = "/KICK bob",
       .shown = {"- ^C3You must specify a channel, or have a channel query focus."_cc}},
      {.name = "KickChannelWithoutNickname", .line = "/KICK #other", .start = kWithFocus,
       .shown = {"- Insufficient arguments for /KICK command."}},
      {.name = "KickWithoutArguments", .line = "/KICK", .start = kWithFocus,
       .shown = {"- Insufficient arguments for /KICK command."}},
      {.name = "OpTwo", .line = "/OP ann bob", .start = kWithFocus, .sent = "MODE #halvane +oo ann bob\r\n"},
      {.name = "OpFourInTwoLines", .line = "/op a b c d", .start = kWithFocus,
       .sent = "MODE #halvane +ooo a b c\r\nMODE #halvane +o d\r\n"},
      {.name = "Deop", .line = "/DEOP bob", .start = kWithFocus, .sent = "MODE #halvane -o bob\r\n"},
      {.name = "Voice", .line = "/VOICE ann  bob", .start = kWithFocus, .sent = "MODE #halvane +vv ann bob\r\n"},
      {.name = "Devoice", .line = "/devoice bob", .start = kWithFocus, .sent = "MODE #halvane -v bob\r\n"},
      {.name = "OpAfterBlanks", .line = "/OP  ann   bob", .start = kWithFocus, .sent = "MODE #halvane +oo ann bob\r\n"},
      {.name = "OpOfBlanksOnly", .line = "/OP   ", .start = kWithFocus, .shown = {"- Insufficient arguments for /OP command."}},
      {.name = "NoticeWithEmptyTarget", .line = "/NOTICE  bob hi", .shown = {"- Insufficient arguments for /NOTICE command."}},
      {.name = "InviteWithEmptyChannelWordTakesFocus", .line = "/INVITE bob  ", .start = kWithFocus,
       .sent = "INVITE bob #halvane\r\n"},
      {.name = "OpWithoutNickname", .line = "/OP", .start = kWithFocus, .shown = {"- Insufficient arguments for /OP command."}},
      {.name = "DevoiceWithoutNickname", .line = "/DEVOICE", .start = kWithFocus,
       .shown = {"- Insufficient arguments for /DEVOICE command."}},
      {.name = "OpWithoutChannelFocus", .line = "/OP bob", .start = {.focus = "kim"},
       .shown = {"- ^C3You must specify a channel, or have a channel query focus."_cc}},
      {.name = "BanMask", .line = "/BAN *!*@evil.example", .start = kWithFocus,
       .sent = "MODE #halvane +b *!*@evil.example\r\n"},
      {.name = "BanUnknownNickname", .line = "/ban bob", .start = kWithFocus, .sent = "MODE #halvane +b bob!*@*\r\n"},
      {.name = "BanWithoutMask", .line = "/BAN", .start = kWithFocus, .shown = {"- Insufficient arguments for /BAN command."}},
      {.name = "BanWithoutFocus", .line = "/BAN bob",
       .shown = {"- ^C3You must specify a channel, or have a channel query focus."_cc}},
      {.name = "UnignoreWithoutMask", .line = "/UNIGNORE", .shown = {"- Insufficient arguments for /UNIGNORE command."}},
      {.name = "QuoteIsRaw", .line = "/QUOTE PRIVMSG bob :hi", .sent = "PRIVMSG bob :hi\r\n"},

      // A command line that does not fit one message is refused whole, counted in wire bytes.
      {.name = "RawOfExactlyOneMessage", .line = "/RAW " + std::string(510, 'x'), .sent = std::string(510, 'x') + "\r\n"},
      {.name = "RawOneByteTooLong", .line = "/RAW " + std::string(511, 'x'),
       .shown = {"- ^C4ERROR!^C3 The line is too long for one message (511 bytes of at most 510)."_cc}},
      {.name = "JoinTooLongShowsNoAttempt", .line = "/JOIN #" + std::string(600, 'c'),
       .shown = {"- ^C4ERROR!^C3 The line is too long for one message (606 bytes of at most 510)."_cc}},
      {.name = "WhoisTooLongInWireBytes", .line = "/WHOIS " + Repeated(euro, 200),
       .shown = {"- ^C4ERROR!^C3 The line is too long for one message (606 bytes of at most 510)."_cc}},
      {.name = "KickReasonTooLong", .line = "/KICK bob " + std::string(500, 'r'), .start = kWithFocus,
       .shown = {"- ^C4ERROR!^C3 The line is too long for one message (519 bytes of at most 510)."_cc}},
      {.name = "DisconnectReasonTooLongStaysConnected", .line = "/DISCONNECT " + std::string(510, 'r'), .start = kWithFocus,
       .shown = {"- ^C4ERROR!^C3 The line is too long for one message (516 bytes of at most 510)."_cc}},

      {.name = "ControlCharactersInPlainText", .line = "\x01\x07\x1b[2J hi\x0b", .start = kWithFocus,
       .sent = "PRIVMSG #halvane :\x01\x07\x1b[2J hi\x0b\r\n",
       .shown = {"^C0<^C4#halvane^C0:^C11Tester^C0>^C "_cc + "\x01\x07\x1b[2J hi\x0b"}},
  };
}

// GoogleTest finds this through the namespace of LineCase and prints the name in place of a dump
// of the object's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Each parameter gets a fresh fixture, so the records of sent bytes, shown lines and opens start
// out empty without being cleared.
class LineTest : public CommandsTest, public ::testing::WithParamInterface<LineCase> {};

// Runs one typed line from a known state and then checks all that it could have touched, including
// what the case does not mention.
TEST_P(LineTest, SendsShowsAndChanges) {
  const LineCase& c = GetParam();
  Begin(c.start);
  irc::SubmitInput(c.line);

  EXPECT_EQ(sent_, c.sent);
  EXPECT_EQ(shown_, c.shown);
  // Without an expected value the starting one is required, so a command that changes the focus,
  // nickname or address by accident fails even where its case says nothing of them.
  EXPECT_EQ(irc::Connection.QueryFocus, c.focusAfter.value_or(c.start.focus));
  EXPECT_EQ(settings::Config.Nickname, c.nicknameAfter.value_or(c.start.nickname));
  EXPECT_EQ(irc::Connection.ServerAddress, c.addressAfter.value_or(c.start.address));
  // Holds for the whole table, since its only /SERVER line has a port that is refused. Lines that
  // do connect have a table of their own.
  EXPECT_TRUE(opens_.empty());
  // Asked even of lines that show nothing: after any submitted line the window must match the
  // newest rows.
  ExpectWindowRepainted();
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Lines, LineTest, ::testing::ValuesIn(LineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ---- Lines that run past what one protocol line can carry -------------------------------

std::string ManyWords(int count) {
  std::string text;
  // Only the first word goes without a blank before it: a count of 3 gives "w1 w2 w3". The numbers
  // make each word different, so text lost, doubled or moved shows up. 200 words come to 891
  // characters, enough for each of the cuts made below.
  for (int n = 1; n <= count; ++n) text += (n > 1 ? " w" : "w") + std::to_string(n);
  return text;
}

// A PING carries the monotonic clock's milliseconds, whatever text follows it; a long text
// is cut so that the closing ^A still ends the line.
TEST_F(CommandsTest, CtcpPingCarriesTheClockAndLongTextKeepsItsDelimiter) {
  Begin(kConnected);
  // A fixed clock makes the number in the request predictable. The words typed after "ping" must
  // not appear in what is sent.
  fake_.monotonicMs = 987654321;
  irc::SubmitInput("/CTCP bob ping my own words");
  EXPECT_EQ(sent_, "PRIVMSG bob :\x01PING 987654321\x01\r\n");
  EXPECT_EQ(shown_, std::vector<std::string>{"- ^C3Asked^C11 bob^C3 for^C0 PING"_cc});
  // The record still holds the PING, and the checks below look at the start and the end of the
  // whole string.
  sent_.clear();
  irc::SubmitInput("/CTCP bob ECHO " + std::string(600, 'e'));
  // The literal is split after \x01 because the E that follows is a hexadecimal digit and would
  // otherwise be read as part of the escape.
  EXPECT_TRUE(sent_.starts_with("PRIVMSG bob :\x01" "ECHO eee"));
  EXPECT_TRUE(sent_.ends_with("e\x01\r\n"));
  // The relay prefix counts as well: for the nickname Tester it is 83 bytes, which leaves 429 for
  // the line with its CR LF.
  EXPECT_LE(sent_.size() + irc::RelayPrefixRoom(), 512u);
}

TEST_F(CommandsTest, TwoHundredWordsJoinOnlyTheChannelAndKey) {
  Begin(kConnected);
  // The blank-separated words make "#w1" the channel and "w2" the key; the words from "w3" on must
  // be dropped, not sent along as further parameters.
  irc::SubmitInput("/JOIN #" + ManyWords(200).substr(0, 240));
  EXPECT_EQ(sent_, "JOIN #w1 w2\r\n");
}

// A long /MSG still ends in CR LF and carries nothing past it; the text is a prefix of what
// was typed.
TEST_F(CommandsTest, LongMessageStaysOneWellFormedLine) {
  Begin(kConnected);
  const std::string target(40, 'n');
  // "/MSG " and the blank after the target are the 6, so the typed line comes to exactly 256
  // characters: 6, a target of 40 and a text of 210.
  const std::string text = ManyWords(200).substr(0, 256 - 6 - target.size());
  irc::SubmitInput("/MSG " + target + " " + text);

  // The complete line without its CR LF, which is what the sent bytes are measured against.
  const std::string wanted = "PRIVMSG " + target + " :" + text;
  // Asserted first, because the size is unsigned and the subtraction of 2 below would wrap around
  // on a shorter string.
  ASSERT_GE(sent_.size(), 2u);
  EXPECT_LE(sent_.size(), net::kTcpOutBufferSize);
  EXPECT_EQ(sent_.substr(sent_.size() - 2), "\r\n");
  // The first CR or LF found anywhere is the one that ends the string, so no line break sits
  // inside the message and only one line was sent.
  EXPECT_EQ(sent_.find_first_of("\r\n"), sent_.size() - 2);
  // Compares only as much as was sent: a shortened text passes, one with changed, missing or added
  // characters in between does not.
  EXPECT_EQ(wanted.compare(0, sent_.size() - 2, sent_, 0, sent_.size() - 2), 0);
}

// A message past one protocol line goes out as several PRIVMSGs, each filled with whole
// characters up to the 512 bytes of a line as the server relays it (CR LF included) or the
// room of its echo line,
// together carrying all of it, and each shown whole as it goes.
struct LongCase {
  const char* name;
  std::string line;         // as typed
  std::string lead;         // each line sent, up to its text
  std::string trail;        // each line sent, after its text
  std::string echoLead;     // each line shown, up to its text
  std::string wire;         // the whole text, as the wire has it
  // An exact count. More lines than this would mean that some were not filled, fewer that one ran
  // past the limit or that text was lost.
  std::size_t lines;        // lines sent
};

std::vector<LongCase> LongCases() {
  // 18 bytes. With the relay prefix of 83 and the CR LF, a chat line has room for at most 512 - 83
  // - 2 - 18 = 409 bytes of text, so 600 bytes need two lines and the 1202 of the emoji case need
  // three.
  const std::string chat = "PRIVMSG #halvane :";
  // What the window puts before the user's own text. Each piece of a split message is shown with
  // the whole of it, not just the first.
  const std::string chatEcho = "^C0<^C4#halvane^C0:^C11Tester^C0>^C "_cc;
  const std::string ascii = ManyWords(200).substr(0, 600);
  // The single "x" put before the repeated characters shifts them against the line's limit, so
  // that counting bytes without regard to characters would be likely to cut one in two.
  const std::string euro = "€";     // 3 bytes on the wire
  // After "ab", 101 of these take the text to 406 of 409 bytes. The 3 that remain cannot hold
  // another, so the line must end there and not in the middle of a character.
  const std::string emoji = "😀";   // 4 bytes on the wire
  const std::string eAcute = "é";   // 2 bytes on the wire
  // The action framing takes its room from each line: a lead of 26 bytes and a closing \x01 leave
  // 512 - 83 - 2 - 26 - 1 = 400. The 800 bytes of 200 emoji thus fit in exactly two lines of 100
  // each, and one framing byte more per line would need a third.
  return {
      {"SixHundredAscii", ascii, chat, "", chatEcho, ascii, 2},
      {"EuroSignsCutBetweenCharacters", "x" + Repeated(euro, 200), chat, "", chatEcho,
       "x" + Repeated("\xe2\x82\xac", 200), 2},
      {"EmojiCutBetweenCharacters", "ab" + Repeated(emoji, 300), chat, "", chatEcho,
       "ab" + Repeated("\xf0\x9f\x98\x80", 300), 3},
      {"MixedWideCharactersCutBetweenCharacters", Repeated(euro + emoji + "-", 150), chat, "", chatEcho,
       Repeated("\xe2\x82\xac\xf0\x9f\x98\x80-", 150), 3},
      {"Cp437GlyphsCutBetweenCharacters", "x" + Repeated(eAcute, 300), chat, "", chatEcho,
       "x" + Repeated("\xc3\xa9", 300), 2},
      {"MsgToAnotherTarget", "/MSG bob " + ascii, "PRIVMSG bob :", "", "^C0<^C4bob^C0:^C11Tester^C0>^C "_cc,
       ascii, 2},
      // One character of 601 bytes, more than any line holds: cut between its code points.
      {"APileOfMarksIsCutBetweenCodePoints", "e" + Repeated("\xcc\x81", 300), chat, "", chatEcho,
       "e" + Repeated("\xcc\x81", 300), 2},
      {"NoticeInSeveral", "/NOTICE bob " + ascii, "NOTICE bob :", "", "^C0-^C04bob^C0:^C11Tester^C0-^C "_cc, ascii, 2},
      {"MeKeepsTheActionFramingInEachLine", "/ME " + Repeated(emoji, 200), chat + "\x01" "ACTION ", "\x01",
       "^C4#halvane^C0:^C11Tester^C0^C "_cc, Repeated("\xf0\x9f\x98\x80", 200), 2},
  };
}

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongLineTest : public CommandsTest, public ::testing::WithParamInterface<LongCase> {};

// Takes the sent bytes apart into lines, checks each against the limit, its framing and its echo,
// and puts the text together again to compare it with what was typed.
TEST_P(LongLineTest, GoesOutInSeveralFullLinesEachShown) {
  const LongCase& c = GetParam();
  Begin(kWithFocus);
  irc::SubmitInput(c.line);

  std::vector<std::string> lines;
  // Splits at each CR LF and stops when no further one is found. Bytes after the last CR LF would
  // not become a line here; the check that sent_ ends in CR LF covers them.
  for (std::size_t at = 0, end; (end = sent_.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(sent_.substr(at, end - at));
  }
  // Asserted rather than expected, as is the count of shown lines, because the loop below uses one
  // index for both lists.
  ASSERT_EQ(lines.size(), c.lines);
  EXPECT_TRUE(sent_.ends_with("\r\n"));
  ASSERT_EQ(shown_.size(), c.lines);
  std::string carried;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    SCOPED_TRACE("line " + std::to_string(n + 1));
    // Room is left for what the server puts before the line when it relays it.
    const std::size_t relayed = irc::RelayPrefixRoom() + line.size() + 2;
    // For this nickname the room is 8 + 10 + 1 + 63 + 1 = 83 bytes. It grows with the nickname, so
    // a longer one leaves less text in each line.
    EXPECT_EQ(irc::RelayPrefixRoom(), std::string(":Tester!").size() + 10 + 1 + 63 + 1);
    EXPECT_LE(relayed, 512u);
    // Filled: no room left for the longest character (4 bytes), or its echo line full.
    if (n + 1 < lines.size()) {
      // For example, a chat line with 406 bytes of text is relayed as 83 + 18 + 406 + 2 = 509
      // bytes; that is past 508, so a character of 4 bytes no longer fits. The echo can fill up
      // first, as its lead has a length of its own.
      EXPECT_TRUE(relayed > 512u - 4 || shown_[n].size() == screen::kLineChars) << line.size();
    }
    // Must hold before the text is cut out below, since the subtraction of both sizes would wrap
    // around on a line shorter than its framing.
    ASSERT_TRUE(line.starts_with(c.lead) && line.ends_with(c.trail));
    const std::string text = line.substr(c.lead.size(), line.size() - c.lead.size() - c.trail.size());
    // A cut between characters: no line's text begins with a UTF-8 continuation byte.
    if (!text.empty()) {
      // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. The check
      // holds for the pile of marks too, where a cut may fall inside the character but not inside
      // a code point.
      EXPECT_NE(static_cast<uint8_t>(text[0]) & 0xC0, 0x80);
    }
    // Joined without anything in between, so a blank swallowed at a cut would show up in the
    // comparison after the loop.
    carried += text;
    // The echo shows this line's text as a received line would be shown.
    EXPECT_EQ(shown_[n], c.echoLead + text);
  }
  // Nothing lost, doubled or reordered across the cuts: the pieces are byte for byte the whole
  // text.
  EXPECT_EQ(carried, c.wire);
}

INSTANTIATE_TEST_SUITE_P(Long, LongLineTest, ::testing::ValuesIn(LongCases()),
                         [](const ::testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

// The command word of 256 characters comes back in the line, cut where the window cuts.
TEST_F(CommandsTest, LongCommandWordIsShownUpperCased) {
  Begin(kConnected);
  // The slash and 255 letters make a word of 256 characters with no blank to end it, so all of it
  // is taken as the command word.
  irc::SubmitInput("/" + std::string(255, 'q'));
  EXPECT_EQ(sent_, "");
  ASSERT_EQ(shown_.size(), 1u);
  // The expected text is built whole and then cut to kLineChars, so the closing quote is expected
  // only if it falls within the limit.
  EXPECT_EQ(shown_[0], Unrecognized("/" + std::string(255, 'Q')).substr(0, screen::kLineChars));
  ExpectWindowRepainted();
}

// Control bytes typed into a command word show as their glyphs in the window.
TEST_F(CommandsTest, ControlBytesAreShownAsTheirGlyphs) {
  Begin(kConnected);
  irc::SubmitInput("/\x01\x07\x1b\x7f");
  // Scrollback rows count from 1 with the newest last, so this is the line just added.
  const auto row = screen::Window.Scrollback(screen::kScrollbackRows);
  // Written without colour codes: in the scrollback these have become attributes, and the cells
  // hold only the visible characters.
  const std::string shownText = "- Unrecognized command: \"/\x01\x07\x1b\x7f\"";
  for (std::size_t i = 0; i < shownText.size(); ++i) {
    // The cell holds the glyph's code, not the raw byte, so the expected byte goes through the
    // same mapping. It is cast to unsigned because char may be signed.
    EXPECT_EQ(row[i].ch, platform::GlyphCode(static_cast<uint8_t>(shownText[i]))) << "cell " << i + 1;
  }
}

// ---- /SERVER -----------------------------------------------------------------------------

struct ServerCase {
  const char* name;
  std::string line;
  // The port the driver must be asked for, which is not always the one typed: "0" and "abc" both
  // end up at 6667.
  std::optional<uint16_t> port;  // nullopt: nothing is opened
  std::vector<std::string> shown;
};

// The port is text here so that a TLS connection can show its plus sign. The first line names the
// port really used: a lone "+" is shown as "+6697".
std::vector<std::string> Connected(const std::string& address, const std::string& port) {
  return {"- Attempting to connect to^C0 "_cc + address + " " + port + "^C..."_cc, "- Connection established!", "-"};
}
std::vector<std::string> Connected(const std::string& address, uint16_t port) {
  return Connected(address, std::to_string(port));
}

// The word comes back as typed, sign and all, not as the number it was read as.
std::string InvalidPort(const std::string& word) {
  return "- ^C4ERROR!^C3 Invalid port^C4 "_cc + word + "^C3: a port is a number from 1 to 65535."_cc;
}

// The rules behind the table: digits are read up to the first other character, so "7000x" is 7000.
// No digits or a zero mean the default, 6667 without a plus and 6697 with one. A minus sign is
// refused even before a zero or with nothing after it, and so is any number above 65535, however
// long.
std::vector<ServerCase> ServerCases() {
  return {
      {"AddressAlone", "/SERVER 127.0.0.1", 6667, Connected("127.0.0.1", 6667)},
      {"PortZero", "/server 127.0.0.1 0", 6667, Connected("127.0.0.1", 6667)},
      {"Port40000", "/SERVER 127.0.0.1 40000", 40000, Connected("127.0.0.1", 40000)},
      {"HighestPort", "/SERVER 127.0.0.1 65535", 65535, Connected("127.0.0.1", 65535)},
      {"PortNoNumber", "/SERVER 127.0.0.1 abc", 6667, Connected("127.0.0.1", 6667)},
      {"PortReadUpToFirstNonDigit", "/SERVER 127.0.0.1 7000x", 7000, Connected("127.0.0.1", 7000)},
      {"PlusSign", "/SERVER 127.0.0.1 +6697", 6697, Connected("127.0.0.1", "+6697")},
      {"PlusAlone", "/SERVER 127.0.0.1 +", 6697, Connected("127.0.0.1", "+6697")},
      {"PlusZero", "/SERVER 127.0.0.1 +0", 6697, Connected("127.0.0.1", "+6697")},
      {"PlusOtherPort", "/SERVER irc.example.net +7000", 7000, Connected("irc.example.net", "+7000")},
      {"NameWithoutPort", "/SERVER irc.example.net", 6667, Connected("irc.example.net", 6667)},
      {"PlusNegative", "/SERVER 127.0.0.1 +-1", std::nullopt, {InvalidPort("+-1")}},
      {"Plus70000", "/SERVER 127.0.0.1 +70000", std::nullopt, {InvalidPort("+70000")}},
      {"PlusMinusZero", "/SERVER 127.0.0.1 +-0", std::nullopt, {InvalidPort("+-0")}},
      {"WordThreeIgnored", "/SERVER 10.0.0.255 6697 extra", 6697, Connected("10.0.0.255", 6697)},
      {"Port70000", "/SERVER 127.0.0.1 70000", std::nullopt, {InvalidPort("70000")}},
      {"Port65536", "/SERVER 127.0.0.1 65536", std::nullopt, {InvalidPort("65536")}},
      {"PortFarTooLong", "/SERVER 127.0.0.1 99999999999999999999", std::nullopt,
       {InvalidPort("99999999999999999999")}},
      {"NegativePort", "/SERVER 127.0.0.1 -1", std::nullopt, {InvalidPort("-1")}},
      {"MinusAlone", "/SERVER 127.0.0.1 -", std::nullopt, {InvalidPort("-")}},
      {"MinusZero", "/SERVER 127.0.0.1 -0", std::nullopt, {InvalidPort("-0")}},
      {"NoAddress", "/SERVER", std::nullopt,
       {"-", "- You must specify the server's name or address. Optionally, also a port."}},
  };
}

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ServerTest : public CommandsTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ServerTest, ConnectsToThePortOrRefuses) {
  const ServerCase& c = GetParam();
  // With no earlier connection there is no goodbye to an old server in the record, so sent_ holds
  // the new login alone.
  Begin(kNotConnected);
  irc::SubmitInput(c.line);

  EXPECT_EQ(shown_, c.shown);
  if (c.port) {
    // Exactly one attempt, asserted because its record is read next.
    ASSERT_EQ(opens_.size(), 1u);
    EXPECT_EQ(opens_[0].port, *c.port);
    EXPECT_EQ(irc::Connection.ServerPort, *c.port);
    // The first handle the fake gave out, not the preset one, so the client has taken over the new
    // connection.
    EXPECT_EQ(irc::Connection.ServerHandle, kFirstOpenedHandle);
    // Sent by the time the command returns and without waiting for the server: the capability
    // request comes first, then nickname and user line.
    EXPECT_EQ(sent_, "CAP LS 302\r\nNICK :Tester\r\nUSER Tester 0 0 :Halvane Tester\r\n");
    EXPECT_FALSE(irc::Connection.ServerAddress.empty());
  } else {
    EXPECT_TRUE(opens_.empty());
    EXPECT_EQ(sent_, "");
    EXPECT_EQ(irc::Connection.ServerAddress, "");
    // A refused command leaves the port alone as well; the value set by Begin is still there.
    EXPECT_EQ(irc::Connection.ServerPort, kPortBefore);
  }
  ExpectWindowRepainted();
}

INSTANTIATE_TEST_SUITE_P(Server, ServerTest, ::testing::ValuesIn(ServerCases()),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// A port with a plus asks for TLS; the driver gets the name as typed (or the address in its
// plain form) and the TLS flag. Without a plus a dotted quad keeps the open by address.
TEST_F(CommandsTest, ServerOpensByNameWithTheTlsFlag) {
  struct Case {
    const char* line;
    const char* name;  // empty: the open by address
    bool tls;
  };
  // The plus decides about TLS, not the port: the last case uses 6697 without one and stays
  // unencrypted. An address with leading zeros reaches the driver without them.
  const Case cases[] = {
      {"/SERVER irc.example.net +6697", "irc.example.net", true},
      {"/SERVER irc.example.net 6667", "irc.example.net", false},
      {"/SERVER ::1 +", "::1", true},
      {"/SERVER 001.002.003.004 +6697", "1.2.3.4", true},
      {"/SERVER 1.2.3.4 6697", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Begin does not touch ServerSecure, so each command has to set it. Cases with and without TLS
    // follow one another, which catches a flag left over from the connection before.
    Begin(kNotConnected);
    // Begin keeps the opens recorded so far, and the checks read the first entry.
    opens_.clear();
    irc::SubmitInput(c.line);
    ASSERT_EQ(opens_.size(), 1u);
    EXPECT_EQ(opens_[0].name, c.name);
    EXPECT_EQ(opens_[0].tls, c.tls);
    EXPECT_EQ(irc::Connection.ServerSecure, c.tls);
  }
  // Left by the last case of the table, where the address was typed in its plain form already.
  EXPECT_EQ(irc::Connection.ServerAddress, "1.2.3.4");
}

TEST_F(CommandsTest, ServerOpensTheAddressTyped) {
  Begin(kNotConnected);
  irc::SubmitInput("/SERVER 192.168.0.1");
  ASSERT_EQ(opens_.size(), 1u);
  // The first octet is in the low byte: 192 is C0 and 168 is A8 in hexadecimal, which gives
  // 0xA8C0. In the same way 0 and 1 give 0x0100.
  EXPECT_EQ(opens_[0].di, 0xA8C0);
  EXPECT_EQ(opens_[0].si, 0x0100);
  EXPECT_EQ(irc::Connection.ServerAddress, "192.168.0.1");
}

// The port must be judged before the present connection is given up; a check made later would
// leave the user without a server because of a typing mistake.
TEST_F(CommandsTest, RefusedPortKeepsTheCurrentConnection) {
  Begin(kWithFocus);
  irc::SubmitInput("/SERVER 10.1.1.1 -6667");
  EXPECT_TRUE(opens_.empty());
  EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  EXPECT_EQ(irc::Connection.QueryFocus, "#halvane");
  EXPECT_EQ(irc::Connection.ServerHandle, kServerHandle);
}

// The server list connects by handing a command line straight to InterpretCommand.
TEST_F(CommandsTest, ServerListEntryWithoutPortUsesTheDefault) {
  Begin(kNotConnected);
  // Its second word is a number that could pass for a port. The command that follows has no port
  // word and must not pick up this one from the line parsed before.
  irc::HandleServerLine(":kim 7000 x");  // a server line handled just before
  irc::InterpretCommand("/SERVER 127.0.0.1");
  ASSERT_EQ(opens_.size(), 1u);
  EXPECT_EQ(opens_[0].port, irc::kDefaultServerPort);
}

TEST_F(CommandsTest, ServerThatCannotBeReachedIsReported) {
  Begin(kNotConnected);
  // The open still returns a handle, but its state is Closed, so the failure shows only when the
  // client asks for the state.
  opensSucceed_ = false;
  irc::SubmitInput("/SERVER 127.0.0.1 6668");
  // The attempt is announced before its outcome is known, and no "established" line may follow.
  // The login is not sent either, as the checks below confirm.
  EXPECT_EQ(shown_, (std::vector<std::string>{"- Attempting to connect to^C0 127.0.0.1 6668^C..."_cc,
                                              "- Unable to connect."}));
  EXPECT_EQ(irc::Connection.ServerAddress, "");
  EXPECT_EQ(sent_, "");
}

// ---- /LIST with its confirmation box -------------------------------------------------------

struct ListCase {
  const char* name;
  std::string line;
  // The key pressed in the box; the table tries both letter cases of yes and no.
  char answer;
  // Empty where the answer is no: declining sends nothing.
  std::string sent;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListTest : public CommandsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, FullListAsksFirst) {
  const ListCase& c = GetParam();
  Begin(kConnected);
  // Gives the window some content under the box, so that the final check has something to find
  // restored.
  screen::AppendLine("before the list");
  bool promptShown = false;
  // The box waits for a key inside SubmitInput, so the test can act only from this idle hook: it
  // notes whether the question is on the screen and then answers it.
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    if (fake::RowText(12).find("A full channel list can take a while to receive. Are you sure?") !=
        std::string::npos) {
      promptShown = true;
    }
    // A key is added only to an empty queue. Otherwise each idle pass would pile up further
    // answers, which would still be waiting once the box is gone.
    if (platform.keys.empty()) platform.Press(c.answer);
  };
  // Drops the line appended above, so that the check for no shown lines concerns the command
  // alone.
  shown_.clear();
  irc::SubmitInput(c.line);

  EXPECT_TRUE(promptShown);
  EXPECT_EQ(sent_, c.sent);
  EXPECT_TRUE(shown_.empty());
  ExpectWindowRepainted();  // the box is gone
}

// A bare /LIST and "/LIST *" count as the same request for everything, and both send "LIST *" once
// confirmed.
INSTANTIATE_TEST_SUITE_P(List, ListTest,
                         ::testing::Values(ListCase{"AloneYes", "/LIST", 'y', "LIST *\r\n"},
                                           ListCase{"AloneNo", "/list", 'n', ""},
                                           ListCase{"StarYes", "/LIST *", 'Y', "LIST *\r\n"},
                                           ListCase{"StarNo", "/LIST *", 'N', ""}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, ListWithSearchTextOpensNoBox) {
  Begin(kConnected);
  irc::SubmitInput("/LIST #hal");
  // No idle pass means that the command never waited for a key, so no box was opened.
  EXPECT_EQ(fake_.idlePasses, 0);
  EXPECT_EQ(sent_, "LIST #hal\r\n");
}

// ---- /CLEAR -----------------------------------------------------------------------------

TEST_F(CommandsTest, ClearEmptiesEveryScrollbackRow) {
  Begin(kConnected);
  // Coloured lines give the cells attributes as well as characters, and both have to be gone
  // afterwards.
  for (int n = 0; n < 300; ++n) screen::AppendLine("^C4line "_cc + std::to_string(n));
  // Moves the view away from the newest row, so the clearing is also tried on a window that has
  // been scrolled back.
  screen::Window.ViewTop = 100;
  irc::SubmitInput("/CLEAR");

  for (int n = 1; n <= screen::kScrollbackRows; ++n) {
    for (const platform::Cell& cell : screen::Window.Scrollback(n)) {
      // An emptied cell is zero in character and attribute, not a blank in some colour.
      ASSERT_EQ(cell, (platform::Cell{0, 0})) << "scrollback row " << n;
    }
  }
  for (int r = screen::kFirstWindowRow; r < screen::kFirstWindowRow + screen::kWindowRows; ++r) {
    EXPECT_EQ(fake::RowText(r, 1, screen::kShownCells), std::string(screen::kShownCells, ' ')) << "row " << r;
  }
  EXPECT_EQ(sent_, "");
}

// ---- /DISCONNECT and its aliases --------------------------------------------------------

bool IsCannedQuit(const std::string& sent) {
  // Any of the canned reasons will do, since the test does not decide which one is used. The whole
  // line is compared, so a reason that was cut or extended does not count.
  for (std::size_t row = 0; row < irc::kQuitMessageCount; ++row) {
    if (sent == "QUIT :" + irc::QuitMessage(row) + "\r\n") return true;
  }
  return false;
}

// The typed reason goes out as it is; without one, a canned reason.
TEST_F(CommandsTest, DisconnectQuitsWithTheTypedReasonElseACannedOne) {
  struct Case {
    std::string line;
    std::string quit;  // empty: a canned reason
  };
  // The reason keeps its double and trailing blanks, but a single blank after the command counts
  // as no reason at all. The short forms must behave like the full word.
  const Case cases[] = {
      {"/DISCONNECT I am off now", "QUIT :I am off now\r\n"},
      {"/Discon bye  for now ", "QUIT :bye  for now \r\n"},
      {"/dis", ""},
      {"/DISCONNECT ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Begin(kWithFocus);
    // The table runs in one fixture, so what the case before it sent and showed has to be cleared
    // by hand.
    sent_.clear();
    shown_.clear();
    irc::SubmitInput(c.line);

    if (c.quit.empty()) {
      EXPECT_TRUE(IsCannedQuit(sent_)) << sent_;
    } else {
      EXPECT_EQ(sent_, c.quit);
    }
    // The line names the server although the address is empty afterwards, so it has to be put
    // together before the connection's state is cleared.
    EXPECT_EQ(shown_, (std::vector<std::string>{"- ^C2You are now disconnected from^C0 127.0.0.1"_cc}));
    EXPECT_EQ(irc::Connection.ServerAddress, "");
    EXPECT_EQ(irc::Connection.QueryFocus, "");
    EXPECT_EQ(screen::Bars.StatusText, "Halvane is ready for use");
    ExpectWindowRepainted();
  }
}

// ---- /QUIT --------------------------------------------------------------------------------

// Answers the shutdown's save question with No, noting whether it was asked and what the
// server had received by then.
struct ShutdownBox {
  bool asked = false;
  // A copy taken when the question first appears, so that it can be told whether the goodbye went
  // out before the question or after it.
  std::string sentBeforeBox;
};

void AnswerShutdownNo(fake::FakePlatform& platform, ShutdownBox& box, const std::string& sent) {
  // Takes the copy only the first time: the box stays on the screen over several idle passes, and
  // a later copy could hide a goodbye sent too late.
  if (!box.asked && fake::RowText(12).find("Would you like to save the current configuration?") != std::string::npos) {
    box.asked = true;
    box.sentBeforeBox = sent;
  }
  // Waits until the typed command has been read from the queue, so that the answer comes after it.
  if (platform.keys.empty()) platform.Press('n');
}

TEST_F(CommandsTest, QuitWhileConnectedSaysGoodbyeThenEnds) {
  Begin(kWithFocus);
  ShutdownBox box;
  fake_.onIdle = [&](fake::FakePlatform& platform) { AnswerShutdownNo(platform, box, sent_); };
  // The line is entered on the main screen: the command asks the loop to end the program.
  fake_.Type("/QUIT\r");
  // The end of the program reaches the test as an exception. A main loop that returns in the
  // ordinary way is a failure, hence the FAIL after the call.
  try {
    shell::MainLoop();
    FAIL() << "/QUIT came back";
  } catch (const fake::ProgramEnded& ended) {
    EXPECT_EQ(ended.status, 0);
  }
  EXPECT_TRUE(box.asked);
  EXPECT_TRUE(IsCannedQuit(box.sentBeforeBox)) << box.sentBeforeBox;
  // Nothing more is sent once the question is up, so the goodbye is not repeated during the
  // shutdown.
  EXPECT_EQ(sent_, box.sentBeforeBox);
}

TEST_F(CommandsTest, QuitWhileNotConnectedSendsNothing) {
  Begin(kNotConnected);
  ShutdownBox box;
  fake_.onIdle = [&](fake::FakePlatform& platform) { AnswerShutdownNo(platform, box, sent_); };
  fake_.Type("/quit now\r");
  EXPECT_THROW(shell::MainLoop(), fake::ProgramEnded);
  EXPECT_TRUE(box.asked);
  EXPECT_EQ(sent_, "");
  // Quitting without a server is no mistake, so the command must not even try to send and must not
  // give the notice that such a try brings.
  EXPECT_EQ(std::count(shown_.begin(), shown_.end(), "- You are not connected to a server."), 0);
}

// /QUIT in any letter case, with words after it or not, hands the loop its request to end
// the program; every other line asks nothing of it.
TEST_F(CommandsTest, OnlyQuitAsksTheLoopToEnd) {
  Begin(kNotConnected);
  for (const char* line : {"/QUIT", "/quit now", "/Quit"}) {
    // Checked through both entries: typed lines come in through SubmitInput, which has to pass the
    // request on, and the server list calls InterpretCommand directly.
    EXPECT_EQ(irc::SubmitInput(line), irc::InputRequest::Quit) << line;
    EXPECT_EQ(irc::InterpretCommand(line), irc::InputRequest::Quit) << line;
  }
  // Near misses: a longer word that begins with /QUIT, the word as an argument, the word without
  // its slash, and other commands.
  for (const char* line : {"/QUITE", "/DISCONNECT", "/HELP QUIT", "quit", "/QUERY"}) {
    EXPECT_EQ(irc::SubmitInput(line), irc::InputRequest::None) << line;
  }
}

// ---- /ACCEPT and /STOP hand over to the transfer when there is something to act on --------

TEST_F(CommandsTest, DccCommandsRefuseOnlyWithoutOfferOrTransfer) {
  const std::string noOffer = "- ^C3There is no current waiting ^C0DCC SEND^C3 offer."_cc;
  const std::string noTransfer = "- ^C3There is no active DCC session to stop."_cc;
  struct Case {
    std::string line;
    bool waiting;
    // Any handle other than kNoConnection stands for a running transfer; the 9 is never opened in
    // the fake driver.
    net::ConnectionHandle handle;
    bool refused;
    // The text to count, given even where no refusal is expected, because then it must occur zero
    // times.
    std::string refusal;
  };
  const Case cases[] = {
      {"/ACCEPT", false, net::kNoConnection, true, noOffer},
      {"/accept", true, net::kNoConnection, false, noOffer},
      {"/ACCEPT", false, 9, true, noOffer},  // a transfer running is no waiting offer
      {"/STOP", false, net::kNoConnection, true, noTransfer},
      {"/STOP", true, net::kNoConnection, true, noTransfer},  // an offer alone is no transfer
      {"/STOP", false, 9, false, noTransfer},
      {"/stopdcc", false, 9, false, noTransfer},
  };
  opensSucceed_ = false;  // an accepted offer finds no sender: no file is ever created
  for (const Case& c : cases) {
    Begin(kConnected);
    // Takes away whatever the previous case left of an offer or a transfer, before this case sets
    // its own.
    dcc::DccReset();
    dcc::DccOffer.Waiting = c.waiting;
    dcc::DccOffer.Handle = c.handle;
    shown_.clear();
    irc::SubmitInput(c.line);
    // Counts only the refusal, since an accepted offer or a stopped transfer may add lines of its
    // own that do not matter here.
    EXPECT_EQ(std::count(shown_.begin(), shown_.end(), c.refusal), c.refused ? 1 : 0)
        << c.line << " waiting " << c.waiting << " handle " << c.handle;
  }
}

// While the network has a proxy, /ACCEPT asks before a transfer goes around it; N drops the
// offer without a connection, Y accepts it.
TEST_F(CommandsTest, AcceptAsksFirstWhileTheNetworkHasAProxy) {
  const std::string cancelled = "- ^C3DCC cancelled: it would go around the proxy."_cc;
  for (const char key : {'n', 'y'}) {
    SCOPED_TRACE(key);
    Begin(kConnected);
    // Begin does not set the network, so the proxy is put in place here and taken out again at the
    // end of the test.
    irc::Login.network.proxyHost = "127.0.0.1";
    irc::Login.network.proxyPort = 9050;
    // With Y the offer is accepted and a connection is tried; it finds no one, so the test needs
    // no sender and receives no file.
    opensSucceed_ = false;
    dcc::DccReset();
    dcc::DccOffer.Waiting = true;
    dcc::DccOffer.Address = {192, 0, 2, 9};
    dcc::DccOffer.Port = 5000;
    // The box is read as it waits, and then answered.
    bool asked = false;
    fake_.onIdle = [&](fake::FakePlatform& platform) {
      // Looks through the whole screen, so the test does not depend on where the box is placed.
      for (int row = 1; row <= platform::kScreenRows; ++row) {
        if (fake::RowText(row).find("Connect to 192.0.2.9 outside the proxy?") != std::string::npos) asked = true;
      }
      if (platform.keys.empty()) platform.keys.push_back(std::string(1, key));
    };
    shown_.clear();
    irc::SubmitInput("/ACCEPT");
    // The hook refers to asked and key, which belong to this pass of the loop; it must not be
    // called after they are gone.
    fake_.onIdle = nullptr;
    EXPECT_TRUE(asked);
    // Only a refusal settles the offer for certain here. After Y its state depends on how the
    // failed connection is handled, so it is not checked.
    if (key == 'n') {
      EXPECT_FALSE(dcc::DccOffer.Waiting);
    }
    EXPECT_EQ(std::count(shown_.begin(), shown_.end(), cancelled), key == 'n' ? 1 : 0);
  }
  // The login data is global and outlives the fixture. A proxy left in it would make later DCC
  // tests stop and ask.
  irc::Login.network = {};
}

}  // namespace
