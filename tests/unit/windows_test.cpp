// Several channels and conversations in one window: where the focus goes when one is left,
// closed or renamed, their numbers, the keys that switch among them, the activity on row 2,
// the view of the focus alone and the count of new lines below.
#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/windows.hpp"
#include "platform/key_decoder.hpp"
#include "screen/screen.hpp"
#include "scripted_driver.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

const std::string kFocusRow = "- ^C3Changing query focus to^C4 "_cc;

// Drives the client from both ends: Receive and Join play the server, Keys and Command play the
// user. Results are read back from the rows collected in appended_, from the window list in
// irc::Windows and from the cells of the fake screen.
class WindowsTest : public fake::IrcTest {
 protected:
  // The welcome is received after Connect so that each test starts registered as Mara, the
  // nickname the later lines rely on to tell the user's own joins and parts from those of others.
  void SetUp() override {
    fake::IrcTest::SetUp();
    Connect();
    Receive(":irc.test 001 Mara :Welcome\r\n");
  }
  // Queues one read for the scripted driver and pumps it at once, so the effects are in place when
  // the call returns. The line end is added here; a caller that brings its own merely sends an
  // empty line after it.
  void Receive(const std::string& bytes) {
    driver_.reads.push_back(bytes + "\r\n");
    irc::PumpReceive(false);
  }
  // The prefix carries the user's own nickname, so this is the server confirming Mara's join. No
  // JOIN command goes through the client first.
  void Join(const std::string& channel) { Receive(":Mara!m@h JOIN :" + channel); }
  // Queues all the keys first and then runs main loop passes until the queue is empty, so several
  // keys in one call are handled in order. An extended key takes the two-character form, a NUL
  // followed by its code; any other key is a single character.
  void Keys(const std::vector<platform::Key>& keys) {
    for (const platform::Key& key : keys) {
      fake_.keys.push_back(key.IsExtended() ? std::string{'\0', static_cast<char>(key.code)} : std::string(1, key.AsChar()));
    }
    while (!fake_.keys.empty()) shell::MainLoopPass();
  }
  void Command(const std::string& line) { irc::InterpretCommand(line); }
  // Returns the targets in the order they were announced since appended_ was last cleared. A test
  // that wants just the rows of its own steps has to clear appended_ first.
  Lines FocusRows() const {
    Lines rows;
    for (const std::string& line : appended_) {
      if (line.starts_with(kFocusRow)) rows.push_back(line.substr(kFocusRow.size()));
    }
    return rows;
  }
  std::vector<int> Numbers() const {
    std::vector<int> numbers;
    for (const irc::NumberedWindow& window : irc::Windows.windows) numbers.push_back(window.number);
    return numbers;
  }
  // Window numbers start at 1, so 0 can stand for "no such window".
  int NumberOf(const std::string& name) const {
    const irc::NumberedWindow* window = irc::FindWindow(name);
    return window != nullptr ? window->number : 0;
  }
  // The window rows shown, without their blank ends, the empty ones left out.
  Lines ShownRows() {
    // The cells are read from the fake screen, so the window has to be redrawn before they reflect
    // the current view and focus.
    screen::RedrawWindow(false);
    Lines rows;
    for (int row = screen::kFirstWindowRow; row < screen::kFirstWindowRow + screen::kWindowRows; ++row) {
      std::string text = fake::RowText(row, 1, screen::kShownCells);
      // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
      // is erased and the row is then left out.
      text.erase(text.find_last_not_of(' ') + 1);
      if (!text.empty()) rows.push_back(text);
    }
    return rows;
  }
  // Refreshes the status and draws it before reading, so the text is current. Trailing blanks are
  // cut but the blank in column 1 stays, which is why the expected strings begin with a space.
  std::string Row2() {
    screen::RefreshStatus();
    screen::DrawStatusChanges(true);
    std::string text = fake::RowText(2, 1, screen::kShownCells);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
};

// ---- The focus table ----

struct FocusCase {
  const char* name;
  std::vector<std::string> steps;  // server lines, or commands when they start with "/"
  std::string focusAfter;
  Lines focusRows;  // the focus rows the steps showed
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the fixture already has.
class FocusTableTest : public WindowsTest, public ::testing::WithParamInterface<FocusCase> {};

// Before each case: #one joined, then #two, the focus, and a conversation with kim open.
TEST_P(FocusTableTest, TheFocusMovesOnlyWhenItsOwnWindowGoes) {
  const FocusCase& c = GetParam();
  Join("#one");
  Join("#two");
  Receive(":kim!k@h JOIN :#one");
  Receive(":kim!k@h PRIVMSG Mara :hello");
  // Checks the starting point: kim's private message opened a conversation without taking the
  // focus from #two.
  ASSERT_EQ(irc::Connection.QueryFocus, "#two");
  // Drops the rows of the setup, so that FocusRows compares just what the steps of the case
  // showed.
  appended_.clear();
  for (const std::string& step : c.steps) {
    if (step.starts_with("/")) {
      Command(step);
    } else {
      Receive(step);
    }
  }
  EXPECT_EQ(irc::Connection.QueryFocus, c.focusAfter);
  EXPECT_EQ(FocusRows(), c.focusRows);
}

// The successor is the window last in focus, not just any open one. With /QUERY kim and then
// /QUERY #two, parting #two leads to kim rather than #one. In "the last channel left gives none"
// kim's conversation is still open, but it never had the focus, so the result is empty. The
// expected rows also show that /QUERY itself prints no focus row: that three-step case expects the
// single row "kim".
INSTANTIATE_TEST_SUITE_P(
    Table, FocusTableTest,
    ::testing::Values(
        FocusCase{"part of another channel keeps the focus", {":Mara!m@h PART #one :bye"}, "#two", {}},
        FocusCase{"kick from another channel keeps the focus", {":op!o@h KICK #one Mara :out"}, "#two", {}},
        FocusCase{"part of the focus goes to the one in focus before", {":Mara!m@h PART #two"}, "#one", {"#one"}},
        FocusCase{"kick from the focus goes to the one in focus before", {":op!o@h KICK #two Mara :out"}, "#one", {"#one"}},
        FocusCase{"the last channel left gives none", {":Mara!m@h PART #one", ":Mara!m@h PART #two"}, "", {"<none>"}},
        FocusCase{"a conversation that was the focus is next in line",
                  {"/QUERY kim", "/QUERY #two", ":Mara!m@h PART #two"}, "kim", {"kim"}},
        FocusCase{"nick of the focus follows it", {"/QUERY kim", ":kim!k@h NICK :kimberly"}, "kimberly", {"kimberly"}},
        FocusCase{"nick of another keeps the focus", {":kim!k@h NICK :kimberly"}, "#two", {}},
        FocusCase{"close of the focus goes to the one in focus before", {"/QUERY kim", "/CLOSE"}, "#two", {"#two"}},
        FocusCase{"close of another keeps the focus", {"/CLOSE kim"}, "#two", {}}),
    [](const ::testing::TestParamInfo<FocusCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "nick of
      // the focus follows it" becomes "nick_of_the_focus_follows_it". Two case names must not
      // become equal this way. The cast keeps a negative char out of isalnum, where it would be
      // undefined.
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      return name;
    });

TEST_F(WindowsTest, TheFocusRowShowsOnceAfterAReconnect) {
  Join("#one");
  Join("#two");
  driver_.state = net::ConnState::Closed;
  irc::CheckServerClosed();
  // Moves the fake clock to the moment the next main loop timer is due, so the reconnect runs
  // without real waiting.
  fake_.monotonicMs = platform::NextTimerDue(platform::LoopKind::Main);
  platform::RunDueTimers(platform::LoopKind::Main);
  Receive(":irc.test 001 Mara :Welcome");
  // Cleared after the new welcome, so the count covers the two rejoins alone. Rejoining #one must
  // add no row of its own, although it comes back first.
  appended_.clear();
  Join("#one");
  Join("#two");
  EXPECT_EQ(FocusRows(), Lines{"#two"});
  EXPECT_EQ(irc::Connection.QueryFocus, "#two");
}

// ---- Numbers ----

TEST_F(WindowsTest, NumbersAreTheLowestFreeInTheOrderOpened) {
  Join("#a");
  Join("#b");
  Join("#c");
  Receive(":Mara!m@h PART #b");
  Receive(":kim!k@h PRIVMSG Mara :hi");  // a conversation takes the free 2
  Receive(":lou!l@h NOTICE Mara :a notice opens none");
  Join("#d");
  EXPECT_EQ(NumberOf("#a"), 1);
  EXPECT_EQ(NumberOf("kim"), 2);
  EXPECT_EQ(NumberOf("#c"), 3);
  EXPECT_EQ(NumberOf("#d"), 4);
  EXPECT_EQ(NumberOf("lou"), 0);
  // Closing kim frees number 2 again, and zed takes it rather than 5. The listing below therefore
  // goes by number: zed was opened last but stands second.
  Command("/CLOSE kim");
  Command("/QUERY zed");
  EXPECT_EQ(NumberOf("zed"), 2);
  appended_.clear();
  Command("/WINDOW");
  EXPECT_EQ(appended_, (Lines{"- 1 #a", "- 2 zed", "- 3 #c", "- 4 #d"}));
}

TEST_F(WindowsTest, TheFiftyFirstConversationClosesTheOneIdleLongest) {
  // No channel is joined here, so peer n holds number n. When the conversation with late needs
  // room, peer2 is closed and its number 2 is the lowest free one, which late then gets.
  for (int n = 1; n <= 50; ++n) Receive(":peer" + std::to_string(n) + "!p@h PRIVMSG Mara :hi");
  Receive(":peer1!p@h PRIVMSG Mara :still here");  // peer2 is now the idlest
  Receive(":late!l@h PRIVMSG Mara :hi");
  EXPECT_EQ(irc::Windows.windows.size(), irc::kMaxQueries);
  EXPECT_EQ(NumberOf("peer2"), 0);
  EXPECT_EQ(NumberOf("late"), 2);
  EXPECT_NE(NumberOf("peer1"), 0);
}

// Each window keeps a scrollback of its own: a server that joins the user to channel after
// channel gets no more of them than the channels the members keep.
TEST_F(WindowsTest, ChannelWindowsStopAtTheChannelsKept) {
  for (std::size_t n = 0; n < irc::kMaxChannelsKept + 20; ++n) Join("#c" + std::to_string(n));
  EXPECT_EQ(irc::Windows.windows.size(), irc::kMaxChannelsKept);
  EXPECT_EQ(screen::Views.open.size(), irc::kMaxChannelsKept);
  // The names count from 0, so the last of the kMaxChannelsKept + 20 joins ends in
  // kMaxChannelsKept + 19. The newest channel still gets a window and the focus at the limit;
  // earlier ones make way.
  EXPECT_EQ(irc::Connection.QueryFocus, "#c" + std::to_string(irc::kMaxChannelsKept + 19));
}

// A JOIN that names no channel, with no focus yet, opens no window (it once left the focus
// pointing at a window it could not find).
TEST_F(WindowsTest, AJoinOfNoChannelOpensNoWindow) {
  // Two forms of the same mistake: a channel parameter that is empty, and no parameter at all.
  Receive(":Mara!m@h JOIN :");
  Receive(":Mara!m@h JOIN");
  EXPECT_TRUE(Numbers().empty());
  Join("#one");
  EXPECT_EQ(Numbers(), std::vector<int>{1});
}

TEST_F(WindowsTest, ChannelsLeaveTheListWhenTheConnectionEnds) {
  Join("#a");
  Command("/QUERY kim");
  irc::Disconnect("");
  EXPECT_EQ(NumberOf("#a"), 0);
  // The conversation outlives the connection and keeps number 2, although the end of #a has freed
  // 1: open windows are not renumbered.
  EXPECT_EQ(NumberOf("kim"), 2);
}

// ---- Keys ----

TEST_F(WindowsTest, AltDigitsCtrlNAndCtrlPSwitchWithoutARow) {
  using namespace platform::keys;
  for (const char* channel : {"#a", "#b", "#c"}) Join(channel);
  // The joins showed focus rows of their own; clearing them lets the check below prove that
  // switching by key adds none.
  appended_.clear();
  Keys({AltDigit('1')});
  EXPECT_EQ(irc::Connection.QueryFocus, "#a");
  Keys({kCtrlP});
  EXPECT_EQ(irc::Connection.QueryFocus, "#c");  // wraps back to the last
  // From #c the first Ctrl+N wraps to #a and the second goes on to #b.
  Keys({kCtrlN, kCtrlN});
  EXPECT_EQ(irc::Connection.QueryFocus, "#b");
  EXPECT_TRUE(appended_.empty());
  // The switching keys must not leave characters in the line being typed.
  EXPECT_EQ(shell::InputLine, "");
  const int bells = fake_.bells;
  Keys({AltDigit('0')});  // number 10 is free
  EXPECT_EQ(fake_.bells, bells + 1);
  EXPECT_EQ(irc::Connection.QueryFocus, "#b");
  EXPECT_EQ(Row2(), " Query focus: #b");
}

TEST_F(WindowsTest, WindowReachesNumbersBeyondTenAndBeepsAtAFreeOne) {
  for (int n = 1; n <= 12; ++n) Join("#c" + std::to_string(n));
  // Number 11 is out of reach of the Alt+digit keys, which end at 10 with Alt+0.
  Command("/WINDOW 11");
  EXPECT_EQ(irc::Connection.QueryFocus, "#c11");
  const int bells = fake_.bells;
  Command("/WINDOW 13");
  EXPECT_EQ(fake_.bells, bells + 1);
  appended_.clear();
  Command("/WINDOW eleven");
  EXPECT_EQ(appended_, Lines{"- ^C4ERROR!^C3 /WINDOW takes the number of a channel or conversation."_cc});
  // Neither the free number nor the word moved the focus.
  EXPECT_EQ(irc::Connection.QueryFocus, "#c11");
}

TEST_F(WindowsTest, AltAGoesToAPrivateLineOrANamingFirstThenTheOldestMessage) {
  using namespace platform::keys;
  for (const char* channel : {"#a", "#b", "#c", "#d"}) Join(channel);
  Receive(":kim!k@h JOIN :#a");                  // #a: events only
  Receive(":kim!k@h PRIVMSG #b :first");         // #b: a message
  Receive(":kim!k@h PRIVMSG #c :later");         // #c: a later message
  Receive(":kim!k@h PRIVMSG #c :Mara: look");    // #c: names the user
  // #b has the older message, but the line naming Mara puts #c first. Gaining the focus clears a
  // window's mark, so the next Alt+A finds #b, and after that just the join in #a is left.
  Keys({Alt('A')});
  EXPECT_EQ(irc::Connection.QueryFocus, "#c");
  Keys({Alt('A')});
  EXPECT_EQ(irc::Connection.QueryFocus, "#b");
  const int bells = fake_.bells;
  Keys({Alt('A')});  // joins alone are not pressing
  EXPECT_EQ(fake_.bells, bells + 1);
  EXPECT_EQ(irc::Connection.QueryFocus, "#b");
}

// ---- Activity ----

TEST_F(WindowsTest, ActivityNumbersAndTheirColours) {
  Join("#a");  // 1
  Join("#b");  // 2
  Join("#c");  // 3
  Join("#d");  // 4, the focus
  Receive(":kim!k@h JOIN :#a");
  Receive(":kim!k@h PRIVMSG #b :hello");
  Receive(":kim!k@h PRIVMSG #c :hello Mara");
  Receive(":lou!l@h PRIVMSG Mara :psst");  // conversation 5
  Receive(":kim!k@h PRIVMSG #d :in the focus");
  // Number 4 is missing because #d has the focus. Joins give 0x78, messages 0x70, and both a line
  // naming the user and a private message 0x74.
  EXPECT_EQ(screen::Bars.activity,
            (std::vector<screen::ActivityMark>{{1, 0x78}, {2, 0x70}, {3, 0x74}, {5, 0x74}}));
  EXPECT_EQ(Row2(), " Query focus: #d  Act: 1,2,3,5");
  // The screen column of the first number. The text starts in column 2 and "Query focus: #d  Act:
  // " is 22 characters long, so act is 24; the numbers 1, 2, 3 and 5 stand in columns 24, 26, 28
  // and 30 with commas between them.
  const int act = 2 + static_cast<int>(std::string("Query focus: #d  Act: ").size());
  EXPECT_EQ(fake::AttrAt(2, act), 0x78);
  EXPECT_EQ(fake::AttrAt(2, act + 1), 0x70);  // the comma
  EXPECT_EQ(fake::AttrAt(2, act + 2), 0x70);
  EXPECT_EQ(fake::AttrAt(2, act + 4), 0x74);
  EXPECT_EQ(fake::AttrAt(2, act + 6), 0x74);
  // A message after joins makes the number black; the focus clears it.
  Receive(":kim!k@h PRIVMSG #a :now a message");
  EXPECT_EQ(screen::Bars.activity.front(), (screen::ActivityMark{1, 0x70}));
  irc::FocusNumber(3);
  EXPECT_EQ(Row2(), " Query focus: #c  Act: 1,2,5");
}

TEST_F(WindowsTest, OwnLinesAndServerRepliesBringNoActivity) {
  Join("#a");
  Join("#b");
  // Sent to #a while #b has the focus, so a mark on #a would show if the user's own lines counted
  // as activity.
  Command("/MSG #a from me");
  Receive(":irc.test 372 Mara :- message of the day");
  Receive(":Mara!m@h MODE Mara +i");
  EXPECT_TRUE(screen::Bars.activity.empty());
}

struct ActivityRowCase {
  const char* name;
  // Filled by position in the cases: the focus, the number waiting, whether the focus view is on,
  // the count of new lines below, and the activity marks.
  screen::StatusRowState state;
  std::string text;  // row 2 from column 2
};

void PrintTo(const ActivityRowCase& c, std::ostream* os) { *os << c.name; }

// Both ends are included, so Marks(1, 9) gives nine marks, all in the colour for messages.
std::vector<screen::ActivityMark> Marks(int from, int to) {
  std::vector<screen::ActivityMark> marks;
  for (int n = from; n <= to; ++n) marks.push_back({n, screen::kAttrActivityMessages});
  return marks;
}

class ActivityRowTest : public ::testing::TestWithParam<ActivityRowCase> {};

TEST_P(ActivityRowTest, NumbersThatDoNotFitAreDroppedFromTheEnd) {
  const ActivityRowCase& c = GetParam();
  std::string text;
  for (const screen::StatusPiece& piece : screen::StatusRowPieces(c.state, 80)) text += piece.text;
  EXPECT_EQ(text, c.text);
  // The text starts in column 2, so 77 characters end in column 78.
  EXPECT_LE(text.size(), 77u);  // before column 79
}

// Forty characters with the "#", chosen so that the cases below land right at the edge of the row.
const std::string k40 = "#" + std::string(39, 'x');

// With k40, "Query focus: " and the name take 53 characters and "  Act: " 7 more, which leaves 17
// of 77. The numbers 1 to 9 with commas need exactly 17 and fit. For 1 to 12, stopping at 7 takes
// 13 plus 3 for the dots, 16 in all; stopping at 8 would take 18. With the 60-character name the
// row is at 73, so even the "  Act: " heading has no room and the whole part goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityRowTest,
    ::testing::Values(
        ActivityRowCase{"none", {"#a", 0, false, 0, {}}, "Query focus: #a"},
        ActivityRowCase{"all that go with the focus", {"#a", 3, true, 7, Marks(1, 2)},
                        "Query focus: #a (3 waiting) (view) (7 new below)  Act: 1,2"},
        ActivityRowCase{"all fit", {k40, 0, false, 0, Marks(1, 9)}, "Query focus: " + k40 + "  Act: 1,2,3,4,5,6,7,8,9"},
        ActivityRowCase{"the last ones dropped", {k40, 0, false, 0, Marks(1, 12)},
                        "Query focus: " + k40 + "  Act: 1,2,3,4,5,6,7..."},
        ActivityRowCase{"not one fits", {k40 + std::string(20, 'y'), 0, false, 0, Marks(10, 12)},
                        "Query focus: " + k40 + std::string(20, 'y')}),
    [](const ::testing::TestParamInfo<ActivityRowCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      return name;
    });

// ---- The view of the focus alone ----

TEST_F(WindowsTest, TheFocusViewLeavesOutTheLinesOfOtherTargets) {
  Join("#one");
  Join("#two");
  Receive(":kim!k@h JOIN :#one");
  Receive(":lou!l@h JOIN :#two");
  Receive(":kim!k@h PRIVMSG #one :in one");
  Receive(":lou!l@h PRIVMSG #two :in two");
  Receive(":kim!k@h PRIVMSG Mara :private");
  Receive(":irc.test 372 Mara :- the server's own line");
  Receive(":kim!k@h QUIT :gone");  // kim was in #one and in the conversation
  // Focusing #one before the view is turned on also clears its activity mark, which is why the row
  // 2 check below lists just the conversation, number 3.
  irc::FocusOn("#one");
  irc::ToggleFocusView();
  const Lines one = ShownRows();
  auto has = [](const Lines& rows, const std::string& part) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has(one, "in one"));
  EXPECT_TRUE(has(one, "the server's own line"));
  EXPECT_TRUE(has(one, "kim has quit IRC"));
  EXPECT_TRUE(has(one, "You have joined channel #one"));
  EXPECT_FALSE(has(one, "in two"));
  EXPECT_FALSE(has(one, "private"));
  EXPECT_FALSE(has(one, "lou has joined"));
  // #two was the focus when its line came; the conversation had a private line.
  EXPECT_EQ(Row2(), " Query focus: #one (view)  Act: 3");
  // Switching the focus switches the view.
  irc::FocusOn("kim");
  // The view is still on from before; moving the focus is enough to change which lines are shown.
  const Lines kim = ShownRows();
  EXPECT_TRUE(has(kim, "private"));
  EXPECT_TRUE(has(kim, "kim has quit IRC"));
  EXPECT_FALSE(has(kim, "in one"));
  // And Alt+V again shows every line.
  irc::ToggleFocusView();
  const Lines all = ShownRows();
  EXPECT_TRUE(has(all, "in one") && has(all, "in two") && has(all, "private"));
}

