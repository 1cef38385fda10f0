// The everyday commands against a scripted server: the ignore list (its masks, IGNORE.INI and
// what an ignored sender can no longer show or get answered), the away state on the status
// line and across a reconnect, the QUIT reason, and /BAN of a nickname whose host is known.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dcc/dcc.hpp"
#include "fake_platform.hpp"
#include "irc/ignore.hpp"
#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"
#include "scripted_driver.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

void WriteBytes(const std::string& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

std::string ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- Masks ------------------------------------------------------------------------------

TEST(IgnoreMaskTest, ABareNicknameMeansEveryUserAndHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"kim", "kim!*@*"},
      {"kim!*@*", "kim!*@*"},
      {"kim!k", "kim!k@*"},
      {"k@evil.example", "*!k@evil.example"},
      {"*!*@*.evil.example", "*!*@*.evil.example"},
      {"k?m", "k?m!*@*"},
  };
  for (const auto& [word, mask] : cases) EXPECT_EQ(irc::IgnoreMask(word), mask) << word;
}

class MaskTest : public fake::IrcTest {};

TEST_F(MaskTest, WildCardsAndTheServersCaseMapping) {
  struct Case {
    const char* support;  // 005 tokens; empty: none (rfc1459)
    const char* mask;
    const char* nick;
    const char* user;
    const char* host;
    bool matches;
  };
  const Case cases[] = {
      {"", "kim!*@*", "kim", "k", "h.example", true},
      {"", "kim!*@*", "KIM", "k", "h.example", true},
      {"", "kim!*@*", "kimo", "k", "h.example", false},
      {"", "kim*!*@*", "kimo", "k", "h.example", true},
      {"", "k?m!*@*", "kam", "k", "h", true},
      {"", "k?m!*@*", "km", "k", "h", false},
      {"", "*!*@*.evil.example", "anyone", "u", "a.b.evil.example", true},
      {"", "*!*@*.evil.example", "anyone", "u", "evil.example", false},
      {"", "*!~bad@*", "x", "~bad", "h", true},
      {"", "*!~bad@*", "x", "~good", "h", false},
      {"", "a*b*c!*@*", "aXbYbZc", "u", "h", true},
      {"", "a*b*c!*@*", "aXbYbZ", "u", "h", false},
      {"", "*", "x", "", "", true},
      // rfc1459 takes [ ] \ ~ for { } | ^.
      {"", "[kim]!*@*", "{KIM}", "u", "h", true},
      {"CASEMAPPING=ascii", "[kim]!*@*", "{KIM}", "u", "h", false},
      {"CASEMAPPING=ascii", "[kim]!*@*", "[KIM]", "u", "h", true},
      {"CASEMAPPING=strict-rfc1459", "kim~!*@*", "kim^", "u", "h", false},
      {"CASEMAPPING=strict-rfc1459", "kim\\!*@*", "KIM|", "u", "h", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.support) + " " + c.mask + " " + c.nick + "!" + c.user + "@" + c.host);
    Connect();
    if (*c.support) irc::HandleReceivedLine(std::string(":irc.test 005 Mara ") + c.support + " :are supported");
    EXPECT_EQ(irc::MaskMatches(c.mask, c.nick, c.user, c.host), c.matches);
  }
}

// ---- The commands and the file ------------------------------------------------------------

// A fresh temporary directory as the current directory, where IGNORE.INI is written.
class IgnoreTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    fake::IrcTest::SetUp();
    oldDirectory_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(oldDirectory_);
    std::filesystem::remove_all(directory_);
    fake::IrcTest::TearDown();
  }
  // Connected and welcomed, in #chan with kim and zed.
  void Welcomed() {
    Connect();
    Feed(":irc.test 001 Mara :Welcome");
    Feed(":Mara!m@h JOIN #chan");
    Feed(":irc.test 353 Mara = #chan :Mara kim zed");
    driver_.sent.clear();
    appended_.clear();
  }
  static void Feed(const std::string& line) { irc::HandleReceivedLine(line); }
  Lines Typed(const std::string& line) {
    appended_.clear();
    irc::SubmitInput(line);
    return appended_;
  }

  std::filesystem::path oldDirectory_;
  std::filesystem::path directory_;
};

