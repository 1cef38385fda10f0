/*
 * Checks what the client remembers about channels and their members through what it offers for
 * completion: nicknames, channel names and commands. Lines in the server's format go through the
 * received-line handler, and the candidate lists are then compared with the expected ones, order
 * included. An empty prefix asks for all candidates, so it serves as a view of the whole stored
 * state. That state belongs to the connection, together with the 005 settings that decide
 * prefixes, channel types and the folding of names. Table-driven cases therefore connect anew
 * where they must not inherit anything, while others build each step on the one before.
 */
#include <functional>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "scripted_driver.hpp"
#include "settings/settings.hpp"

namespace {

using Names = std::vector<std::string>;

// Every case starts from the user "Mara", connected to 127.0.0.1, and feeds the server's
// lines through the client's own handling of received lines.
class MembersTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    fake::IrcTest::SetUp();
    Connect();
  }
  static void Feed(const Names& lines) {
    for (const std::string& line : lines) irc::HandleReceivedLine(line);
  }
  // The user's own JOIN of `channel` (which takes the query focus) and its names.
  static void Join(const std::string& channel, const std::string& names) {
    Feed({":Mara!m@h JOIN :" + channel, ":irc.test 353 Mara = " + channel + " :" + names});
  }
  // Sends a 005 line; `tokens` may hold several settings separated by blanks, and a token with a
  // leading "-" withdraws one.
  static void Support(const std::string& tokens) { Feed({":irc.test 005 Mara " + tokens + " :are supported by this server"}); }
};

