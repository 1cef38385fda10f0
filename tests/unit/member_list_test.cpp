// The member list of a frame 100 or more columns wide: its order, prefixes and colours, "+N
// more", F2 and /MEMBERS, and its following of joins, nickname changes and modes.
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "scripted_driver.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using Names = std::vector<std::string>;
// The vertical line of code page 437, as drawn in the column between the window and the list.
const std::string kSeparator = "\xB3";
// An extended key arrives as a NUL followed by its scan code. The braces make a string of these
// two characters; parentheses would ask for zero copies of character 60 and give an empty string.
const std::string kF2 = std::string{'\0', 60};

// The user "Mara", connected, in a frame of 120x35 unless a case says otherwise.
class MemberListTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    fake::IrcTest::SetUp();
    Connect();
    LayOut(35, 120);
  }
  // The size the platform reports and the screen's own layout are set together, so that they agree
  // before the next pass. ViewTop comes last because it is computed from the new layout.
  void LayOut(int rows, int cols) {
    fake_.terminalSize = {rows, cols};
    screen::LayOut(rows, cols);
    screen::Window.ViewTop = screen::Layout().NewestViewTop();
  }
  static void Feed(const Names& lines) {
    for (const std::string& line : lines) irc::HandleReceivedLine(line);
  }
  static void Join(const std::string& channel, const std::string& names) {
    Feed({":Mara!m@h JOIN :" + channel, ":irc.test 353 Mara = " + channel + " :" + names});
  }
  // One pass of the main screen: the list is kept at its end.
  static void Pass() { shell::MainLoopPass(); }
  // The list's row `n` (from 1) as shown: the prefix column and the name, blanks cut off.
  static std::string ListRow(int n) {
    const int cols = screen::Layout().cols;
    // List row 1 is screen row 3. At 120 columns the text spans columns 100 to 119: one for the
    // prefix, 19 for the name.
    std::string text = fake::RowText(2 + n, cols - 20, cols - 1);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string. A leading blank stays, which is why names without a prefix are expected as "
    // bob".
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  static Names ListRows(int count) {
    Names rows;
    for (int n = 1; n <= count; ++n) rows.push_back(ListRow(n));
    return rows;
  }
  // Reads the first cell of the name, not the prefix column, which may be blank.
  static uint8_t ListAttr(int n) { return fake::AttrAt(2 + n, screen::Layout().cols - 19); }
};

TEST_F(MemberListTest, MembersAreSortedByTheirHighestPrefixThenByNameWithTheirColours) {
  // PREFIX has to arrive before the names, since it decides which symbols are prefixes and how
  // they rank.
  Feed({":irc.test 005 Mara PREFIX=(qaohv)~&@%+ :are supported by this server"});
  Join("#chan", "zed +lee @+kim %max ~ned &oto Mara bob @Abe");
  Pass();
  // Within one prefix the names are ordered without regard to case: Abe before kim, and bob, Mara,
  // zed. The tenth, empty row shows that the list ends after nine members.
  EXPECT_EQ(ListRows(10), (Names{"~ned", "&oto", "@Abe", "@kim", "%max", "+lee", " bob", " Mara", " zed", ""}));
  // Prefixes from @ upwards share one colour and those below it another. Among the members without
  // a prefix, the user's own name stands out with 0x0F.
  const uint8_t attrs[] = {0x0A, 0x0A, 0x0A, 0x0A, 0x0B, 0x0B, 0x07, 0x0F, 0x07};
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(ListAttr(n), attrs[n - 1]) << "row " << n;
  // The separator column, and the window 21 columns narrower: its rows are cut at W-22.
  for (int row = 3; row <= 33; ++row) {
    EXPECT_EQ(fake::RowText(row, 99, 99), kSeparator) << "row " << row;
    EXPECT_EQ(fake::AttrAt(row, 99), 0x08);
  }
  // 120 - 22 = 98 cells of text.
  EXPECT_EQ(screen::Layout().ShownCells(), 98);
  EXPECT_EQ(screen::Window.Scrollback(1).size(), 99u);
}