TEST_F(IgnoreTest, AddListRemoveAndTheFileThatKeepsThem) {
  EXPECT_EQ(Typed("/IGNORE"), (Lines{"- ^C3Nobody is ignored."_cc}));
  EXPECT_EQ(Typed("/ignore kim"), (Lines{"- ^C3Ignoring^C0 kim!*@*"_cc}));
  EXPECT_EQ(Typed("/IGNORE *!*@*.evil.example"), (Lines{"- ^C3Ignoring^C0 *!*@*.evil.example"_cc}));
  // The same mask in other letters is not added twice.
  EXPECT_EQ(Typed("/IGNORE KIM"), (Lines{"- ^C3Ignoring^C0 KIM!*@*"_cc}));
  EXPECT_EQ(Typed("/IGNORE"), (Lines{"- ^C3Ignored^C0: kim!*@*, *!*@*.evil.example"_cc}));
  EXPECT_EQ(ReadBytes("IGNORE.INI"), "kim!*@*\r\n*!*@*.evil.example\r\n");
  // Saved through a temporary file: nothing else is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);

  EXPECT_EQ(Typed("/UNIGNORE Kim"), (Lines{"- ^C3No longer ignoring^C0 Kim!*@*"_cc}));
  EXPECT_EQ(Typed("/UNIGNORE kim"), (Lines{"- ^C3Not ignoring^C0 kim!*@*"_cc}));
  EXPECT_EQ(ReadBytes("IGNORE.INI"), "*!*@*.evil.example\r\n");

  // Read back at the next start.
  irc::ForgetIgnoreList();
  irc::LoadIgnoreList();
  EXPECT_EQ(irc::IgnoredMasks(), (Lines{"*!*@*.evil.example"}));
}

TEST_F(IgnoreTest, TheFileIsReadOneMaskALineInAnyLineEnd) {
  WriteBytes("IGNORE.INI", "kim\r\n  zed!*@*  \n\nbad words here\r*!*@h\xc3\xa9.example");
  irc::LoadIgnoreList();
  // UTF-8 in the file and inside.
  EXPECT_EQ(irc::IgnoredMasks(), (Lines{"kim!*@*", "zed!*@*", "*!*@h\xc3\xa9.example"}));
  EXPECT_TRUE(appended_.empty());
  Typed("/IGNORE ann");
  EXPECT_EQ(ReadBytes("IGNORE.INI"), "kim!*@*\r\nzed!*@*\r\n*!*@h\xc3\xa9.example\r\nann!*@*\r\n");
}