TEST_F(MembersTest, NamesLoseTheirPrefixesAndHosts) {
  struct Case {
    const char* name;
    std::string support;  // 005 tokens before the JOIN; empty: none
    std::string names;
    Names members;
  };
  // All leading prefix symbols are removed, in whatever order they stand, and the host is cut from
  // the "!" on. Which symbols count is up to PREFIX: with an empty one, "@kim" is a nickname as it
  // stands.
  const Case cases[] = {
      {"op and voice", "", "@kim +lee zed", {"kim", "lee", "zed"}},
      {"multi-prefix", "", "@+kim +@lee", {"kim", "lee"}},
      {"userhost form", "", "@kim!k@host.test lee!l@h", {"kim", "lee"}},
      {"prefixes the server names", "PREFIX=(qaohv)~&@%+", "~kim &lee %max @+~ned +oto", {"kim", "lee", "max", "ned", "oto"}},
      {"a symbol outside PREFIX stays", "", "%kim @lee", {"%kim", "lee"}},
      {"no prefixes at all", "PREFIX=", "@kim lee", {"@kim", "lee"}},
      {"blanks and prefixes alone add nobody", "", " @  + kim ", {"kim"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection drops the PREFIX of the case before. Otherwise "%", made a prefix by the
    // fourth case, would be taken off "%kim" in the fifth.
    Connect();
    if (!c.support.empty()) Support(c.support);
    Join("#chan", c.names);
    EXPECT_EQ(irc::NicknameCandidates(""), c.members);
  }
}

TEST_F(MembersTest, NamesOfAChannelTheUserIsNotInAreNotKept) {
  // No JOIN of the user's own comes first, so neither line has a channel to fill. The second also
  // lacks the "=" before the channel name.
  Feed({":irc.test 353 Mara = #elsewhere :kim lee", ":irc.test 353 Mara #other :max"});
  EXPECT_TRUE(irc::NicknameCandidates("").empty());
  EXPECT_TRUE(irc::ChannelCandidates("").empty());
}

TEST_F(MembersTest, JoinPartKickQuitAndNickKeepTheListsInStep) {
  Join("#b", "Mara kim lee");
  Join("#a", "@Mara kim max");  // the focus is now #a
  struct Step {
    const char* name;
    std::string line;
    Names nicknames;
    Names channels;
  };
  // The focus channel's members come first, in order, followed by those found only in other
  // channels. That is why lee, who is only in #b, follows ned, and why kim, who is in both, is
  // listed once.
  const Step steps[] = {
      {"another joins", ":ned!n@h JOIN #a", {"kim", "max", "ned", "lee"}, {"#a", "#b"}},
      {"a channel name in another case", ":oto!o@h JOIN :#A", {"kim", "max", "ned", "oto", "lee"}, {"#a", "#b"}},
      {"another parts", ":max!m@h PART #a :later", {"kim", "ned", "oto", "lee"}, {"#a", "#b"}},
      {"another is kicked", ":kim!k@h KICK #a oto :out", {"kim", "ned", "lee"}, {"#a", "#b"}},
      {"a quit leaves every channel", ":kim!k@h QUIT :gone", {"ned", "lee"}, {"#a", "#b"}},
      {"a new nickname everywhere", ":lee!l@h NICK :Leo", {"ned", "Leo"}, {"#a", "#b"}},
      {"a new case of the same nickname", ":Leo!l@h NICK :LEO", {"ned", "LEO"}, {"#a", "#b"}},
      {"the user's own new nickname", ":Mara!m@h NICK :Mira", {"ned", "LEO"}, {"#a", "#b"}},
      {"the user kicked: the channel goes", ":ned!n@h KICK #a Mira :out", {"LEO"}, {"#b"}},
      {"the user parts: the channel goes", ":Mira!m@h PART #b", {}, {}},
  };
  // Each step works on the lists the one before it left, so their order matters: the kick of Mira
  // removes #a only because the client has already taken over the user's new nickname.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    irc::HandleReceivedLine(s.line);
    EXPECT_EQ(irc::NicknameCandidates(""), s.nicknames);
    EXPECT_EQ(irc::ChannelCandidates(""), s.channels);
  }
}

TEST_F(MembersTest, OwnJoinStartsTheChannelAfresh) {
  Join("#chan", "kim lee");
  Feed({":Mara!m@h JOIN #CHAN", ":irc.test 353 Mara = #CHAN :max"});
  // The second JOIN names the same channel in another case. It empties the old list instead of
  // adding to it, and the channel takes the newer spelling.
  EXPECT_EQ(irc::NicknameCandidates(""), Names{"max"});
  EXPECT_EQ(irc::ChannelCandidates(""), Names{"#CHAN"});
}

TEST_F(MembersTest, NamesCompareAsTheServersCaseMappingSays) {
  struct Case {
    std::string support;  // 005 tokens; empty: none
    std::string a, b;
    bool same;
  };
  // Under rfc1459 the characters []\~ are the capitals of {}|^. The strict form leaves ~ and ^
  // apart, and ascii folds letters alone. A withdrawn CASEMAPPING falls back to rfc1459.
  const Case cases[] = {
      {"", "[foo]", "{FOO}", true},  // rfc1459 before any 005
      {"", "a\\~", "A|^", true},
      {"CASEMAPPING=rfc1459", "[foo]", "{FOO}", true},
      {"CASEMAPPING=ascii", "[foo]", "{FOO}", false},
      {"CASEMAPPING=ascii", "[Foo]", "[fOO]", true},
      {"CASEMAPPING=strict-rfc1459", "[]\\", "{}|", true},
      {"CASEMAPPING=strict-rfc1459", "~", "^", false},
      {"CASEMAPPING=rfc7613", "[foo]", "{FOO}", true},  // unknown: rfc1459
      {"CASEMAPPING=ascii -CASEMAPPING", "[foo]", "{FOO}", true},
      {"", "\xc3\xa9mile", "\xc3\x89MILE", false},  // only ASCII letters fold, not CP437's
      {"", "kim", "kimo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.support + " " + c.a + " " + c.b);
    Connect();
    if (!c.support.empty()) Support(c.support);
    // The names arrive as the server sends them, in UTF-8, and are compared in CP437.
    Join("#chan", c.a + " " + c.b);
    // Two names that fold alike are one member, so the second replaces or repeats the first and
    // one candidate remains. The list, SameName and FoldName must all agree on this.
    EXPECT_EQ(irc::NicknameCandidates("").size(), c.same ? 1u : 2u);
    EXPECT_EQ(irc::SameName(c.a, c.b), c.same);
    EXPECT_EQ(irc::FoldName(c.a) == irc::FoldName(c.b), c.same);
  }
}

TEST_F(MembersTest, FoldedNamesAreInLowerCase) {
  // The backslash becomes "|" and "~" becomes "^", while the byte above ASCII stays as it is.
  EXPECT_EQ(irc::FoldName("Kim[A]\\~\x8e"), "kim{a}|^\x8e");
  Support("CASEMAPPING=strict-rfc1459");
  EXPECT_EQ(irc::FoldName("Kim[A]\\~"), "kim{a}|~");
  Support("CASEMAPPING=ascii");
  EXPECT_EQ(irc::FoldName("Kim[A]\\~"), "kim[a]\\~");
}

TEST_F(MembersTest, ANewCaseMappingKeysTheMembersAnew) {
  Support("CASEMAPPING=ascii");
  Join("#chan", "[kim] lee");
  Support("CASEMAPPING=rfc1459");
  // The member was stored as "[kim]" under ascii, where "{KIM}" is another name. The QUIT finds it
  // only if the stored keys are folded again when the mapping changes.
  Feed({":{KIM}!k@h QUIT :gone"});
  EXPECT_EQ(irc::NicknameCandidates(""), Names{"lee"});
}

TEST_F(MembersTest, ChannelTypesComeFromTheServer) {
  EXPECT_TRUE(irc::IsChannelPrefix('#'));
  EXPECT_TRUE(irc::IsChannelPrefix('&'));
  EXPECT_FALSE(irc::IsChannelPrefix('+'));
  // CHANTYPES replaces the default set of "#" and "&", it does not add to it.
  Support("CHANTYPES=#+");
  EXPECT_TRUE(irc::IsChannelPrefix('#'));
  EXPECT_TRUE(irc::IsChannelPrefix('+'));
  EXPECT_FALSE(irc::IsChannelPrefix('&'));
  // Without a value no character starts a channel name; the leading "-" further down brings the
  // default back.
  Support("CHANTYPES");
  EXPECT_FALSE(irc::IsChannelPrefix('#'));
  Support("-CHANTYPES");
  EXPECT_TRUE(irc::IsChannelPrefix('&'));
}

TEST_F(MembersTest, ChannelCandidatesBeginWithTheWordInTheCaseMapping) {
  Support("CHANTYPES=#+");
  Feed({":Mara!m@h JOIN #[dev]", ":Mara!m@h JOIN +Chat", ":Mara!m@h JOIN #alpha", ":Mara!m@h JOIN #Beta"});
  // The order is that of the folded names: "[" counts as "{", which sorts after the letters, so
  // #[dev] follows #Beta. "#" sorts before "+".
  EXPECT_EQ(irc::ChannelCandidates(""), (Names{"#alpha", "#Beta", "#[dev]", "+Chat"}));
  EXPECT_EQ(irc::ChannelCandidates("#"), (Names{"#alpha", "#Beta", "#[dev]"}));
  EXPECT_EQ(irc::ChannelCandidates("#{D"), Names{"#[dev]"});
  EXPECT_EQ(irc::ChannelCandidates("+c"), Names{"+Chat"});
  EXPECT_TRUE(irc::ChannelCandidates("#gamma").empty());
}

TEST_F(MembersTest, RecentSpeakersOfTheFocusComeFirst) {
  Join("#other", "erin bob Mara");
  Join("#chan", "@Mara dave carol +bob alice");  // the focus
  // A message, an action and a notice all count as speaking, and #CHAN is the same channel as
  // #chan. The last to speak comes first, giving dave, alice, carol; bob has not spoken here and
  // follows.
  Feed({":carol!c@h PRIVMSG #chan :hello",
        ":alice!a@h PRIVMSG #CHAN :\x01" "ACTION waves\x01",
        ":dave!d@h NOTICE #chan :note",
        ":erin!e@h PRIVMSG #other :elsewhere",     // not the focus: no change there
        ":bob!b@h PRIVMSG Mara :private",          // not a channel
        ":zed!z@h PRIVMSG #chan :not a member"});  // adds nobody
  EXPECT_EQ(irc::NicknameCandidates(""), (Names{"dave", "alice", "carol", "bob", "erin"}));
  // A new nickname keeps its place among the speakers.
  Feed({":alice!a@h NICK :Alicia"});
  EXPECT_EQ(irc::NicknameCandidates(""), (Names{"dave", "Alicia", "carol", "bob", "erin"}));
  Feed({":carol!c@h PRIVMSG #chan :again"});
  EXPECT_EQ(irc::NicknameCandidates("A"), Names{"Alicia"});
  EXPECT_EQ(irc::NicknameCandidates("c"), Names{"carol"});
  // Speaking again moves carol to the front without listing her twice.
  EXPECT_EQ(irc::NicknameCandidates(""), (Names{"carol", "dave", "Alicia", "bob", "erin"}));
  // With the focus on another channel, that channel's members come first.
  irc::Connection.QueryFocus = "#other";
  // erin precedes bob because she spoke in #other. The members of #chan follow by name, as their
  // order of speaking counts only while that channel has the focus.
  EXPECT_EQ(irc::NicknameCandidates(""), (Names{"erin", "bob", "Alicia", "carol", "dave"}));
  // With the focus on a user, every channel's members in order.
  irc::Connection.QueryFocus = "kim";
  EXPECT_EQ(irc::NicknameCandidates(""), (Names{"Alicia", "bob", "carol", "dave", "erin"}));
}

TEST_F(MembersTest, NicknamesBeginWithTheWordInTheCaseMapping) {
  Join("#chan", "[kim] {Kai} Kate ke\\n MARA mara_ Lee");
  struct Case {
    std::string prefix;
    Names candidates;
  };
  // Both the word and the names are folded before they are compared: "KE|" finds "ke\n", a name
  // with a backslash in it, and "[KI" finds only [kim], since {Kai} folds to "{kai}".
  const Case cases[] = {
      {"", {"Kate", "ke\\n", "Lee", "mara_", "{Kai}", "[kim]"}},
      {"{K", {"{Kai}", "[kim]"}},
      {"[KI", {"[kim]"}},
      {"KE|", {"ke\\n"}},
      {"mara", {"mara_"}},  // the user's own nickname, in any case, is never offered
      {"x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(irc::NicknameCandidates(c.prefix), c.candidates);
  }
}

TEST_F(MembersTest, TheEndOfTheConnectionForgetsEverything) {
  const std::pair<const char*, std::function<void()>> endings[] = {
      {"disconnect", [] { irc::Disconnect("bye"); }},
      {"own quit", [] { irc::HandleReceivedLine(":Mara!m@h QUIT :bye"); }},
      {"connection lost", [] { irc::EndConnection(irc::EndReason::ServerClosed); }},
      {"another server", [] { irc::ConnectServer("127.0.0.1", 6667, false); }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    Connect();
    // Both settings differ from the defaults, so the checks after the ending can tell whether they
    // were reset.
    Support("CASEMAPPING=ascii CHANTYPES=+");
    Join("+chan", "kim lee");
    // Makes sure there is something to forget; otherwise the empty lists below would prove
    // nothing.
    ASSERT_EQ(irc::ChannelCandidates("").size(), 1u);
    end();
    EXPECT_TRUE(irc::ChannelCandidates("").empty());
    EXPECT_TRUE(irc::NicknameCandidates("").empty());
    // "#" is a channel prefix again, "+" no longer is, and "[a]" equals "{A}" as under rfc1459.
    EXPECT_TRUE(irc::IsChannelPrefix('#'));
    EXPECT_FALSE(irc::IsChannelPrefix('+'));
    EXPECT_TRUE(irc::SameName("[a]", "{A}"));
  }
}

// The user's own JOIN of `channel` and 353 lines that list `count` members "m0", "m1", ...
// after `lead` ("m" and the channel's number, say).
void JoinListing(const std::string& channel, const std::string& lead, std::size_t count) {
  irc::HandleReceivedLine(":Mara!m@h JOIN " + channel);
  // The loop has no step of its own: the inner loop advances `n`, up to 300 names for each 353
  // line.
  for (std::size_t n = 0; n < count;) {
    std::string names;
    for (int k = 0; k < 300 && n < count; ++k, ++n) names += " " + lead + std::to_string(n);
    // Each name was added with a blank before it, so the first character is dropped.
    irc::HandleReceivedLine(":irc.test 353 Mara = " + channel + " :" + names.substr(1));
  }
}

TEST_F(MembersTest, MembersPerChannelAreCapped) {
  // Every member up to kMaxMembersPerChannel is kept; past it nobody is added.
  JoinListing("#big", "m", irc::kMaxMembersPerChannel + 500);
  // The user's own nickname is not offered, so a count equal to the cap shows that the own JOIN
  // took none of the places.
  EXPECT_EQ(irc::NicknameCandidates("").size(), irc::kMaxMembersPerChannel);
  // Numbering starts at 0, so m9999 is the 10000th name and is kept only if the cap is at least
  // that high.
  EXPECT_EQ(irc::NicknameCandidates("m9999"), Names{"m9999"});
  // The list is full when "late" joins, so that JOIN adds nobody. The PART of m0 frees one place,
  // which late2 then takes.
  Feed({":late!l@h JOIN #big", ":m0!m@h PART #big", ":late2!l@h JOIN #big"});
  EXPECT_EQ(irc::NicknameCandidates("late"), Names{"late2"});
}

// A nickname past kMaxNicknameBytes is not kept, in a list or as a new nickname.
TEST_F(MembersTest, OverlongNicknamesAreNotKept) {
  const std::string longest(irc::kMaxNicknameBytes, 'x');
  // The second name is one byte over the limit and is dropped, while the names on either side of
  // it are kept.
  Join("#long", longest + " " + longest + "y lee");
  EXPECT_EQ(irc::NicknameCandidates(""), (Names{"lee", longest}));
  Feed({":lee!l@h NICK :" + longest + "z"});
  // lee is gone altogether: a change to an overlong nickname removes the member and does not leave
  // the old name behind.
  EXPECT_EQ(irc::NicknameCandidates(""), Names{longest});
}

TEST_F(MembersTest, MembersOfAllChannelsTogetherAreCapped) {
  // The full channels use up the total only if it is a multiple of the cap per channel; a
  // remainder would leave places for #last.
  const std::size_t full = irc::kMaxMembersKept / irc::kMaxMembersPerChannel;
  // The channel number in each nickname keeps the names distinct, so the QUIT of c0m0 further down
  // frees exactly one place.
  for (std::size_t n = 0; n < full; ++n) JoinListing("#c" + std::to_string(n), "c" + std::to_string(n) + "m", irc::kMaxMembersPerChannel);
  JoinListing("#last", "last", 10);
  EXPECT_TRUE(irc::NicknameCandidates("last").empty());
  // A member gone makes room for one more.
  Feed({":c0m0!m@h QUIT :gone", ":late!l@h JOIN #last", ":later!l@h JOIN #last"});
  // "late" takes the one free place and "later" finds none, though both begin with the word asked
  // for.
  EXPECT_EQ(irc::NicknameCandidates("late"), Names{"late"});
}

TEST_F(MembersTest, ChannelsAreCapped) {
  // The bound is inclusive, so one channel more than the cap is joined.
  for (std::size_t n = 0; n <= irc::kMaxChannelsKept; ++n) Feed({":Mara!m@h JOIN #c" + std::to_string(n)});
  EXPECT_EQ(irc::ChannelCandidates("").size(), irc::kMaxChannelsKept);
}

TEST_F(MembersTest, CommandCandidatesAreTheHelpListsCommands) {
  struct Case {
    std::string prefix;
    Names candidates;
  };
  // The word is compared without regard to case and the commands come back in capitals. A word
  // longer than the command, such as "/helpx", or one without the slash finds nothing.
  const Case cases[] = {
      {"/m", {"/ME", "/MODE", "/MSG"}},
      {"/Me", {"/ME"}},
      {"/st", {"/STOPDCC"}},
      {"/DISCONNECT", {"/DISCONNECT"}},
      {"/dis", {"/DISCONNECT"}},
      {"/helpx", {}},
      {"m", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(irc::CommandCandidates(c.prefix), c.candidates);
  }
  // The slash alone brings up the list in alphabetical order.
  EXPECT_EQ(irc::CommandCandidates("/"),
            (Names{"/ACCEPT", "/AWAY", "/BAN", "/CLEAR", "/CLOSE", "/CTCP", "/DEOP", "/DEVOICE", "/DISCONNECT", "/HELP",
                   "/HISTORY", "/IGNORE", "/INVITE", "/JOIN", "/KICK", "/LIST", "/ME", "/MODE", "/MSG", "/NAMES", "/NICK",
                   "/NOTICE", "/OP", "/PART", "/QUERY", "/QUIT", "/RAW", "/SERVER", "/STOPDCC", "/TOPIC", "/UNIGNORE",
                   "/VOICE", "/WHOIS", "/WINDOW"}));
}

}  // namespace
