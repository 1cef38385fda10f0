// The parsed message: a tag section in front of a line is taken off with its escapes undone,
// and the rest shows, and is answered, exactly as the same line without it; the sender, the
// command and the parameters read as they always have.
#include <stdlib.h>
#include <time.h>

#include <cctype>
#include <optional>
#include <utility>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/message.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;
using Tags = std::vector<std::pair<std::string, std::string>>;

Tags TagsOf(const irc::Message& message) {
  Tags tags;
  for (std::size_t i = 0; i < message.TagCount(); ++i) {
    const irc::MessageTag tag = message.TagAt(i);
    tags.emplace_back(tag.key, tag.value);
  }
  return tags;
}

// A tag section of exactly `size` bytes, its "@" and the blank after it included: one tag
// whose value fills it.
std::string TagSectionOf(std::size_t size) {
  const std::string lead = "@+example.com/long=";
  return lead + std::string(size - lead.size() - 1, 'v') + " ";
}

// One tag section (from its "@" to the blank after it), the line it stands in front of, and
// the tags it holds with their values unescaped.
struct TaggedCase {
  const char* name;
  std::string section;
  std::string line;
  Tags tags;
};

void PrintTo(const TaggedCase& c, std::ostream* os) { *os << c.name; }

std::string Name(const ::testing::TestParamInfo<TaggedCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return name;
}