// A FIFO is never opened for reading (it would hold the client) nor replaced.
TEST_F(IgnoreTest, AFifoIsNotReadNorReplaced) {
  ASSERT_EQ(::mkfifo("IGNORE.INI", 0600), 0);
  irc::LoadIgnoreList();
  EXPECT_EQ(appended_, (Lines{screen::NotRegularFileLine("IGNORE.INI")}));
  EXPECT_EQ(Typed("/IGNORE kim"),
            (Lines{"- ^C3NOTE^C0:^C3 IGNORE.INI was not read whole; the list holds until Halvane ends."_cc,
                   "- ^C3Ignoring^C0 kim!*@*"_cc}));
  struct stat info {};
  ASSERT_EQ(::lstat("IGNORE.INI", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(irc::IgnoredMasks(), (Lines{"kim!*@*"}));
}

// A link is read and saved through, as HALVANE.INI is: the link stays a link.
TEST_F(IgnoreTest, ALinkIsFollowedAndKept) {
  WriteBytes("masks.txt", "kim\r\n");
  ASSERT_EQ(::symlink("masks.txt", "IGNORE.INI"), 0);
  irc::LoadIgnoreList();
  EXPECT_EQ(irc::IgnoredMasks(), (Lines{"kim!*@*"}));
  Typed("/IGNORE zed");
  EXPECT_TRUE(std::filesystem::is_symlink("IGNORE.INI"));
  EXPECT_EQ(ReadBytes("masks.txt"), "kim!*@*\r\nzed!*@*\r\n");
}

TEST_F(IgnoreTest, IgnoreIniIsNoNameAnOfferCanBeSavedUnder) {
  for (const char* name : {"IGNORE.INI", "ignore.ini", "Ignore.Ini"}) EXPECT_FALSE(dcc::NameAllowed(name)) << name;
  EXPECT_TRUE(dcc::NameAllowed("IGNORE.TXT"));
}

// An ignored sender's messages, notices, actions, CTCP requests, DCC offers and invitations
// are neither shown nor answered nor logged; its joins, parts and quits still show, and the
// others are shown as ever.
TEST_F(IgnoreTest, AnIgnoredSenderIsNotShownNorAnswered) {
  Welcomed();
  Typed("/IGNORE kim");
  appended_.clear();
  const char* hidden[] = {
      ":kim!k@h PRIVMSG #chan :hello",
      ":KIM!k@h PRIVMSG Mara :psst",
      ":kim!k@h PRIVMSG #chan :\x01" "ACTION waves\x01",
      ":kim!k@h PRIVMSG Mara :\x01VERSION\x01",
      ":kim!k@h PRIVMSG Mara :\x01PING 123\x01",
      ":kim!k@h PRIVMSG Mara :\x01" "DCC SEND f.txt 2130706433 5000 10\x01",
      ":kim!k@h NOTICE Mara :notice",
      ":kim!k@h NOTICE #chan :channel notice",
      ":kim!k@h INVITE Mara #secret",
  };
  for (const char* line : hidden) Feed(line);
  EXPECT_TRUE(appended_.empty()) << appended_.front();
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_FALSE(dcc::DccOffer.Waiting);

  Feed(":kim!k@h PART #chan :bye");
  Feed(":zed!z@h PRIVMSG #chan :still here");
  EXPECT_EQ(appended_, (Lines{"-^C11 kim ^C3has left channel^C4 #chan"_cc, "^C0<^C4#chan^C0:^C11zed^C0>^C still here"_cc}));
  // A request from someone else is still answered.
  Feed(":zed!z@h PRIVMSG Mara :\x01VERSION\x01");
  EXPECT_TRUE(driver_.SentBytes().starts_with("NOTICE zed :\x01VERSION ")) << driver_.SentBytes();
}

TEST_F(IgnoreTest, AHostMaskHidesEveryNicknameFromThere) {
  Welcomed();
  Typed("/IGNORE *!*@*.evil.example");
  appended_.clear();
  Feed(":kim!k@a.evil.example PRIVMSG #chan :one");
  Feed(":zed!z@b.Evil.Example PRIVMSG #chan :two");
  Feed(":zed!z@evil.example.org PRIVMSG #chan :three");
  EXPECT_EQ(appended_, (Lines{"^C0<^C4#chan^C0:^C11zed^C0>^C three"_cc}));
}

TEST_F(IgnoreTest, HistoryLinesOfAnIgnoredSenderAreHiddenToo) {
  Welcomed();
  irc::Connection.QueryFocus = "#chan";
  Typed("/IGNORE kim");
  appended_.clear();
  Feed("BATCH +h chathistory #chan");
  Feed("@batch=h;time=2026-12-22T11:59:51.000Z :kim!k@h PRIVMSG #chan :old words");
  Feed("@batch=h;time=2026-12-22T11:59:52.000Z :kim!k@h NOTICE #chan :old notice");
  Feed("@batch=h;time=2026-12-22T11:59:53.000Z :kim!k@h INVITE Mara #old");
  Feed("@batch=h;time=2026-12-22T11:59:54.000Z :zed!z@h PRIVMSG #chan :kept");
  Feed("BATCH -h");
  ASSERT_EQ(appended_.size(), 1u);
  EXPECT_EQ(appended_[0], "^C0<^C4#chan^C0:^C11zed^C0>^C kept"_cc);
}

// ---- Away -------------------------------------------------------------------------------

class AwayTest : public IgnoreTest {
 protected:
  // Through the receive pump, as a reconnect wants a connection the server spoke on.
  void Receive(const std::string& bytes) {
    driver_.reads.push_back(bytes);
    irc::PumpReceive(false);
  }
  void Drop() {
    driver_.state = net::ConnState::Closed;
    irc::CheckServerClosed();
  }
  std::string StatusLeft() {
    screen::DrawStatusLine();
    return fake::RowText(24, 1, 40);
  }
};

TEST_F(AwayTest, TheStatusLineSaysAwayUntilBack) {
  shell::InstallBackground();
  Welcomed();
  EXPECT_EQ(StatusLeft().substr(0, 23), " Mara @ 127.0.0.1      ");
  Typed("/AWAY lunch");
  EXPECT_EQ(driver_.SentBytes(), "AWAY :lunch\r\n");
  EXPECT_EQ(StatusLeft().substr(0, 23), " Mara (away) @ 127.0.0.");
  Typed("/AWAY");
  EXPECT_EQ(StatusLeft().substr(0, 23), " Mara @ 127.0.0.1      ");
  // An end the user makes leaves nobody away.
  Typed("/AWAY lunch");
  Typed("/DISCONNECT");
  EXPECT_FALSE(irc::Connection.Away);
}

TEST_F(AwayTest, AReconnectMarksTheUserAwayAgainAfterTheRejoin) {
  Welcomed();
  Receive(":irc.test NOTICE Mara :spoken\r\n");
  Typed("/AWAY gone fishing");
  Drop();
  EXPECT_TRUE(irc::Connection.Away);
  fake_.monotonicMs = platform::NextTimerDue(platform::LoopKind::Main);
  platform::RunDueTimers(platform::LoopKind::Main);
  driver_.sent.clear();
  Receive(":irc.test 001 Mara :Welcome back\r\n");
  EXPECT_EQ(driver_.sent, (Lines{"JOIN #chan\r\n", "AWAY :gone fishing\r\n"}));
}

TEST_F(AwayTest, NoAwayAfterAReconnectOfOneWhoCameBack) {
  Welcomed();
  Receive(":irc.test NOTICE Mara :spoken\r\n");
  Typed("/AWAY gone");
  Typed("/AWAY");
  Drop();
  fake_.monotonicMs = platform::NextTimerDue(platform::LoopKind::Main);
  platform::RunDueTimers(platform::LoopKind::Main);
  driver_.sent.clear();
  Receive(":irc.test 001 Mara :Welcome back\r\n");
  EXPECT_EQ(driver_.sent, (Lines{"JOIN #chan\r\n"}));
}

// ---- QUIT reasons -------------------------------------------------------------------------

// Without a typed reason, quit_message from the network's section, else from [*], else a
// canned one; a typed reason always wins. The value goes out as the file's UTF-8.
TEST_F(IgnoreTest, TheQuitReasonIsTypedOrTheNetworksOrCanned) {
  struct Case {
    const char* networks;
    const char* line;
    std::string quit;  // empty: one of the canned reasons
  };
  const Case cases[] = {
      {"", "/DISCONNECT", ""},
      {"[*]\nquit_message = See you \xe2\x82\xac\n", "/DISCONNECT", "QUIT :See you \xe2\x82\xac\r\n"},
      {"[*]\nquit_message = everyone\n[127.0.0.1]\nquit_message = this network\n", "/dis", "QUIT :this network\r\n"},
      {"[*]\nquit_message = everyone\n", "/DISCONNECT my own words", "QUIT :my own words\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    settings::Networks = settings::NetworksState{};
    std::vector<settings::NetworksProblem> problems;
    settings::ParseNetworks(c.networks, settings::Networks, problems);
    ASSERT_TRUE(problems.empty());
    Welcomed();
    Typed(c.line);
    if (c.quit.empty()) {
      bool canned = false;
      for (std::size_t row = 0; row < irc::kQuitMessageCount; ++row) {
        canned = canned || driver_.SentBytes() == "QUIT :" + irc::QuitMessage(row) + "\r\n";
      }
      EXPECT_TRUE(canned) << driver_.SentBytes();
    } else {
      EXPECT_EQ(driver_.SentBytes(), c.quit);
    }
  }
}

// A /QUIT whose reason does not fit one message is refused: nothing is sent, and the program
// goes on.
TEST_F(IgnoreTest, AQuitTooLongIsRefusedAndTheProgramGoesOn) {
  Welcomed();
  EXPECT_EQ(irc::SubmitInput("/QUIT " + std::string(600, 'q')), irc::InputRequest::None);
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_FALSE(irc::Connection.ServerAddress.empty());
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 The line is too long for one message (606 bytes of at most 510)."_cc);
  EXPECT_EQ(irc::SubmitInput("/QUIT bye"), irc::InputRequest::Quit);
  EXPECT_EQ(driver_.SentBytes(), "QUIT :bye\r\n");
}

// alt_nick is one word, as it goes out as the parameter of a NICK; quit_message takes any text
// of one line.
TEST(NetworksKeysTest, AltNickIsOneWordAndQuitMessageOneLine) {
  struct Case {
    const char* text;
    bool read;
  };
  const Case cases[] = {
      {"alt_nick = Kestrel", true},
      {"alt_nick = two words", false},
      {"alt_nick = :colon", false},
      {"alt_nick =", false},
      {"quit_message = Gone to lunch: back at 2", true},
      {"quit_message =", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    settings::NetworksState networks;
    std::vector<settings::NetworksProblem> problems;
    settings::ParseNetworks(std::string("[*]\n") + c.text + "\n", networks, problems);
    EXPECT_EQ(problems.empty(), c.read);
  }
}

// ---- /BAN -------------------------------------------------------------------------------

TEST_F(IgnoreTest, BanOfANicknameBansItsHostWhenKnown) {
  Welcomed();
  irc::Connection.QueryFocus = "#chan";
  Feed(":ann!a@ann.example JOIN #chan");
  driver_.sent.clear();
  Typed("/BAN ann");
  Typed("/BAN kim");  // named by 353 without its host
  EXPECT_EQ(driver_.sent, (Lines{"MODE #chan +b *!*@ann.example\r\n", "MODE #chan +b kim!*@*\r\n"}));
}

}  // namespace
