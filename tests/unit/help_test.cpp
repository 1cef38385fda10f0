// The help screens as the user reads them: every line handed to the message window.
#include <cctype>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;

// Checks what irc::ShowHelp puts in the message window against a second, hand-kept copy of the
// help texts. While a test runs, the fixture's append observer collects the text of each appended
// line, and its Help method returns what one ShowHelp call produced. The expected side is built
// separately from the topic table, the general screen and the unknown-topic message, and the two
// are compared line by line. Other tests check that the command rows agree with
// irc::ListedCommands and that lines fit the window's width. A change to the client's help wording
// therefore needs the same change here.
struct Topic {
  // Upper-case names that share one text, such as STOP and STOPDCC. TopicScreen compares them
  // exactly and returns the first match, so a name belongs in one topic only.
  std::vector<std::string> keys;
  // The text without the "-" row that opens each screen; TopicScreen adds that. The _cc suffix
  // turns each ^C into the colour byte 0x03, so a line containing ^C needs it.
  std::vector<std::string> lines;
};

// The help texts, copied line for line from the client's documented help.
const std::vector<Topic>& Topics() {
  // Built on the first call and kept until the program ends, so the returned reference, and
  // references to the topics in it, stay valid.
  static const std::vector<Topic> topics = {
    {{"HELP"},
     {"- Command help for ^C0/HELP"_cc,
      "  ^C5Description^C0:^C Invokes internal help system. You can specify a command"_cc,
      "  after ^C0/HELP^C to see a more detailed description of it."_cc,
      "  ^C5Syntax^C0:^C /HELP <command>"_cc}},
    {{"ACCEPT"},
     {"- Command help for ^C0/ACCEPT"_cc,
      "  ^C5Description^C0:^C Accepts the most recently offered DCC file transfer."_cc,
      "  ^C5Syntax^C0:^C /ACCEPT"_cc}},
    {{"STOP", "STOPDCC"},
     {"- Command help for ^C0/STOP^C and ^C0/STOPDCC"_cc,
      "  ^C5Description^C0:^C Cancels any currently active DCC file transfer."_cc,
      "  ^C5Syntax^C0:^C /STOP"_cc}},
    {{"SERVER"},
     {"- Command help for ^C0/SERVER"_cc,
      "  ^C5Description^C0:^C Connect to a server by host name or address (IPv6 too)."_cc,
      "  A plus sign before the port means TLS; a lone + means +6697."_cc,
      "  ^C5Syntax^C0:^C /SERVER [Host name or address] [Port or +Port]"_cc}},
    {{"MSG"},
     {"- Command help for ^C0/MSG"_cc,
      "  ^C5Description^C0:^C Sends a message to a recipient other than the current query."_cc,
      "  ^C5Syntax^C0:^C /MSG [Recipient] [Message]"_cc}},
    {{"ME"},
     {"- Command help for ^C0/ME"_cc,
      "  ^C5Description^C0:^C Sends an action message to the current query focus."_cc,
      "  ^C5Syntax^C0:^C /ME [Your action]"_cc}},
    {{"WHOIS"},
     {"- Command help for ^C0/WHOIS"_cc,
      "  ^C5Description^C0:^C Requests information about a user from the server."_cc,
      "  ^C5Syntax^C0:^C /WHOIS [User]"_cc}},
    {{"NAMES"},
     {"- Command help for ^C0/NAMES"_cc,
      "  ^C5Description^C0:^C Lists all of the users in the specified channel."_cc,
      "  ^C5Syntax^C0:^C /NAMES [Channel]"_cc}},
    {{"LIST"},
     {"- Command help for ^C0/LIST"_cc,
      "  ^C5Description^C0:^C Get a channel list from the server. You can specify an"_cc,
      "  optional search string to see only channels containg it in their names."_cc,
      "  ^C5Syntax^C0:^C /LIST [Search string]"_cc}},
    {{"TOPIC"},
     {"- Command help for ^C0/TOPIC"_cc,
      "  ^C5Description^C0:^C Reads the topic from the channel you specify. You may also"_cc,
      "  follow the channel name with a new topic line to change it if you have"_cc,
      "  the permission to do so."_cc,
      "  ^C5Syntax^C0:^C /TOPIC [Channel] [New topic line]"_cc}},
    {{"MODE"},
     {"- Command help for ^C0/MODE"_cc,
      "  ^C5Description^C0:^C Allows you to set channel modes if you have permission."_cc,
      "  ^C5Syntax^C0:^C /MODE [Channel] [Modes]"_cc}},
    {{"NICK"},
     {"- Command help for ^C0/NICK"_cc,
      "  ^C5Description^C0:^C This will change your current nickname on a server."_cc,
      "  ^C5Syntax^C0:^C /NICK [New nickname]"_cc}},
    {{"JOIN", "J"},
     {"- Command help for ^C0/JOIN"_cc,
      "  ^C5Description^C0:^C Attempts to join the specified channel on a server."_cc,
      "  ^C5Syntax^C0:^C /JOIN [Channel]"_cc}},
    {{"PART"},
     {"- Command help for ^C0/PART"_cc,
      "  ^C5Description^C0:^C Leave a channel you specify. If none, then leaves the"_cc,
      "  channel that currently has query focus."_cc,
      "  ^C5Syntax^C0:^C /PART [Channel]"_cc}},
    {{"QUERY"},
     {"- Command help for ^C0/QUERY"_cc,
      "  ^C5Description^C0:^C Change the query focus to a new user or channel. A query"_cc,
      "  focus determines what channel or user receives the messages you type."_cc,
      "  ^C5Syntax^C0:^C /QUERY [Channel or user]"_cc}},
    {{"WINDOW"},
     {"- Command help for ^C0/WINDOW"_cc,
      "  ^C5Description^C0:^C Lists the numbered channels and conversations, or makes number N the focus."_cc,
      "  ^C5Syntax^C0:^C /WINDOW [Number]"_cc}},
    {{"CLOSE"},
     {"- Command help for ^C0/CLOSE"_cc,
      "  ^C5Description^C0:^C Closes a private conversation (the focus one without a nickname)."_cc,
      "  ^C5Syntax^C0:^C /CLOSE [Nickname]"_cc}},
    {{"HISTORY"},
     {"- Command help for ^C0/HISTORY"_cc,
      "  ^C5Description^C0:^C Shows older messages of the query focus, when the server keeps them."_cc,
      "  ^C5Syntax^C0:^C /HISTORY [Number]"_cc}},
    {{"RAW", "QUOTE"},
     {"- Command help for ^C0/RAW"_cc,
      "  ^C5Description^C0:^C Sends a line you type to the server verbatim. This is"_cc,
      "  really just for debugging. Only use it if you have knowledge of the IRC"_cc,
      "  protocol."_cc,
      "  ^C5Syntax^C0:^C /RAW [Line to send]"_cc}},
    {{"CLEAR"},
     {"- Command help for ^C0/CLEAR"_cc,
      "  ^C5Description^C0:^C Completely clears the display memory and gives a fresh screen."_cc,
      "  ^C5Syntax^C0:^C /CLEAR"_cc}},
    {{"DISCONNECT", "DISCON", "DIS"},
     {"- Command help for ^C0/DISCONNECT /DISCON^C and ^C0/DIS"_cc,
      "  ^C5Description^C0:^C Disconnects from any currently connected server."_cc,
      "  ^C5Syntax^C0:^C /DISCONNECT"_cc}},
    {{"CTCP"},
     {"- Command help for ^C0/CTCP"_cc,
      "  ^C5Description^C0:^C Asks a user's client for VERSION, PING, TIME or CLIENTINFO."_cc,
      "  ^C5Syntax^C0:^C /CTCP [Nickname] [Request] [Text]"_cc}},
    {{"QUIT"},
     {"- Command help for ^C0/QUIT"_cc,
      "  ^C5Description^C0:^C Closes any current server connection and exits Halvane."_cc,
      "  ^C5Syntax^C0:^C /QUIT"_cc}},
    {{"AWAY"},
     {"- Command help for ^C0/AWAY"_cc,
      "  ^C5Description^C0:^C Marks you away with the reason you give, or back without one."_cc,
      "  ^C5Syntax^C0:^C /AWAY [Reason]"_cc}},
    {{"NOTICE"},
     {"- Command help for ^C0/NOTICE"_cc,
      "  ^C5Description^C0:^C Sends a notice to a user or channel; clients never answer one."_cc,
      "  ^C5Syntax^C0:^C /NOTICE [Recipient] [Text]"_cc}},
    {{"INVITE"},
     {"- Command help for ^C0/INVITE"_cc,
      "  ^C5Description^C0:^C Invites a user to a channel, the query focus when none is given."_cc,
      "  ^C5Syntax^C0:^C /INVITE [Nickname] [Channel]"_cc}},
    {{"KICK"},
     {"- Command help for ^C0/KICK"_cc,
      "  ^C5Description^C0:^C Removes a user from a channel, the query focus when none is"_cc,
      "  given, with an optional reason.",
      "  ^C5Syntax^C0:^C /KICK [Channel] [Nickname] [Reason]"_cc}},
    {{"IGNORE"},
     {"- Command help for ^C0/IGNORE"_cc,
      "  ^C5Description^C0:^C Hides the messages, notices and invitations of anyone whose"_cc,
      "  nick!user@host matches the mask (* and ? are wild cards; a bare nickname is",
      "  nick!*@*). Without a mask, lists those ignored. They are kept in IGNORE.INI.",
      "  ^C5Syntax^C0:^C /IGNORE [Mask]"_cc}},
    {{"UNIGNORE"},
     {"- Command help for ^C0/UNIGNORE"_cc,
      "  ^C5Description^C0:^C Stops ignoring the mask given to ^C0/IGNORE^C."_cc,
      "  ^C5Syntax^C0:^C /UNIGNORE [Mask]"_cc}},
    {{"OP", "DEOP"},
     {"- Command help for ^C0/OP^C and ^C0/DEOP"_cc,
      "  ^C5Description^C0:^C Gives or takes channel operator status in the query focus."_cc,
      "  ^C5Syntax^C0:^C /OP [Nickname ...]"_cc}},
    {{"VOICE", "DEVOICE"},
     {"- Command help for ^C0/VOICE^C and ^C0/DEVOICE"_cc,
      "  ^C5Description^C0:^C Gives or takes the right to speak in the query focus."_cc,
      "  ^C5Syntax^C0:^C /VOICE [Nickname ...]"_cc}},
    {{"BAN"},
     {"- Command help for ^C0/BAN"_cc,
      "  ^C5Description^C0:^C Bans a mask from the query focus; a nickname bans its host"_cc,
      "  when it is known, else nick!*@*.",
      "  ^C5Syntax^C0:^C /BAN [Mask or nickname]"_cc}},
  };
  return topics;
}

