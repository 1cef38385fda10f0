// The user's own lines as the server hands them back: with echo-message the echo of a line
// the client showed already is not shown again, matched by its label with labeled-response
// and otherwise by its target and its text without formatting; a line of the user's that
// another client sent is shown as an own line.
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

class OwnLinesTest : public fake::IrcTest {
 protected:
  // Registered with the capabilities `caps` acknowledged, the query focus on #chan.
  void RegisterWith(const std::string& caps) {
    Connect();
    Feed("CAP * LS :" + caps);
    Feed("CAP * ACK :" + caps);
    Feed(":irc.test 001 Mara :Welcome");
    irc::Connection.QueryFocus = "#chan";
    driver_.sent.clear();
    appended_.clear();
  }
  static void Feed(const std::string& line) { irc::HandleReceivedLine(line); }
  Lines Sent() {
    Lines lines;
    for (const std::string& s : driver_.sent) lines.push_back(s.substr(0, s.size() - 2));
    driver_.sent.clear();
    return lines;
  }
};

const std::string kOwnLine = "^C0<^C4#chan^C0:^C11Mara^C0>^C "_cc;

TEST_F(OwnLinesTest, WithLabelsTheEchoIsMatchedByItsLabel) {
  RegisterWith("echo-message batch labeled-response");
  irc::SubmitInput("hello");
  irc::SubmitInput("hello");
  EXPECT_EQ(Sent(), (Lines{"@label=h1 PRIVMSG #chan :hello", "@label=h2 PRIVMSG #chan :hello"}));
  EXPECT_EQ(appended_, (Lines{kOwnLine + "hello", kOwnLine + "hello"}));
  appended_.clear();
  // The second comes back first, its text changed by the server; then the first inside a
  // labeled batch; the server's ACK of a line shows nothing either.
  Feed("@label=h2;time=2026-12-22T12:00:00Z :Mara!m@h PRIVMSG #chan :HELLO");
  Feed("@label=h1 :irc.test BATCH +b1 labeled-response");
  Feed("@batch=b1 :Mara!m@h PRIVMSG #chan :hello");
  Feed(":irc.test BATCH -b1");
  Feed("@label=h3 :irc.test ACK");
  EXPECT_TRUE(appended_.empty());
  // A line with no label is the user's other client.
  Feed(":Mara!m@h PRIVMSG #chan :hello");
  EXPECT_EQ(appended_, (Lines{"^C0<^C04#chan^C0:^C11Mara^C0>^C hello"_cc}));
}

// Without labels the echo is the oldest sent line of its target with the same text once its
// formatting is gone; each sent line takes one echo.
TEST_F(OwnLinesTest, WithoutLabelsTheEchoIsMatchedByTargetAndText) {
  RegisterWith("echo-message");
  irc::SubmitInput("^Bbold^B and ^C4,1red^C"_cc);
  irc::InterpretCommand("/MSG kim psst");
  irc::InterpretCommand("/ME waves");
  EXPECT_EQ(Sent(), (Lines{"PRIVMSG #chan :\x02" "bold\x02 and \x03" "4,1red\x03", "PRIVMSG kim :psst",
                           "PRIVMSG #chan :\x01" "ACTION waves\x01"}));
  appended_.clear();
  Feed(":Mara!m@h PRIVMSG KIM :psst");
  Feed(":Mara!m@h PRIVMSG #chan :bold and red");
  Feed(":Mara!m@h PRIVMSG #chan :\x01" "ACTION waves\x01");
  EXPECT_TRUE(appended_.empty());
  Feed(":Mara!m@h PRIVMSG #chan :bold and red");
  Feed(":Mara!m@h PRIVMSG kim :\x01" "ACTION waves\x01");
  EXPECT_EQ(appended_, (Lines{"^C0<^C04#chan^C0:^C11Mara^C0>^C bold and red"_cc, "^C04kim^C0:^C11Mara^C0^C waves"_cc}));
}

// Text in any script is matched as the bytes that went out: its echo is not shown again.
TEST_F(OwnLinesTest, TheEchoOfTextInAnyScriptIsMatched) {
  RegisterWith("echo-message");
  irc::InterpretCommand("/MSG \xc5\x81ukasz cze\xc5\x9b\xc4\x87 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(Sent(), (Lines{"PRIVMSG \xc5\x81ukasz :cze\xc5\x9b\xc4\x87 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"}));
  appended_.clear();
  Feed(":Mara!m@h PRIVMSG \xc5\x81ukasz :cze\xc5\x9b\xc4\x87 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80");
  EXPECT_TRUE(appended_.empty());
}

// Behind a bouncer, what the user wrote from another device shows as own lines, the colour
// numbers in two digits, or in six where the target begins with a digit, so that it stays
// text.
TEST_F(OwnLinesTest, AnotherDevicesLinesShowAsOwnLines) {
  RegisterWith("znc.in/self-message");
  Feed(":Mara!m@h PRIVMSG kim :from the phone");
  Feed(":Mara!m@h PRIVMSG 9lives :nine");
  Feed(":Mara!m@h NOTICE #chan :a notice");
  Feed(":Mara!m@h PRIVMSG #chan :\x01" "ACTION nods\x01");
  EXPECT_EQ(appended_, (Lines{"^C0<^C04kim^C0:^C11Mara^C0>^C from the phone"_cc, "^C0<^C049lives^C0:^C11Mara^C0>^C nine"_cc,
                              "^C0<^C04#chan^C0:^C11Mara^C0>^C a notice"_cc, "^C04#chan^C0:^C11Mara^C0^C nods"_cc}));
  std::string row;
  for (const platform::Cell& cell : screen::Window.Scrollback(screen::kScrollbackRows - 2)) row.push_back(static_cast<char>(cell.ch));
  EXPECT_EQ(row.substr(0, 19), "<9lives:Mara> nine" + std::string(1, '\0'));
  EXPECT_TRUE(Sent().empty());
  // Nothing is noted without echo-message or labels: a line sent shows once, its copy from
  // the bouncer is another device's.
  irc::SubmitInput("typed here");
  EXPECT_EQ(Sent(), (Lines{"PRIVMSG #chan :typed here"}));
}

}  // namespace