TEST_F(MemberListTest, WithoutAnAtInPrefixEveryPrefixIsCyan) {
  Feed({":irc.test 005 Mara PREFIX=(yv)!+ :are supported by this server"});
  Join("#chan", "+lee !kim zed");
  Pass();
  // The order still follows PREFIX: "!" is named before "+", so kim comes before lee.
  EXPECT_EQ(ListRows(3), (Names{"!kim", "+lee", " zed"}));
  EXPECT_EQ(ListAttr(1), 0x0B);
  EXPECT_EQ(ListAttr(2), 0x0B);
}

TEST_F(MemberListTest, ALongNameIsCutTo19CellsAndRowsPastTheListSayHowManyMore) {
  const std::string longName = "averyveryverylongnickname";
  std::string names = longName;
  for (int k = 0; k < 40; ++k) names += " m" + std::to_string(100 + k);
  Join("#chan", names);
  Pass();
  EXPECT_EQ(ListRow(1), " " + longName.substr(0, 19));
  // 41 members and 31 rows: 30 names and "+11 more" on row H-2.
  EXPECT_EQ(ListRow(30), " m128");
  // The last row is given up for the count: row 1 holds the long name, rows 2 to 30 hold m100 to
  // m128, and m129 to m139 are the 11 left over.
  EXPECT_EQ(ListRow(31), "+11 more");
  EXPECT_EQ(fake::RowText(33, 100, 107), "+11 more");
}

TEST_F(MemberListTest, ExactlyAsManyMembersAsRowsShowWithoutAMoreRow) {
  std::string names;
  for (int k = 0; k < 31; ++k) names += " m" + std::to_string(100 + k);
  Join("#chan", names);
  Pass();
  // With 31 members for 31 rows the last row still holds a name; the count appears only from the
  // 32nd member on.
  EXPECT_EQ(ListRow(31), " m130");
}

TEST_F(MemberListTest, ItFollowsJoinsPartsNickChangesAndModes) {
  Join("#chan", "@kim lee Mara");
  Pass();
  EXPECT_EQ(ListRows(4), (Names{"@kim", " lee", " Mara", ""}));
  Feed({":abe!a@h JOIN :#chan"});
  Pass();
  EXPECT_EQ(ListRows(4), (Names{"@kim", " abe", " lee", " Mara"}));
  Feed({":lee!l@h NICK :Aaron"});
  Pass();
  EXPECT_EQ(ListRows(4), (Names{"@kim", " Aaron", " abe", " Mara"}));
  // The parameters are used up in the order of the letters: +o takes abe, -o takes kim, +v takes
  // Aaron.
  Feed({":kim!k@h MODE #chan +o-o+v abe kim Aaron"});
  Pass();
  EXPECT_EQ(ListRows(4), (Names{"@abe", "+Aaron", " kim", " Mara"}));
  // A mode with a parameter of its own before the prefix modes.
  Feed({":abe!a@h MODE #chan +kv secret kim"});
  Pass();
  EXPECT_EQ(ListRows(4), (Names{"@abe", "+Aaron", "+kim", " Mara"}));
  Feed({":kim!k@h PART #chan", ":abe!a@h QUIT :bye"});
  Pass();
  EXPECT_EQ(ListRows(3), (Names{"+Aaron", " Mara", ""}));
}