// Row positions matter here. Counted from 0, the command names stand on rows 3 to 6, where the
// command row test reads them by index, and the total of 21 is asserted as well. A row added above
// the commands shifts those indexes.
std::vector<std::string> GeneralScreen() {
  return {
      "-",
      "- This is the ^C0Halvane^C help display."_cc,
      "- ^C4Command list^C0:^C (Type ^C0/HELP <command>^C for extended help on something)"_cc,
      "- ^C0/HELP /SERVER /DISCONNECT /CLEAR /JOIN /PART /QUERY /MSG /ME /NICK"_cc,
      "  ^C0/MODE /TOPIC /RAW /ACCEPT /STOPDCC /WHOIS /NAMES /LIST /CTCP /HISTORY /QUIT"_cc,
      "  ^C0/AWAY /NOTICE /INVITE /KICK /IGNORE /UNIGNORE /OP /DEOP /VOICE /DEVOICE /BAN"_cc,
      "  ^C0/WINDOW /CLOSE"_cc,
      "-",
      "- Also, the ^C0Page Up^C and ^C0Page Down^C buttons will scroll through the buffered log."_cc,
      "- ^C0Alt+B^C inserts a BOLD marker. ^C0Alt+C^C inserts a COLOR marker. You need to type a"_cc,
      "- valid number from the mIRC color set after the color marker for it to work."_cc,
      "- ^C0Alt+F^C opens the file menu, ^C0Alt+O^C opens the options menu, and ^C0Alt+D"_cc,
      "- opens the DCC menu. The ^C0Escape^C button exits any drop down menu."_cc,
      "- ^C0Left Right Home End Delete Ctrl+arrows^C edit, ^C0Up Down^C recall, ^C0Tab^C completes."_cc,
      "- ^C0Ctrl+A Ctrl+E^C go to the start and the end; ^C0Ctrl+U Ctrl+K^C cut to the start and"_cc,
      "- to the end, ^C0Ctrl+W^C the word before the cursor; ^C0Ctrl+Y^C puts back what was cut."_cc,
      "- ^C0Ctrl+B Ctrl+C Ctrl+O Ctrl+_ Ctrl+V^C insert BOLD, COLOR, reset, underline and"_cc,
      "- reverse markers. ^C0Ctrl+L^C redraws. ^C0Alt+A^C: activity. ^C0Alt+V^C: the focus alone."_cc,
      "- ^C0Alt+1^C to ^C0Alt+0^C, ^C0Ctrl+N^C and ^C0Ctrl+P^C go to another channel or conversation."_cc,
      "-",
      "- For more help, see ^C0man halvane^C and the README."_cc,
  };
}

