/*
 * Exercises the IRC connection layer and the word splitter against a scripted network driver, so
 * no real socket is opened. A test scripts what the driver answers (its state, its waiting reads,
 * its errors), calls into irc::, then compares the bytes sent with driver_.sent and the displayed
 * lines with appended_. irc::Connection and screen:: are globals shared by the calls, so the tests
 * set stale values on purpose and check that they are cleared. Connect() gives an established
 * connection with both lists empty, which is why many tests compare whole lists straight after it.
 * Received bytes reach the screen only through PumpReceive, and a close by the server is noticed
 * only by CheckServerClosed. The SplitWords tests need none of this state.
 */
#include <algorithm>
#include <set>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;

using ConnectionTest = fake::IrcTest;

// Connecting has three effects checked here: the progress lines, the registration commands in a
// fixed order, and the reset of whatever the previous session left behind.
TEST_F(ConnectionTest, ConnectRegistersWithNickAndUser) {
  // Leftovers of an earlier session. Both must be gone after the connect, or old text would be
  // glued to the new server's first line and typed text would go to the old channel.
  irc::Connection.QueryFocus = "#old";
  irc::Connection.LineBuffer = "half a li";
  irc::ConnectServer("127.0.0.1", 6667, false);
  EXPECT_EQ(appended_, (std::vector<std::string>{
                           "- Attempting to connect to^C0 127.0.0.1 6667^C..."_cc,
                           "- Connection established!",
                           "-",
                       }));
  // The order matters as well as the text: the capability request goes out before NICK and USER,
  // each command in a send of its own.
  EXPECT_EQ(driver_.sent, (std::vector<std::string>{
                              "CAP LS 302\r\n",
                              "NICK :Mara\r\n",
                              "USER Mara 0 0 :Mara from the test\r\n",
                          }));
  EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  EXPECT_EQ(irc::Connection.ServerHandle, 1);
  EXPECT_EQ(irc::Connection.QueryFocus, "");
  EXPECT_EQ(irc::Connection.LineBuffer, "");
  EXPECT_EQ(driver_.closed, (std::vector<uint16_t>{0}));  // the handle it started with
}

// An empty nickname does not stop registration. NICK ends right after its colon, and USER keeps
// both blanks around the missing name, so the server gets the commands and can answer them.
TEST_F(ConnectionTest, EmptyNicknameIsSentAfterTheColonAsNothing) {
  settings::Config.Nickname = "";
  irc::ConnectServer("127.0.0.1", 40000, false);
  EXPECT_EQ(driver_.sent,
            (std::vector<std::string>{"CAP LS 302\r\n", "NICK :\r\n", "USER  0 0 :Mara from the test\r\n"}));
}

// Both addresses end in the same two lines, with no reason line between them.
TEST_F(ConnectionTest, RefusedOrUnparsableAddressIsUnableToConnect) {
  for (const char* address : {"127.0.0.1", "127.1"}) {
    SCOPED_TRACE(address);
    appended_.clear();
    // Scripts the state the driver reports once the open returns. Closed makes the attempt fail.
    driver_.stateAfterOpen = net::ConnState::Closed;
    irc::ConnectServer(address, 6667, false);
    EXPECT_EQ(appended_, (std::vector<std::string>{
                             "- Attempting to connect to^C0 "_cc + address + " 6667^C..."_cc,
                             "- Unable to connect.",
                         }));
    // driver_.sent is not cleared between rounds, so this also proves that the earlier address
    // sent nothing. Registration must wait until the connection is established.
    EXPECT_TRUE(driver_.sent.empty());
    EXPECT_EQ(irc::Connection.ServerAddress, "");
  }
  EXPECT_EQ(irc::Connection.ServerHandle, net::kNoConnection);  // what the refused address gave
}