TEST_F(MemberListTest, ItFollowsTheFocusAndIsAbsentForAQueryTheWindowTakingTheFullWidthAgain) {
  Join("#one", "kim Mara");
  Join("#two", "lee Mara");
  Pass();
  // The channel joined last has the focus, so its members are the ones listed.
  EXPECT_EQ(ListRow(1), " lee");
  shell::InputLine = "/QUERY #one";
  irc::SubmitInput(shell::InputLine);
  Pass();
  EXPECT_EQ(ListRow(1), " kim");
  // These lines are added while the list is shown, so each is first cut at 98 cells. Without the
  // list 130 characters make rows of 119 and 11, which tells a fresh cut from the old one.
  for (int k = 0; k < 30; ++k) screen::AppendLine(std::string(130, 'x'));
  irc::SubmitInput("/QUERY kim");
  Pass();
  EXPECT_FALSE(screen::Layout().memberList);
  EXPECT_EQ(screen::Window.Scrollback(1).size(), 120u);
  // The window's rows are cut again at 119 cells and drawn over the list's columns (below
  // them, the line of the new focus).
  EXPECT_EQ(fake::RowText(32, 1, 119), std::string(11, 'x') + std::string(108, ' '));
  EXPECT_EQ(fake::RowText(31, 1, 119), std::string(119, 'x'));
}

TEST_F(MemberListTest, F2AndMembersHideAndShowItCuttingTheWindowAgain) {
  Join("#chan", "kim Mara");
  Pass();
  ASSERT_TRUE(screen::Layout().memberList);
  // The key is only queued here; the next pass reads it and hides the list.
  fake_.keys.push_back(kF2);
  Pass();
  EXPECT_FALSE(screen::Layout().memberList);
  // The separator's column must be blank again, not just the flag in the layout cleared.
  EXPECT_EQ(fake::RowText(3, 99, 99), " ");
  irc::SubmitInput("/members");
  Pass();
  EXPECT_TRUE(screen::Layout().memberList);
  EXPECT_EQ(ListRow(1), " kim");
}

TEST_F(MemberListTest, BelowOneHundredColumnsF2AndMembersSaySoAndNothingShows) {
  // 99 columns is one short of the least width.
  LayOut(25, 99);
  Join("#chan", "kim Mara");
  Pass();
  EXPECT_FALSE(screen::Layout().memberList);
  std::vector<std::string> lines;
  screen::SetAppendObserver([&](const std::string& line) { lines.push_back(line); });
  fake_.keys.push_back(kF2);
  Pass();
  irc::SubmitInput("/MEMBERS");
  // The literal is split after \x03 because a hex escape takes in every hex digit that follows;
  // joined, the colour digit 3 would become part of the escape.
  const std::string message = "- \x03" "3The member list needs a terminal at least 100 columns wide.";
  EXPECT_EQ(lines, (Names{message, message}));
  EXPECT_FALSE(screen::Layout().memberList);
}

TEST_F(MemberListTest, AResizeBelowOneHundredColumnsTakesItAwayAndBackBringsItAgain) {
  Join("#chan", "kim Mara");
  Pass();
  // Exactly 100 columns is still wide enough.
  fake_.ResizeTo(30, 100);
  Pass();
  EXPECT_TRUE(screen::Layout().memberList);
  EXPECT_EQ(ListRow(1), " kim");
  fake_.ResizeTo(25, 80);
  Pass();
  EXPECT_FALSE(screen::Layout().memberList);
  EXPECT_EQ(screen::Window.Scrollback(1).size(), 80u);
  fake_.ResizeTo(43, 132);
  Pass();
  EXPECT_TRUE(screen::Layout().memberList);
  // At 132 columns the list begins at column 132 - 20 = 112.
  EXPECT_EQ(fake::RowText(3, 112, 115), " kim");
}

TEST_F(MemberListTest, HelpMembers) {
  std::vector<std::string> lines;
  screen::SetAppendObserver([&](const std::string& line) { lines.push_back(line); });
  irc::SubmitInput("/HELP MEMBERS");
  EXPECT_EQ(lines, (Names{"-", "- Command help for \x03" "0/MEMBERS",
                          "  \x03" "5Description\x03" "0:\x03 Shows or hides the member list of a terminal 100 or more columns wide.",
                          "  \x03" "5Syntax\x03" "0:\x03 /MEMBERS"}));
}

}  // namespace