// Builds the expected screen for a key spelt exactly as in the table. For "STOP" that is the "-"
// row followed by the topic's three lines, four in all.
std::vector<std::string> TopicScreen(const std::string& key) {
  for (const Topic& topic : Topics()) {
    for (const std::string& candidate : topic.keys) {
      if (candidate == key) {
        std::vector<std::string> screen = {"-"};
        screen.insert(screen.end(), topic.lines.begin(), topic.lines.end());
        return screen;
      }
    }
  }
  // ADD_FAILURE records the failure and carries on, which a function returning a value needs: the
  // fatal FAIL and ASSERT macros return without one.
  ADD_FAILURE() << "no topic " << key;
  return {};
}

// The caller passes the topic as the message prints it, in upper case and with one leading slash
// already taken off. For the input "//stop" that is "/STOP".
std::vector<std::string> UnknownTopic(const std::string& shownTopic) {
  // The suffix applies to the literals alone, so the topic's own characters go in unconverted. The
  // space after ^C0 ends the colour number, so a topic starting with a digit cannot be read as
  // part of it.
  return {"-", "- ^C4No extended help available for^C0 "_cc + shownTopic + "^C4."_cc};
}

// Works on its own copy, so the table's key passed in stays in upper case.
std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7f may
  // be negative, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class HelpTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    // The observer captures this fixture, so it must not stay installed after the fixture is
    // destroyed; TearDown takes it out.
    screen::SetAppendObserver([this](const std::string& text) { shown_.push_back(text); });
  }
  void TearDown() override { screen::SetAppendObserver(nullptr); }

  // Clearing first lets a test call this in a loop and get the lines of the latest call alone. The
  // result is a copy, so a later call does not alter one already returned.
  std::vector<std::string> Help(const std::string& topic) {
    shown_.clear();
    irc::ShowHelp(topic);
    return shown_;
  }

  // One entry for each observer call, in the order the lines were appended.
  std::vector<std::string> shown_;
};

void ExpectSameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                     const std::string& topic) {
  // The sizes must agree before the loop indexes both vectors by the same i. ASSERT_EQ returns
  // from this helper only, so a caller looping over topics goes on to the next one.
  ASSERT_EQ(actual.size(), expected.size()) << "topic \"" << topic << "\"";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // EXPECT_EQ reports each differing line instead of stopping at the first; i + 1 numbers them
    // from 1.
    EXPECT_EQ(actual[i], expected[i]) << "topic \"" << topic << "\", line " << i + 1;
  }
}

TEST_F(HelpTest, EmptyTopicGivesTheTwentyOneLineGeneralScreen) {
  // Checks the expected text itself, so a row added to or lost from the copy above is noticed even
  // if the client's screen changed in the same way.
  ASSERT_EQ(GeneralScreen().size(), 21u);
  ExpectSameLines(Help(""), GeneralScreen(), "");
  // Each line is one row of the window.
  for (const std::string& line : GeneralScreen()) {
    // Read anew for each line, because the earlier lines have already moved the count. A line that
    // wrapped onto a second row would give before + 2 and fail.
    const int before = static_cast<int>(screen::Window.rows.RowsPushed());
    screen::AppendLine(line);
    EXPECT_EQ(static_cast<int>(screen::Window.rows.RowsPushed()), before + 1) << line;
  }
}

