// What today's capabilities tell of other users (extended JOIN, AWAY, ACCOUNT, CHGHOST,
// SETNAME, INVITE of others, names with every prefix and their hosts) and the standard
// replies: the lines shown, and what the member lists keep.
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

class StateLinesTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    fake::IrcTest::SetUp();
    Connect();
    Feed({":Mara!m@h JOIN :#chan", ":irc.test 353 Mara = #chan :@+kim!k@kim.host +lee!l@lee.host zed"});
    appended_.clear();
  }
  static void Feed(const Lines& lines) {
    for (const std::string& line : lines) irc::HandleReceivedLine(line);
  }
};

TEST_F(StateLinesTest, NamesKeepEveryPrefixAndTheirHosts) {
  EXPECT_EQ(irc::MemberPrefixes("#chan", "kim"), "@+");
  EXPECT_EQ(irc::MemberPrefixes("#CHAN", "LEE"), "+");
  EXPECT_EQ(irc::MemberPrefixes("#chan", "zed"), "");
  ASSERT_NE(irc::FindPerson("kim"), nullptr);
  EXPECT_EQ(irc::FindPerson("kim")->user, "k");
  EXPECT_EQ(irc::FindPerson("kim")->host, "kim.host");
  EXPECT_EQ(irc::FindPerson("zed")->host, "");
  EXPECT_EQ(irc::FindPerson("nobody"), nullptr);
}

// An extended JOIN names the channel first, then the account and the real name: shown as a
// plain JOIN, with the account and real name kept.
TEST_F(StateLinesTest, AnExtendedJoinShowsAsAJoinAndKeepsAccountAndRealName) {
  Feed({":ann!a@ann.host JOIN #chan annacct :Ann Real Name", ":bob!b@bob.host JOIN #chan * :Bob"});
  EXPECT_EQ(appended_, (Lines{"-^C11 ann ^C3has joined channel^C4 #chan"_cc, "-^C11 bob ^C3has joined channel^C4 #chan"_cc}));
  const irc::PersonInfo* ann = irc::FindPerson("ann");
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(ann->account, "annacct");
  EXPECT_EQ(ann->realName, "Ann Real Name");
  EXPECT_EQ(ann->user, "a");
  EXPECT_EQ(ann->host, "ann.host");
  EXPECT_EQ(irc::FindPerson("bob")->account, "");
  EXPECT_EQ(irc::NicknameCandidates("a"), (Lines{"ann"}));
}

// AWAY, ACCOUNT, CHGHOST and SETNAME change the member and show nothing.
TEST_F(StateLinesTest, StateLinesChangeTheMemberSilently) {
  Feed({":kim!k@kim.host AWAY :gone fishing", ":kim!k@kim.host ACCOUNT kimacct", ":kim!k@kim.host CHGHOST kk new.host",
        ":kim!kk@new.host SETNAME :Kim Other"});
  EXPECT_TRUE(appended_.empty());
  const irc::PersonInfo* kim = irc::FindPerson("kim");
  ASSERT_NE(kim, nullptr);
  EXPECT_TRUE(kim->away);
  EXPECT_EQ(kim->awayReason, "gone fishing");
  EXPECT_EQ(kim->account, "kimacct");
  EXPECT_EQ(kim->user, "kk");
  EXPECT_EQ(kim->host, "new.host");
  EXPECT_EQ(kim->realName, "Kim Other");
  Feed({":kim!kk@new.host AWAY", ":kim!kk@new.host ACCOUNT *", ":nobody!n@h AWAY :x"});
  EXPECT_FALSE(kim->away);
  EXPECT_EQ(kim->account, "");
  EXPECT_TRUE(appended_.empty());
  // A member renamed keeps what was known; one who quits is forgotten.
  Feed({":kim!kk@new.host NICK :kimberly"});
  ASSERT_NE(irc::FindPerson("kimberly"), nullptr);
  EXPECT_EQ(irc::FindPerson("kimberly")->host, "new.host");
  EXPECT_EQ(irc::FindPerson("kim"), nullptr);
  appended_.clear();
  Feed({":kimberly!kk@new.host QUIT :bye", ":lee!l@lee.host PART #chan"});
  EXPECT_EQ(irc::FindPerson("kimberly"), nullptr);
  EXPECT_EQ(irc::FindPerson("lee"), nullptr);
}

// The away state of the query focus's nickname is shown once each time it changes.
TEST_F(StateLinesTest, TheFocusNicknamesAwayStateShowsOnceWhenItChanges) {
  irc::Connection.QueryFocus = "Kim";
  Feed({":kim!k@kim.host AWAY :lunch", ":kim!k@kim.host AWAY :lunch", ":lee!l@lee.host AWAY :elsewhere",
        ":kim!k@kim.host AWAY :dinner", ":kim!k@kim.host AWAY", ":kim!k@kim.host AWAY"});
  EXPECT_EQ(appended_, (Lines{"- ^C11kim^C3 is away^C0: lunch"_cc, "- ^C11kim^C3 is away^C0: dinner"_cc,
                              "- ^C11kim^C3 is back"_cc}));
}

TEST_F(StateLinesTest, RepliesAndInvitesShowOneLine) {
  struct Case {
    const char* line;
    std::string shown;
  };
  const Case cases[] = {
      {":irc.test FAIL JOIN CHANNEL_FULL #chan :Cannot join, channel is full",
       "- ^C4FAIL^C3 JOIN CHANNEL_FULL #chan^C0: Cannot join, channel is full"_cc},
      {":irc.test WARN REHASH CERTS_EXPIRED :Certificate has expired", "- ^C8WARN^C3 REHASH CERTS_EXPIRED^C0: Certificate has expired"_cc},
      {"NOTE * OPER_MESSAGE a b :The message", "- ^C3NOTE^C3 * OPER_MESSAGE a b^C0: The message"_cc},
      {":irc.test fail CHATHISTORY INVALID_TARGET #x last", "- ^C4FAIL^C3 CHATHISTORY INVALID_TARGET #x^C0: last"_cc},
      {":kim!k@h INVITE lee #chan", "- ^C11kim^C3 invited^C11 lee^C3 to^C4 #chan"_cc},
      {":kim!k@h INVITE Mara :#chan", "INVITE ^C0#chan"_cc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    appended_.clear();
    Feed({c.line});
    EXPECT_EQ(appended_, (Lines{c.shown}));
  }
}

}  // namespace