class TaggedLineTest : public fake::IrcTest, public ::testing::WithParamInterface<TaggedCase> {
 protected:
  // The fake clock's time is read as UTC.
  void SetUp() override {
    fake::IrcTest::SetUp();
    const char* zone = getenv("TZ");
    if (zone != nullptr) savedZone_ = zone;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    fake::IrcTest::TearDown();
    if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> savedZone_;

  // What the line shows and sends when it arrives from the server (in reads of the driver's
  // size, through the receive framing), on a fresh connection with the focus on #chan.
  std::pair<Lines, Lines> Arrives(const std::string& line) {
    Connect();
    irc::Connection.QueryFocus = "#chan";
    const std::string wire = line + "\r\n";
    for (std::size_t at = 0; at < wire.size(); at += net::kTcpInBufferSize) {
      driver_.reads.push_back(wire.substr(at, net::kTcpInBufferSize));
    }
    while (!driver_.reads.empty()) irc::PumpReceive(false);
    EXPECT_EQ(irc::Connection.LineBuffer, "");
    return {appended_, driver_.sent};
  }
};

TEST_P(TaggedLineTest, ShowsAsTheLineWithoutTagsAndKeepsTheTags) {
  const TaggedCase& c = GetParam();
  const auto [untaggedShown, untaggedSent] = Arrives(c.line);
  const auto [taggedShown, taggedSent] = Arrives(c.section + c.line);
  ASSERT_FALSE(untaggedShown.empty());
  EXPECT_EQ(taggedShown, untaggedShown);
  EXPECT_EQ(taggedSent, untaggedSent);

  irc::Message tagged, untagged;
  irc::ParseReceivedMessage(c.section + c.line, tagged);
  irc::ParseReceivedMessage(c.line, untagged);
  EXPECT_EQ(TagsOf(tagged), c.tags);
  EXPECT_EQ(TagsOf(untagged), Tags{});
  EXPECT_EQ(tagged.Raw(), untagged.Raw());
  EXPECT_EQ(tagged.Command(), untagged.Command());
  EXPECT_EQ(tagged.SenderNick(), untagged.SenderNick());
  EXPECT_EQ(tagged.TrailingText(), untagged.TrailingText());
  ASSERT_EQ(tagged.WordCount(), untagged.WordCount());
  for (int n = 1; n <= tagged.WordCount(); ++n) EXPECT_EQ(tagged.Parameter(n), untagged.Parameter(n)) << n;
}

const std::string kChannelLine = ":kim!k@h PRIVMSG #chan :hello there";

INSTANTIATE_TEST_SUITE_P(
    Tags, TaggedLineTest,
    ::testing::Values(
        // The time of the fake clock: a line of an earlier time is shown as one played back.
        TaggedCase{"plain values", "@time=2026-12-22T12:00:00.000Z;msgid=abc123 ", kChannelLine,
                   {{"time", "2026-12-22T12:00:00.000Z"}, {"msgid", "abc123"}}},
        TaggedCase{"every escape", "@a=semi\\:blank\\sback\\\\cr\\rlf\\n ", kChannelLine,
                   {{"a", "semi;blank back\\cr\rlf\n"}}},
        TaggedCase{"unknown escapes lose their backslash", "@a=\\x\\y\\0\\@ ", kChannelLine, {{"a", "xy0@"}}},
        TaggedCase{"a backslash at the end is dropped", "@a=end\\;b=\\ ", kChannelLine, {{"a", "end"}, {"b", ""}}},
        TaggedCase{"an empty value is no value", "@a=;b;c=1 ", kChannelLine, {{"a", ""}, {"b", ""}, {"c", "1"}}},
        TaggedCase{"empty tags are skipped", "@;a=1;;b=2; ", kChannelLine, {{"a", "1"}, {"b", "2"}}},
        TaggedCase{"client and vendor tags", "@+draft/reply=xyz;example.com/flag ", kChannelLine,
                   {{"+draft/reply", "xyz"}, {"example.com/flag", ""}}},
        TaggedCase{"an equals sign in a value", "@a=b=c ", kChannelLine, {{"a", "b=c"}}},
        TaggedCase{"a value in UTF-8 stays as it came", "@name=caf\xc3\xa9 ", ":kim!k@h PRIVMSG #chan :caf\xc3\xa9",
                   {{"name", "caf\xc3\xa9"}}},
        TaggedCase{"a private message", "@account=kim ", ":kim!k@h PRIVMSG Mara :psst", {{"account", "kim"}}},
        TaggedCase{"a notice without a sender", "@a=1 ", "NOTICE Mara :hi", {{"a", "1"}}},
        TaggedCase{"a numeric", "@batch=x ", ":irc.test 332 Mara #chan :the topic", {{"batch", "x"}}},
        TaggedCase{"a PING is answered alike", "@a=1 ", "PING :irc.test", {{"a", "1"}}},
        TaggedCase{"a line without a command", "@a=1 ", ":irc.test", {{"a", "1"}}},
        TaggedCase{"an unknown command", "@a=1 ", ":irc.test FOO bar  baz :qux", {{"a", "1"}}},
        TaggedCase{"another user joins", "@account=lee ", ":lee!l@h JOIN :#chan", {{"account", "lee"}}},
        // The largest tag section a server sends, then a line of the protocol's 510 bytes.
        TaggedCase{"a tag section of 8191 bytes", TagSectionOf(8191),
                   ":kim!k@h PRIVMSG #chan :" + std::string(510 - 24, 't'),
                   {{"+example.com/long", std::string(8191 - 20, 'v')}}}),
    Name);

TEST(MessageTest, TheSenderItsPartsTheCommandAndTheLine) {
  struct Case {
    std::string line;
    std::string source, nick, user, host, command, raw, shownLine;
  };
  const Case cases[] = {
      {":kim!k@h.example PRIVMSG #c :hi", "kim!k@h.example", "kim", "k", "h.example", "PRIVMSG",
       ":kim!k@h.example PRIVMSG #c :hi", "kim!k@h.example PRIVMSG #c :hi"},
      {"@t=1 :kim!k@h JOIN #c", "kim!k@h", "kim", "k", "h", "JOIN", ":kim!k@h JOIN #c", "kim!k@h JOIN #c"},
      {":irc.test 001 Mara :Welcome", "irc.test", "irc.test", "", "", "001", ":irc.test 001 Mara :Welcome",
       "irc.test 001 Mara :Welcome"},
      // Without a "!", the nickname is all of word 1, as it always was; the host is after the "@".
      {":kim@h NOTICE x :y", "kim@h", "kim@h", "", "h", "NOTICE", ":kim@h NOTICE x :y", "kim@h NOTICE x :y"},
      {"PING :irc.test", "", "", "", "", "PING", "PING :irc.test", "PING :irc.test"},
      {"@only=tags", "", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", ""},
  };
  irc::Message message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    irc::ParseMessage(c.line, message);
    EXPECT_EQ(message.Source(), c.source);
    EXPECT_EQ(message.SenderNick(), c.nick);
    EXPECT_EQ(message.SenderUser(), c.user);
    EXPECT_EQ(message.SenderHost(), c.host);
    EXPECT_EQ(message.HasSender(), !c.source.empty());
    EXPECT_EQ(message.Command(), c.command);
    EXPECT_EQ(message.Raw(), c.raw);
    EXPECT_EQ(message.Line(), c.shownLine);
  }
}

// Word 1 is the sender (empty without one), word 2 the command, 3 on the parameters; the
// trailing parameter starts at the first " :" after the sender, and its ":" is no part of
// the word's value as a parameter.
TEST(MessageTest, WordsParametersAndTheTrailingParameter) {
  struct Case {
    std::string line;
    std::vector<std::string> parameters;  // words 1 on, as Parameter reads them
    std::string trailing;
    std::string trailingName;
  };
  const Case cases[] = {
      // The words go on through the trailing parameter; only its first ":" marks it.
      {":a!b@c PRIVMSG #x :hello :world", {"a!b@c", "PRIVMSG", "#x", "hello", ":world"}, "hello :world", "hello :world"},
      {"PRIVMSG #x :hi", {"", "PRIVMSG", "#x", "hi"}, "hi", "hi"},
      {":s MODE #x +o  kim", {"s", "MODE", "#x", "+o", "", "kim"}, "kim", "kim"},
      {":s JOIN :#x", {"s", "JOIN", "#x"}, "#x", "#x"},
      {":s JOIN ::#x", {"s", "JOIN", ":#x"}, ":#x", "#x"},
      {":s QUIT", {"s", "QUIT"}, "", ""},
      {":s 005 Mara CASEMAPPING=ascii :are supported", {"s", "005", "Mara", "CASEMAPPING=ascii", "are", "supported"},
       "are supported", "are supported"},
      {"@a=b\\s: :s:x 1 :y", {"s:x", "1", "y"}, "y", "y"},
  };
  irc::Message message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    irc::ParseMessage(c.line, message);
    ASSERT_EQ(message.WordCount(), static_cast<int>(c.parameters.size()));
    for (int n = 1; n <= message.WordCount(); ++n) EXPECT_EQ(message.Parameter(n), c.parameters[n - 1]) << n;
    EXPECT_EQ(message.Parameter(message.WordCount() + 1), "");
    EXPECT_EQ(message.TrailingText(), c.trailing);
    EXPECT_EQ(message.TrailingName(), c.trailingName);
  }
}