// Every command the interpreter lists is on the general screen's four rows, and each row fits
// in the window.
TEST_F(HelpTest, CommandRowsListEveryCommandWithinTheWindow) {
  const std::vector<std::string> screen = Help("");
  std::string listed;
  for (std::size_t row : {3u, 4u, 5u, 6u}) {
    std::string shown = screen[row];
    // What is left after both erasures is the visible text: "^C0/HELP" becomes "/HELP". Removing
    // every 0 works because no command name on these rows contains one.
    std::erase(shown, '\x03');
    std::erase(shown, '0');
    // Measured before the two-character margin is cut off, since the margin takes up cells too.
    EXPECT_LE(shown.size(), static_cast<std::size_t>(screen::kShownCells)) << shown;
    // Drops the leading "- " or two spaces and adds a space, so the last name of one row does not
    // run into the first of the next.
    listed += shown.substr(2) + " ";
  }
  std::string expected;
  // Both strings end each name with a space and are compared whole, so the order of the names
  // counts as well as their presence.
  for (std::string_view command : irc::ListedCommands()) expected += std::string(command) + " ";
  EXPECT_EQ(listed, expected);
}

// Every key in any case, with and without one leading slash, gives its topic's lines.
TEST_F(HelpTest, EveryKeyInEverySpellingGivesItsTopic) {
  for (const Topic& topic : Topics()) {
    for (const std::string& key : topic.keys) {
      // For the key STOP these are "STOP", "stop", "/stop" and "/STOP". The expected screen is
      // looked up with the unchanged key, as TopicScreen does not fold case.
      for (const std::string& spelling : {key, Lower(key), "/" + Lower(key), "/" + key}) {
        ExpectSameLines(Help(spelling), TopicScreen(key), spelling);
      }
    }
  }
}

// The characters a help line shows: its colour codes (^C and up to two digits) take no cell.
std::size_t ShownCells(const std::string& line) {
  // "^C0/BAN" gives 4: the colour byte and its digit are skipped, then four characters are
  // counted. Each byte outside a colour code counts as one cell.
  std::size_t cells = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '\x03') {
      ++cells;
      continue;
    }
    // Stops with at on the last digit taken, and the outer loop then steps past it. The bound on
    // at + 1 covers a colour byte that ends the line, and a third digit counts as text.
    for (int digits = 0; digits < 2 && at + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[at + 1])); ++digits) ++at;
  }
  return cells;
}

// Every line of the everyday commands' topics fits in the window: nothing of it is cut.
TEST_F(HelpTest, EverydayTopicLinesFitTheWindow) {
  // OP and VOICE also cover DEOP and DEVOICE, which share their topics. Lines come from Help, so
  // the widths are those of the text really appended.
  for (const char* key : {"AWAY", "NOTICE", "INVITE", "KICK", "IGNORE", "UNIGNORE", "OP", "VOICE", "BAN"}) {
    for (const std::string& line : Help(key)) {
      EXPECT_LE(ShownCells(line), static_cast<std::size_t>(screen::kShownCells)) << line;
    }
  }
}

TEST_F(HelpTest, AliasesAndUnknownTopics) {
  struct Case {
    std::string topic;
    std::vector<std::string> expected;
  };
  // Only one slash is removed, so "//stop" is looked up as "/STOP" and not found. A lone "/"
  // leaves an empty name and gives the unknown-topic message, whereas a truly empty topic gives
  // the general screen.
  const Case cases[] = {
      {"stop", TopicScreen("STOP")},
      {"/stop", TopicScreen("STOP")},
      {"StopDcc", TopicScreen("STOP")},
      {"/STOPDCC", TopicScreen("STOP")},
      {"dis", TopicScreen("DISCONNECT")},
      {"discon", TopicScreen("DISCONNECT")},
      {"//stop", UnknownTopic("/STOP")},
      {"xyz", UnknownTopic("XYZ")},
      {"/", UnknownTopic("")},
      {"h", UnknownTopic("H")},  // the aliases of /HELP have no topic of their own
      {"?", UnknownTopic("?")},
      {"help2", UnknownTopic("HELP2")},
      {"d\xe9j\xe0", UnknownTopic("D\xe9J\xe0")},  // only a to z change case
  };
  for (const Case& c : cases) ExpectSameLines(Help(c.topic), c.expected, c.topic);
}

TEST_F(HelpTest, TheCallersTopicTextIsNotChanged) {
  // "/stop" needs both its slash removed and its case changed for the lookup, so either step done
  // on the caller's string would show.
  const std::string topic = "/stop";
  irc::ShowHelp(topic);
  EXPECT_EQ(topic, "/stop");
}

}  // namespace