TEST_F(WindowsTest, AQuietChannelKeepsItsLinesInItsOwnView) {
  Join("#quiet");
  Join("#busy");
  Receive(":kim!k@h PRIVMSG #quiet :the quiet line");
  // The flood comes after the quiet line, so finding that line shows that #quiet's view does not
  // depend on how recent its lines are among those of all channels.
  for (int n = 0; n < 300; ++n) Receive(":lou!l@h PRIVMSG #busy :flood " + std::to_string(n));
  irc::FocusOn("#quiet");
  irc::ToggleFocusView();
  const Lines rows = ShownRows();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& row) { return row.find("the quiet line") != std::string::npos; }));
}

// ---- New lines below ----

TEST_F(WindowsTest, NewLinesBelowAreCountedUntilPageDownReachesTheBottom) {
  using namespace platform::keys;
  Join("#one");
  // Enough lines to leave something above the window, so that Page Up has rows to move to.
  for (int n = 0; n < 30; ++n) Receive(":kim!k@h PRIVMSG #one :line " + std::to_string(n));
  Keys({kPageUp});
  Receive(":kim!k@h PRIVMSG #one :a long line " + std::string(100, 'x'));  // two rows, one line
  Receive(":kim!k@h PRIVMSG #one :another");
  EXPECT_EQ(Row2(), " Query focus: #one (2 new below)");
  // The rows in view moved up with the three new ones: one Page Down is not yet the bottom.
  Keys({kPageDown});
  EXPECT_EQ(Row2(), " Query focus: #one (2 new below)");
  // A page is ten rows, the distance PageKeysScrollTheViewShown checks. After Page Up and three
  // new rows the view is 13 rows from the bottom; the first Page Down leaves 3, the second reaches
  // the bottom and clears the count. Until then the count stays at 2 lines, not a number of rows.
  Keys({kPageDown});
  EXPECT_EQ(Row2(), " Query focus: #one");
  Receive(":kim!k@h PRIVMSG #one :at the bottom");
  EXPECT_EQ(Row2(), " Query focus: #one");
}