TEST(MessageTest, TagsAreLookedUpByKeyTheLaterOfTwoCounting) {
  irc::Message message;
  irc::ParseMessage("@a=1;b;a=2;c=x\\sy :s PRIVMSG #x :hi", message);
  EXPECT_EQ(message.Tag("a"), std::optional<std::string_view>("2"));
  EXPECT_EQ(message.Tag("b"), std::optional<std::string_view>(""));
  EXPECT_EQ(message.Tag("c"), std::optional<std::string_view>("x y"));
  EXPECT_EQ(message.Tag("d"), std::nullopt);
  EXPECT_EQ(message.Tag("A"), std::nullopt);  // keys are compared exactly
  EXPECT_EQ(message.TagCount(), 4u);
}

// One message parsed into again and again keeps nothing of the line before: not its tags,
// not its words, not its sender.
TEST(MessageTest, EachParseReplacesAllOfTheLineBefore) {
  irc::Message message;
  irc::ParseMessage("@a=1;b=2 :kim!k@h PRIVMSG #chan :one two three", message);
  irc::ParseMessage("PING x", message);
  EXPECT_EQ(message.TagCount(), 0u);
  EXPECT_EQ(message.Tag("a"), std::nullopt);
  EXPECT_EQ(message.SenderNick(), "");
  EXPECT_EQ(message.Command(), "PING");
  EXPECT_EQ(message.WordCount(), 3);
  EXPECT_EQ(message.Word(4), "");
  EXPECT_EQ(message.TrailingText(), "x");
  irc::ParseMessage("@z :s X", message);
  EXPECT_EQ(TagsOf(message), (Tags{{"z", ""}}));
  EXPECT_EQ(message.TrailingText(), "");
}

// A received line keeps its bytes, the tag section and the text alike: text is UTF-8 inside,
// and a byte that is not UTF-8 is only shown differently.
TEST(MessageTest, TheLineKeepsTheBytesItCameWith) {
  irc::Message message;
  irc::ParseReceivedMessage("@k=\xc3\xa9 :kim!k@h PRIVMSG #chan :caf\xc3\xa9 \x82", message);
  EXPECT_EQ(message.Tag("k"), std::optional<std::string_view>("\xc3\xa9"));
  EXPECT_EQ(message.TrailingText(), "caf\xc3\xa9 \x82");
}

}  // namespace