// A name that is not found, or a secure connection that fails, gets the driver's reason on a
// line of its own before the failure line; nothing is sent.
TEST_F(ConnectionTest, TheDriversReasonComesBeforeUnableToConnect) {
  // One failed connect: what is asked for, what the driver reports, and the exact lines that must
  // appear. The secure flag also shows in the first line, as a plus sign before the port.
  struct Case {
    const char* address;
    bool secure;
    platform::tcpdrv::DriverError error;
    const char* reason;
    std::vector<std::string> shown;
  };
  // The error kind picks the wording: a name not found says "Unable to find", a TLS failure says
  // "Secure connection to ... failed", and a refused or timed-out connection says "Unable to
  // connect to". A timeout keeps that wording even when the connection is secure. The last row has
  // an error kind without a reason line, so its text "ignored" must not turn up anywhere.
  const Case cases[] = {
      {"nowhere.invalid", false, platform::tcpdrv::DriverError::kNameNotFound, "Name or service not known",
       {"- Attempting to connect to^C0 nowhere.invalid 6667^C..."_cc,
        "- ^C4ERROR!^C3 Unable to find^C4 nowhere.invalid^C3: Name or service not known"_cc,
        "- Unable to connect."}},
      {"irc.example.net", true, platform::tcpdrv::DriverError::kTlsFailed, "certificate verify failed",
       {"- Attempting to connect to^C0 irc.example.net +6667^C..."_cc,
        "- ^C4ERROR!^C3 Secure connection to^C4 irc.example.net^C3 failed: certificate verify failed"_cc,
        "- Unable to connect."}},
      {"127.0.0.1", true, platform::tcpdrv::DriverError::kTlsFailed, "IP address mismatch",
       {"- Attempting to connect to^C0 127.0.0.1 +6667^C..."_cc,
        "- ^C4ERROR!^C3 Secure connection to^C4 127.0.0.1^C3 failed: IP address mismatch"_cc,
        "- Unable to connect."}},
      {"irc.example.net", false, platform::tcpdrv::DriverError::kConnectFailed, "Connection refused",
       {"- Attempting to connect to^C0 irc.example.net 6667^C..."_cc,
        "- ^C4ERROR!^C3 Unable to connect to^C4 irc.example.net^C3: Connection refused"_cc, "- Unable to connect."}},
      {"irc.example.net", true, platform::tcpdrv::DriverError::kTimedOut, "no answer within 5 seconds",
       {"- Attempting to connect to^C0 irc.example.net +6667^C..."_cc,
        "- ^C4ERROR!^C3 Unable to connect to^C4 irc.example.net^C3: no answer within 5 seconds"_cc,
        "- Unable to connect."}},
      {"irc.example.net", false, platform::tcpdrv::DriverError::kBadHandle, "ignored",
       {"- Attempting to connect to^C0 irc.example.net 6667^C..."_cc, "- Unable to connect."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    appended_.clear();
    driver_.sent.clear();
    // Error and reason only explain the failure; the closed state has to be scripted along with
    // them.
    driver_.stateAfterOpen = net::ConnState::Closed;
    driver_.openByNameError = c.error;
    driver_.openByNameReason = c.reason;
    irc::ConnectServer(c.address, 6667, c.secure);
    EXPECT_EQ(appended_, c.shown);
    EXPECT_TRUE(driver_.sent.empty());
    EXPECT_EQ(irc::Connection.ServerAddress, "");
  }
}

// The name reaches the driver and ServerAddress with its capitals kept, since later messages and
// reconnects show that text. The three sends are the registration commands.
TEST_F(ConnectionTest, ANameThatConnectsRegistersAndKeepsTheNameAsTyped) {
  driver_.stateAfterOpen = net::ConnState::Established;
  irc::ConnectServer("LocalHost", 6697, true);
  EXPECT_EQ(driver_.namesOpened, (std::vector<std::string>{"LocalHost"}));
  EXPECT_EQ(appended_.front(), "- Attempting to connect to^C0 LocalHost +6697^C..."_cc);
  EXPECT_EQ(driver_.sent.size(), 3u);
  EXPECT_EQ(irc::Connection.ServerAddress, "LocalHost");
}

// Connect() holds handle 1, so the second connect must close 1 and end up on 2. No QUIT goes out
// on the old connection; that is left to Disconnect.
TEST_F(ConnectionTest, ReconnectClosesTheOldConnectionWithoutQuit) {
  Connect();
  irc::ConnectServer("127.0.0.2", 6667, false);
  EXPECT_EQ(driver_.closed.back(), 1);
  EXPECT_EQ(irc::Connection.ServerHandle, 2);
  for (const auto& s : driver_.sent) EXPECT_EQ(s.find("QUIT"), std::string::npos) << s;
}

TEST_F(ConnectionTest, SendLineAppendsCrLf) {
  Connect();
  irc::SendLine("JOIN #halvane");
  // An empty line is still sent, as a bare line end, rather than skipped.
  irc::SendLine("");
  EXPECT_EQ(driver_.sent, (std::vector<std::string>{"JOIN #halvane\r\n", "\r\n"}));
  EXPECT_TRUE(appended_.empty());
}

// A refused send also updates the state: the program learns here that the server has gone, so the
// address and the query focus are dropped together with the text.
TEST_F(ConnectionTest, SendLineWithoutConnectionShowsTheRefusalAndForgetsTheServer) {
  Connect();
  irc::Connection.QueryFocus = "#halvane";
  driver_.state = net::ConnState::CloseWait;  // the server has gone
  irc::SendLine("PRIVMSG #halvane :hello");
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_EQ(appended_, (std::vector<std::string>{"- You are not connected to a server."}));
  EXPECT_EQ(irc::Connection.ServerAddress, "");
  EXPECT_EQ(irc::Connection.QueryFocus, "");
}

// Each line goes out whole up to the protocol's 512 bytes with its CR LF, as UTF-8, in sends
// of at most the driver's 300 bytes.
TEST_F(ConnectionTest, SendLineKeepsItsLineEndWhateverTheText) {
  Connect();
  // The input line, the bytes expected on the wire with all sends joined, and the number of sends
  // they must take.
  struct Case {
    const char* name;
    std::string line;
    std::string sent;
    std::size_t sends;
  };
  // The pattern is 7 characters in 9 bytes. 36 repeats give 252 characters in 324 bytes, and
  // "café" adds 4 characters in 5 bytes: 256 characters in 329 bytes, that is 256 + 73.
  std::string accentedUtf8;  // 256 characters of "café ½ ", ending "café"
  while (accentedUtf8.size() < 256 + 73) accentedUtf8 += "caf\xc3\xa9 \xc2\xbd ";
  // The loop stops at 37 repeats, 333 bytes. Cutting to 329 falls right after the two-byte "é", so
  // the text holds no broken character.
  accentedUtf8.resize(256 + 73);
  std::string eUtf8x246;
  for (int i = 0; i < 246; ++i) eUtf8x246 += "\xc3\xa9";
  // Starts as the part that must survive and gets ten more characters, which must all be cut.
  std::string eUtf8x256 = eUtf8x246;
  for (int i = 246; i < 256; ++i) eUtf8x256 += "\xc3\xa9";
  // The line end counts toward both limits. 298 + 2 bytes fill one send of 300, while 299 + 2 need
  // a second; 510 + 2 reach the 512 bytes of a line and go out as 300 and 212. Text after the
  // first CR or LF is dropped, so one call can never put two commands on the wire. The literals
  // with control bytes are split because a hex escape would otherwise swallow a following "A" or
  // "4".
  const Case cases[] = {
      {"short", "JOIN #halvane", "JOIN #halvane\r\n", 1},
      {"exactly one send", std::string(298, 'a'), std::string(298, 'a') + "\r\n", 1},
      {"one byte more takes two sends", std::string(299, 'a'), std::string(299, 'a') + "\r\n", 2},
      {"exactly the protocol's limit", std::string(510, 'x'), std::string(510, 'x') + "\r\n", 2},
      {"longer lines are cut at the limit", std::string(900, 'x'), std::string(510, 'x') + "\r\n", 2},
      {"an accented input line goes out whole", "PRIVMSG #halvane :" + accentedUtf8,
       "PRIVMSG #halvane :" + accentedUtf8 + "\r\n", 2},
      // 18 bytes of command, then two bytes per character: 246 characters fit, not half of one more.
      {"the cut falls between characters", "PRIVMSG #halvane :" + eUtf8x256,
       "PRIVMSG #halvane :" + eUtf8x246 + "\r\n", 2},
      {"three-byte characters", "\xe2\x96\x91\xe2\x95\x94\xce\xa3", "\xe2\x96\x91\xe2\x95\x94\xce\xa3\r\n", 1},
      {"control bytes pass as they are", "PRIVMSG #c :\x01" "ACTION \x02hi\x03" "4\x1b\x7f\x01",
       "PRIVMSG #c :\x01" "ACTION \x02hi\x03" "4\x1b\x7f\x01\r\n", 1},
      {"LF ends the text", "PING :abc\nQUIT :injected", "PING :abc\r\n", 1},
      {"CR ends the text", "PING :abc\rQUIT", "PING :abc\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.sent.clear();
    irc::SendLine(c.line);
    // Joins the sends before comparing, so that where a line is divided does not matter here; the
    // next two checks cover the division.
    EXPECT_EQ(driver_.SentBytes(), c.sent);
    EXPECT_EQ(driver_.sent.size(), c.sends);
    for (const auto& piece : driver_.sent) EXPECT_LE(piece.size(), net::kTcpOutBufferSize);
  }
}

TEST_F(ConnectionTest, QuitMessagesTable) {
  EXPECT_EQ(irc::QuitMessage(0), "Halvane v1.1 final - All the great taste, with half the carbs!");
  EXPECT_EQ(irc::QuitMessage(1), "I'm too lazy to give a quit message.");
  EXPECT_EQ(irc::QuitMessage(4), "Connection reset by head injury.");
  EXPECT_EQ(irc::QuitMessage(5), "Halvane: It's better than getting hit with a sledgehammer!");
  // Only the form of these two rows is pinned. They must hold no line end, because SendLine stops
  // at the first one and the message would be cut short.
  for (std::size_t row : {2u, 3u}) {
    EXPECT_FALSE(irc::QuitMessage(row).empty());
    EXPECT_EQ(irc::QuitMessage(row).find_first_of("\r\n"), std::string::npos);
  }
}

// An empty reason asks for a canned message. The test walks through all 60 seconds of the clock
// and checks both that each choice comes from the table and that the choice depends on the second.
TEST_F(ConnectionTest, DisconnectSendsACannedQuitChosenByTheTimeOfDay) {
  std::set<std::string> canned;
  // Collects the whole table first, so that a reason can be checked without knowing which row the
  // clock picks.
  for (std::size_t row = 0; row < irc::kQuitMessageCount; ++row) canned.insert(irc::QuitMessage(row));
  std::set<std::string> seen;
  for (int second = 0; second < 60; ++second) {
    Connect();
    irc::Connection.QueryFocus = "#halvane";
    // Disconnect must replace this text with the idle message. A close by the server, tested
    // further down, leaves the status bar as it is.
    screen::Bars.StatusText = "#halvane";
    fake_.clock.second = second;
    irc::Disconnect("");
    ASSERT_EQ(driver_.sent.size(), 1u);
    const std::string quit = driver_.sent[0];
    ASSERT_TRUE(quit.starts_with("QUIT :") && quit.ends_with("\r\n")) << quit;
    // Takes off the 6 characters of "QUIT :" and the 2 of the line end. "QUIT :bye now" with its
    // line end has 15 characters, so 15 - 8 = 7 are kept from position 6: "bye now".
    std::string reason = quit.substr(6, quit.size() - 8);
    EXPECT_TRUE(canned.count(reason)) << reason;
    seen.insert(reason);
    // Compares with the handle still held after the call, so Disconnect closes the connection but
    // leaves its number in ServerHandle.
    EXPECT_EQ(driver_.closed.back(), irc::Connection.ServerHandle);
    EXPECT_EQ(appended_, (std::vector<std::string>{"- ^C2You are now disconnected from^C0 127.0.0.1"_cc}));
    EXPECT_EQ(irc::Connection.ServerAddress, "");
    EXPECT_EQ(irc::Connection.QueryFocus, "");
    EXPECT_EQ(screen::Bars.StatusText, "Halvane is ready for use");

    // Seeded anew on every call: the same second gives the same reason.
    Connect();
    irc::Disconnect("");
    EXPECT_EQ(driver_.sent[0], quit);
  }
  // Without this, a choice that ignored the clock and returned one fixed row would pass all the
  // checks above.
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(ConnectionTest, DisconnectWithAReasonAndWhileNotConnected) {
  Connect();
  irc::Disconnect("bye now");
  EXPECT_EQ(driver_.sent, (std::vector<std::string>{"QUIT :bye now\r\n"}));

  appended_.clear();
  driver_.sent.clear();
  irc::Connection.ServerAddress = "127.0.0.1";  // shown as connected, but the link is gone
  irc::Disconnect("");
  EXPECT_TRUE(driver_.sent.empty());
  // The second line ends without an address. The refused QUIT has already cleared ServerAddress,
  // as any refused send does, before the disconnect notice is put together.
  EXPECT_EQ(appended_, (std::vector<std::string>{"- You are not connected to a server.",
                                                 "- ^C2You are now disconnected from^C0 "_cc}));
}

// A line of one word without a sender is a command alone: the generic display shows the word
// and the colour code after it.
const std::string kAlone = " ^C0"_cc;

// Each case: the reads the server's bytes arrive in, and the lines handed on. The lines have
// no blanks, so the generic display shows each one as it was handed on, as a command alone
// (":srv", a sender alone, shows as "srv").
TEST_F(ConnectionTest, FramingCutsLinesAtCrLfOrCrLf) {
  // The field left is what must still be in LineBuffer after the last read: the start of a line
  // whose end has not arrived.
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
    std::string left;
  };
  // CR ends a line at once, and an LF directly after it belongs to that same end, even when it
  // comes in the next read. Any other LF is an end of its own. So "text", CR, CR, LF is "text" and
  // one empty line, and "x", LF, CR, "y" has an empty line in the middle. An empty line is shown
  // empty, without the colour code. The strings holding a NUL are given their length, 9 bytes with
  // the line end and 7 without, since a plain literal would stop at the NUL.
  const Case cases[] = {
      {"one line", {"hello\r\n"}, {"hello" + kAlone}, ""},
      {"split over two reads", {"hel", "lo\r\n"}, {"hello" + kAlone}, ""},
      {"CR ends a read, LF begins the next", {"one\r", "\ntwo\r\n"}, {"one" + kAlone, "two" + kAlone}, ""},
      {"CR ends a read, next read has no LF", {"one\r", "two\r\n"}, {"one" + kAlone, "two" + kAlone}, ""},
      {"CR CR LF gives an empty line", {"text\r\r\n"}, {"text" + kAlone, ""}, ""},
      {"lone LF ends a line", {"a\nb\r\n"}, {"a" + kAlone, "b" + kAlone}, ""},
      {"LF not right after CR ends an empty line", {"a\r\n\nb\r\n"}, {"a" + kAlone, "", "b" + kAlone}, ""},
      {"LF lines only", {"a\nb\nc"}, {"a" + kAlone, "b" + kAlone}, "c"},
      {"LF ends a read, CR begins the next", {"one\n", "\rtwo\n"}, {"one" + kAlone, "", "two" + kAlone}, ""},
      {"LF then CR is two ends", {"x\n\ry\r\n"}, {"x" + kAlone, "", "y" + kAlone}, ""},
      {"bare CR ends lines", {"a\rb\rc"}, {"a" + kAlone, "b" + kAlone}, "c"},
      {"no CR yet", {"partial"}, {}, "partial"},
      {"many lines in one read", {"a\r\nb\r\nc\r\n"}, {"a" + kAlone, "b" + kAlone, "c" + kAlone}, ""},
      {"empty reads between", {"a", "", "b\r\n"}, {"ab" + kAlone}, ""},
      {"NUL and ESC pass through", {std::string("x\0y\x1b[2J\r\n", 9)}, {std::string("x\0y\x1b[2J", 7) + kAlone}, ""},
      {"leading colon removed", {":srv\r\n"}, {"srv"}, ""},
      {"UTF-8 read once the line is complete", {"caf\xc3", "\xa9\xe2\x96", "\x91\r\n"}, {"caf\xc3\xa9\xe2\x96\x91" + kAlone}, ""},
      {"a sequence cut by the line end stays raw", {"x\xe2\x96\r\xa9\r\n"}, {"x\xe2\x96" + kAlone, "\xa9" + kAlone}, ""},
      {"a sequence cut by an LF stays raw", {"x\xe2\x96\n\xa9\n"}, {"x\xe2\x96" + kAlone, "\xa9" + kAlone}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connecting anew for each case empties LineBuffer, so the "partial" left by one case cannot
    // run into the next.
    Connect();
    driver_.reads.assign(c.reads.begin(), c.reads.end());
    // One call for each scripted read, empty ones included, because a call takes at most one.
    for (std::size_t i = 0; i < c.reads.size(); ++i) irc::PumpReceive(false);
    EXPECT_EQ(appended_, c.lines);
    EXPECT_EQ(irc::Connection.LineBuffer, c.left);
  }
}

// Both reads are waiting from the start, yet the first call shows only "a". This keeps the work of
// one call bounded however much the server sends.
TEST_F(ConnectionTest, AtMostOneReceivePerCall) {
  Connect();
  driver_.reads = {"a\r\n", "b\r\n"};
  irc::PumpReceive(false);
  EXPECT_EQ(appended_, (std::vector<std::string>{"a" + kAlone}));
  irc::PumpReceive(false);
  EXPECT_EQ(appended_, (std::vector<std::string>{"a" + kAlone, "b" + kAlone}));
}

// The repaint depends on bytes having arrived, not on a line having been completed: "abc" alone
// repaints, an empty read does not.
TEST_F(ConnectionTest, PumpRepaintsOnceWhenAnyByteWasWaitingAndOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    bool redraw;
    std::string read;
    bool repainted;
  };
  const Case cases[] = {
      {"complete line, redraw", true, "a\r\n", true},
      {"partial line, redraw", true, "abc", true},
      {"nothing, redraw", true, "", false},
      {"complete line, no redraw", false, "a\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    driver_.reads = {c.read};
    // Set by hand so that a repaint can be seen: painting clears the flag, and a flag still set
    // means that nothing was painted.
    screen::Window.WindowDirty = true;
    irc::PumpReceive(c.redraw);
    EXPECT_EQ(!screen::Window.WindowDirty, c.repainted);
  }
}

TEST_F(ConnectionTest, PumpDoesNothingWithoutAnEstablishedConnection) {
  Connect();
  driver_.state = net::ConnState::CloseWait;
  driver_.reads = {"a\r\n"};
  // Forgets the driver calls made by Connect(), so that the count below covers the pump alone.
  fake_.interrupts.clear();
  irc::PumpReceive(true);
  EXPECT_TRUE(appended_.empty());
  ASSERT_EQ(fake_.interrupts.size(), 1u);
  EXPECT_EQ(fake_.interrupts[0].in.ax, 0x1400);  // asked for the state, read nothing
}

// A server that never ends its line must not make the buffer grow without limit. 2 MiB arrive in
// 2048 reads of 1 KiB, and the buffer is measured after every one.
TEST_F(ConnectionTest, AnOverlongLineIsCutAndItsRestDropped) {
  Connect();
  const std::size_t total = 2 * 1024 * 1024;
  std::size_t fed = 0;
  std::size_t largestBuffer = 0;
  while (fed < total) {
    driver_.reads = {std::string(1024, 'z')};
    fed += 1024;
    irc::PumpReceive(false);
    largestBuffer = std::max(largestBuffer, irc::Connection.LineBuffer.size());
  }
  // The first three bytes still belong to the over-long line and are dropped with it. The line
  // after its end must come through whole.
  driver_.reads = {"zzz\r\nnext\r\n"};
  irc::PumpReceive(false);
  EXPECT_LE(largestBuffer, irc::kLineBufferCap);
  ASSERT_EQ(appended_.size(), 2u);
  // The colour code that follows a lone word is missing here because it would stand after the 256
  // characters that are kept.
  EXPECT_EQ(appended_[0], std::string(screen::kLineChars, 'z'));  // AppendLine keeps 256
  EXPECT_EQ(appended_[1], "next" + kAlone);
  EXPECT_EQ(irc::Connection.LineBuffer, "");
}

// The dropped rest of an over-long line ends at any of the three line ends, also when its CR
// is the last byte of a read and the LF comes in the next.
TEST_F(ConnectionTest, TheDroppedRestOfAnOverlongLineEndsAtAnyLineEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"CR LF", {"zz\r\nnext\r\n"}},
      {"LF", {"zz\nnext\n"}},
      {"CR", {"zz\rnext\r"}},
      {"CR, then LF in the next read", {"zz\r", "\nnext\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    // The "<=" takes the total past the cap whatever its value: with a cap of 4096, for example,
    // it would queue five reads, 5120 bytes. Dropping has therefore begun before the tail arrives.
    for (std::size_t fed = 0; fed <= irc::kLineBufferCap; fed += 1024) driver_.reads.push_back(std::string(1024, 'z'));
    driver_.reads.insert(driver_.reads.end(), c.tail.begin(), c.tail.end());
    while (!driver_.reads.empty()) irc::PumpReceive(false);
    // Two lines exactly: the cut one and "next". In the last case, an LF taken as a new end would
    // add an empty line between them.
    ASSERT_EQ(appended_.size(), 2u);
    EXPECT_EQ(appended_[1], "next" + kAlone);
    EXPECT_EQ(irc::Connection.LineBuffer, "");
  }
}

TEST_F(ConnectionTest, TheLineThatFillsTheBufferIsHandedOnAtItsCap) {
  Connect();
  std::vector<std::string> handled;
  // A line of exactly the cap with its CR in a later read is one line, not two.
  std::string big(irc::kLineBufferCap, 'q');
  // Splits the line into reads of 1 KiB; substr shortens the last piece if the cap is not a
  // multiple of 1024.
  for (std::size_t i = 0; i < big.size(); i += 1024) driver_.reads.push_back(big.substr(i, 1024));
  driver_.reads.push_back("\r\nafter\r\n");
  while (!driver_.reads.empty()) irc::PumpReceive(false);
  // A third line would mean that the late CR had been taken as the end of another, empty line
  // after the full buffer was handed on.
  EXPECT_EQ(appended_.size(), 2u);
  EXPECT_EQ(appended_.back(), "after" + kAlone);
}

// The caller has to pump before it checks for the close. While the driver still reports the
// connection as established, the check changes nothing, so the last words of the server are shown
// first.
TEST_F(ConnectionTest, ServerCloseIsNoticedOnceWithTheLinesBeforeItShownFirst) {
  Connect();
  irc::Connection.QueryFocus = "#halvane";
  screen::Bars.StatusText = "#halvane";
  driver_.reads = {"ERROR :Closing link\r\n"};
  irc::PumpReceive(true);
  irc::CheckServerClosed();  // still established while the line was waiting
  EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
  // CloseWait, where the server has closed its side, and Closed must be treated alike.
  for (net::ConnState closedState : {net::ConnState::CloseWait, net::ConnState::Closed}) {
    SCOPED_TRACE(int(closedState));
    // The check clears the address, so it is put back to make the connection count as open again
    // for the second state.
    irc::Connection.ServerAddress = "127.0.0.1";
    irc::Connection.QueryFocus = "#halvane";
    appended_.clear();
    driver_.state = closedState;
    irc::CheckServerClosed();
    // The second call must add nothing. It finds no server address any more, so repeated polling
    // gives a single notice.
    irc::CheckServerClosed();
    // The server had sent a line: a reconnect is announced after the notice.
    ASSERT_EQ(appended_.size(), 2u);
    EXPECT_EQ(appended_[0], "- Server connection not established.");
    EXPECT_TRUE(appended_[1].starts_with("- Reconnecting to 127.0.0.1 6667 in ")) << appended_[1];
    EXPECT_EQ(irc::Connection.ServerAddress, "");
    EXPECT_EQ(irc::Connection.QueryFocus, "");
    EXPECT_EQ(screen::Bars.StatusText, "#halvane");
  }
}

// The hint to try TLS follows the not-established line only for a plain connection on which
// the server closed before it had sent one whole line.
TEST_F(ConnectionTest, AServerThatClosesBeforeItsFirstLineGetsTheTlsHint) {
  const std::string notEstablished = "- Server connection not established.";
  struct Case {
    const char* name;
    bool secure;
    std::vector<std::string> reads;
    bool hint;
  };
  // Only a completed line counts as an answer. Half a line still earns the hint, while an empty
  // line already rules it out. A secure connection never gets it, since TLS is already in use.
  const Case cases[] = {
      {"nothing sent", false, {}, true},
      {"half a line sent", false, {":irc.test NOTICE * :hal"}, true},
      {"a whole line sent", false, {":irc.test NOTICE * :hello\r\n"}, false},
      {"an empty line sent", false, {"\r\n"}, false},
      {"secure, nothing sent", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly rather than through Connect(), because the secure flag changes from case to
    // case and the port must show up in the hint.
    irc::ConnectServer("127.0.0.1", 6697, c.secure);
    driver_.reads.assign(c.reads.begin(), c.reads.end());
    while (!driver_.reads.empty()) irc::PumpReceive(false);
    appended_.clear();
    driver_.state = net::ConnState::CloseWait;
    irc::CheckServerClosed();
    std::vector<std::string> expected = {notEstablished};
    if (c.hint) {
      expected.push_back("- The server closed the connection at once; if it expects TLS, try^C0 /SERVER 127.0.0.1 +6697^C."_cc);
    }
    // A server that had sent a line is reconnected to, which is announced last.
    if (irc::ReconnectWaiting()) {
      // Only the start is compared, as the delay is not pinned by this test. The line is then
      // taken off so that the rest can be compared exactly.
      EXPECT_TRUE(appended_.back().starts_with("- Reconnecting to 127.0.0.1 6697 in ")) << appended_.back();
      appended_.pop_back();
    }
    EXPECT_EQ(appended_, expected);
    driver_.state = net::ConnState::Established;
  }
}

// The hint is for a server that closes at once: within 5 seconds of the connection's opening.
// A connection given up by the silence check never gets it, whatever it had sent.
TEST_F(ConnectionTest, TheTlsHintFollowsOnlyACloseWithinFiveSecondsOfTheOpening) {
  const std::string notEstablished = "- Server connection not established.";
  const std::string hint = "- The server closed the connection at once; if it expects TLS, try^C0 /SERVER 127.0.0.1 +6667^C."_cc;
  struct Case {
    const char* name;
    int64_t closedAfterMs;
    bool hint;
  };
  // The limit is inclusive: 5000 ms after the opening still gets the hint, 5001 ms does not.
  const Case cases[] = {
      {"at once", 0, true},
      {"after 5 seconds", 5000, true},
      {"after 5 seconds and a moment", 5001, false},
      {"after a minute", 60000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be set before Connect(), which fixes the moment of opening. The close then comes at
    // 1000000 + closedAfterMs.
    fake_.monotonicMs = 1000000;
    Connect();
    fake_.monotonicMs += c.closedAfterMs;
    driver_.state = net::ConnState::Closed;
    irc::CheckServerClosed();
    std::vector<std::string> expected = {notEstablished};
    if (c.hint) expected.push_back(hint);
    EXPECT_EQ(appended_, expected);
  }
  // Silent from the start: pinged, then given up, without the hint.
  fake_.monotonicMs = 0;
  Connect();
  // The timers must run at both moments. The first run sends the ping, and only a ping that stays
  // unanswered lets the second one give the connection up.
  for (int64_t at : {irc::kSilenceBeforePingMs, irc::kSilenceBeforePingMs + irc::kSilenceAfterPingMs}) {
    fake_.monotonicMs = at;
    platform::RunDueTimers(platform::LoopKind::Main);
  }
  // No reconnect is announced either, as the server never sent a line.
  EXPECT_EQ(appended_, (std::vector<std::string>{"- No answer from the server for 180 seconds.", notEstablished}));
}

TEST_F(ConnectionTest, CheckServerClosedLeavesOtherStatesAlone) {
  Connect();
  // In the two FinWait states this side has begun the close, so they must not be reported as the
  // server leaving.
  for (net::ConnState state : {net::ConnState::Established, net::ConnState::FinWait1, net::ConnState::FinWait2}) {
    driver_.state = state;
    irc::CheckServerClosed();
  }
  EXPECT_TRUE(appended_.empty());
  EXPECT_EQ(irc::Connection.ServerAddress, "127.0.0.1");
}

TEST_F(ConnectionTest, ResetMidLineLeavesNothingHangingAndNextConnectStartsClean) {
  Connect();
  driver_.reads = {"half a li"};
  irc::PumpReceive(true);
  driver_.state = net::ConnState::Closed;  // reset by the peer
  // With the connection closed, this call reads nothing and must not show the half line as if it
  // were complete.
  irc::PumpReceive(true);
  irc::CheckServerClosed();
  EXPECT_EQ(appended_, (std::vector<std::string>{
                           "- Server connection not established.",
                           "- The server closed the connection at once; if it expects TLS, try^C0 /SERVER 127.0.0.1 +6667^C."_cc,
                       }));
  irc::ConnectServer("127.0.0.1", 6667, false);
  // If the old half line had survived the new connect, this would show as "half a line" instead of
  // "ne".
  driver_.reads = {"ne\r\n"};
  appended_.clear();
  irc::PumpReceive(false);
  EXPECT_EQ(appended_, (std::vector<std::string>{"ne" + kAlone}));
}

// Two blanks in a row enclose an empty word, and a leading blank comes after one. Only an empty
// word at the very end is left out: "a " is one word, "a" with two blanks is two, and a single
// blank is one empty word. Tab and LF are ordinary characters.
TEST(SplitWords, BlanksAreTheOnlySeparators) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a b c", {"a", "b", "c"}},
      {"a  b", {"a", "", "b"}},
      {" a", {"", "a"}},
      {"a ", {"a"}},
      {"a  ", {"a", ""}},
      {" ", {""}},
      {"a\tb\nc", {"a\tb\nc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const irc::WordList words(c.text);
    ASSERT_EQ(words.Count(), static_cast<int>(c.words.size()));
    // Words are numbered from 1, the expected vector from 0.
    for (int n = 1; n <= words.Count(); ++n) EXPECT_EQ(words[n], c.words[n - 1]);
    // Reading past the last word is allowed and gives an empty string, so callers need not check
    // the count first.
    EXPECT_EQ(words[words.Count() + 1], "");
  }
}

// The last slot holds just its own word. The text from w129 on is lost, not appended to w128.
TEST(SplitWords, WordsPastTheLastSlotAreDropped) {
  std::string text;
  for (int n = 1; n <= 300; ++n) text += "w" + std::to_string(n) + " ";
  const irc::WordList words(text);
  EXPECT_EQ(words.Count(), irc::kWordSlots);
  EXPECT_EQ(words[1], "w1");
  EXPECT_EQ(words[128], "w128");
}

// Texts built from known words, of many lengths (blanks on every byte position, several
// hundred bytes), read back in any order.
TEST(SplitWords, LongTextsGiveEveryWordWhicheverIsReadFirst) {
  for (std::size_t length : {0u, 1u, 3u, 7u, 8u, 9u, 20u}) {
    for (int count : {1, 2, 31, 33, 127, 128, 129, 300}) {
      SCOPED_TRACE(std::to_string(count) + " words of " + std::to_string(length) + " bytes");
      std::vector<std::string> words;
      std::string text;
      for (int n = 0; n < count; ++n) {
        // Neighbouring words get different letters, so a word returned from the slot next to the
        // right one is noticed.
        words.push_back(std::string(length, static_cast<char>('a' + n % 26)));
        text += (n > 0 ? " " : "") + words.back();
      }
      // An empty last word is no word: the text then ends with its blank.
      const int expected = std::min(length == 0 && count > 1 ? count - 1 : count, irc::kWordSlots);
      const irc::WordList split(text);
      // A single empty word makes an empty text, which has no words at all. The formula above
      // would give 1 for it.
      ASSERT_EQ(split.Count(), length == 0 && count == 1 ? 0 : expected);
      // Every other word is looked at where it stands first, then copied.
      for (int n = split.Count(); n >= 1; --n) {
        // Even words are viewed before they are copied, odd ones copied first. Neither order may
        // change what the other call returns.
        if (n % 2 == 0) {
          EXPECT_EQ(split.View(n), words[n - 1]) << n;
        }
        EXPECT_EQ(split[n], words[n - 1]) << n;
        EXPECT_EQ(split.View(n), words[n - 1]) << n;
      }
      EXPECT_EQ(split[split.Count() + 1], "");
      EXPECT_EQ(split.View(split.Count() + 1), "");
    }
  }
}

// Clear has to empty every slot, not just reset the count. Otherwise word 2 would still read "b"
// after the shorter text, and code asking for a missing parameter would get one from an earlier
// line.
TEST(SplitWords, ClearWordsEmptiesSlotsASplitDidNotFill) {
  irc::WordList words;
  words.Split("a b c d e");
  words.Clear();
  words.Split("x");
  EXPECT_EQ(words[1], "x");
  EXPECT_EQ(words[2], "");
  EXPECT_EQ(words[5], "");
}

}  // namespace