TEST_F(WindowsTest, PageKeysScrollTheViewShown) {
  using namespace platform::keys;
  Join("#one");
  for (int n = 0; n < 30; ++n) Receive(":kim!k@h PRIVMSG #one :line " + std::to_string(n));
  Keys({Alt('V'), kPageUp});
  // The next line dereferences the result, so a missing window has to end the test here.
  ASSERT_NE(irc::FindWindow("#one"), nullptr);
  // With the focus view on, Page Up moves the view that belongs to #one by ten rows, while the
  // shared window stays at its newest position.
  EXPECT_EQ(irc::FindWindow("#one")->view->ViewTop, screen::kNewestViewTop - 10);
  EXPECT_EQ(screen::Window.ViewTop, screen::kNewestViewTop);
}

}  // namespace

namespace {

// A connection's end belongs to no channel: its rows stay in the view of every channel.
TEST_F(WindowsTest, TheRowsOfAConnectionsEndStayInEveryView) {
  Join("#one");
  Command("/QUERY kim");
  irc::ToggleFocusView();
  // The scripted driver reports a closed connection, and CheckServerClosed notices it and shows
  // the rows looked for below.
  driver_.state = net::ConnState::Closed;
  irc::CheckServerClosed();
  // The conversation is the stricter place to look: it has had no line of its own, and the rows
  // about the connection name neither kim nor a channel.
  irc::FocusOn("kim");
  const Lines rows = ShownRows();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& row) { return row.find("Reconnecting to") != std::string::npos; }))
      << ::testing::PrintToString(rows);
}

}  // namespace
