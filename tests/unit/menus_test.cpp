// The File, Options and DCC menus: drawing, the highlight, what the items do, and the pump
// that keeps the connection and the message window going around an open menu.
#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "dcc/dcc.hpp"
#include "scripted_driver.hpp"
#include "settings_fixture.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace {

using screen::operator""_cc;
using settings::Config;
using settings_test::ReadBytes;

// The braces pick the initializer-list constructor, so the string holds two characters, a zero
// byte and the scan code. Passing a plain literal that starts with a zero byte would give an empty
// string instead.
std::string Extended(uint8_t scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }
const std::string kUp = Extended(72), kDown = Extended(80), kLeft = Extended(75), kRight = Extended(77),
                  kAltF = Extended(33), kAltO = Extended(24), kAltD = Extended(32), kAltA = Extended(30),
                  kAltC = Extended(46), kPageUp = Extended(73), kF1 = Extended(59);
const std::string kEnter = "\r", kEscape = "\x1B";

const std::string kSeparator = "\xC4";
// The character that fills the first column of an option whose switch is 1; other values leave a
// blank there.
const std::string kMark = "\xFB";

enum class Which { File, Options, Dcc };

// Where a menu sits on the 80 by 25 screen, with rows and columns counted from 1. The last column
// is leftCol + width - 1, so File covers columns 2 to 17, Options 8 to 42 and Dcc 17 to 72. Row 2
// is the first row of every menu.
struct MenuShape {
  Which which;
  const char* name;
  int leftCol;
  int width;
  int lastRow;
  std::vector<int> items;  // rows that hold items
};

// The entries must stay in the order of Which, because ShapeOf uses the enum value as the index.
// In File, row 5 is a separator; in Dcc, row 5 is a separator and row 6 the offer line, so lastRow
// can lie below the last row that can be chosen.
const MenuShape kShapes[] = {
    {Which::File, "File", 2, 16, 6, {2, 3, 4, 6}},
    {Which::Options, "Options", 8, 35, 7, {2, 3, 4, 5, 6, 7}},
    {Which::Dcc, "Dcc", 17, 56, 6, {2, 3, 4}},
};

void Show(Which which) {
  switch (which) {
    case Which::File: ui::ShowFileMenu(); break;
    case Which::Options: ui::ShowOptionsMenu(); break;
    case Which::Dcc: ui::ShowDccMenu(); break;
  }
}

const MenuShape& ShapeOf(Which which) { return kShapes[static_cast<int>(which)]; }

// resize cuts as well as pads, so a text longer than the width would lose its end without notice.
// "FILE.ZIP from bob" is 17 characters, and padded to 40 it gains 23 spaces.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Common ground for the menu tests: a test queues keys, calls the real menu code, and then reads
// the outcome from the video memory, the settings, the lines appended to the window and what the
// scripted driver was asked to send. A closed menu's cells stay on the screen until something
// repaints them, which is why tests can look at a menu after it has closed.
class MenuTest : public settings_test::FileTest {
 protected:
  void SetUp() override {
    settings_test::FileTest::SetUp();
    // Set after the base class has done its own set-up, so these values hold whatever that leaves
    // in Config. Server lines in the tests below are addressed to "Mara" and depend on this
    // nickname.
    Config.TcpdrvVector = 0x61;
    Config.Nickname = "Mara";
    Config.UserLine = "Mara from the test";
    net::TcpSetTimeout(5);
  }
  void Keys(const std::vector<std::string>& keys) {
    for (const auto& key : keys) fake_.keys.push_back(key);
  }
  // Opens the menu and runs it until it closes (the keys must close it).
  void Run(Which which, const std::vector<std::string>& keys) {
    // The keys have to be queued first, because showing a menu does not return until the menu
    // closes.
    Keys(keys);
    Show(which);
  }
  // The item whose row is highlighted (0: none), and a check that only one is.
  int Highlighted(Which which) {
    // Reads only the leftmost column of each row and takes attribute 0x4F as the highlight. The
    // item number is the row less one, so separators are counted too: Exit to DOS on row 6 is item
    // 5, and File has no item 4.
    const MenuShape& shape = ShapeOf(which);
    int found = 0;
    for (int row = 2; row <= shape.lastRow; ++row) {
      if (fake::AttrAt(row, shape.leftCol) == 0x4F) {
        EXPECT_EQ(found, 0) << "two highlighted rows";
        found = row - 1;
      }
    }
    return found;
  }
  void Connect() {
    // Clears what connecting itself sent and printed, so that a test sees only the effects of its
    // own keys. Tests that look at the first entry of sent rely on this.
    irc::ConnectServer("127.0.0.1", 6667, false);
    driver_.sent.clear();
    appended_.clear();
  }
  // Compares whole lines, colour codes included; a line that merely contains the text does not
  // count.
  bool AppendedLine(const std::string& line) const {
    return std::find(appended_.begin(), appended_.end(), line) != appended_.end();
  }

  // Built from fake_, which a base class owns, so the driver is constructed after it and destroyed
  // before it.
  fake::ScriptedDriver driver_{fake_};
};

// ---- Drawing ------------------------------------------------------------------------------

struct DrawCase {
  Which which;
  std::vector<std::string> rows;  // from row 2, the menu's width each
  // Runs parallel to rows and is indexed without a check, so both vectors need the same length.
  std::vector<uint8_t> attrs;     // of each row
};

// GoogleTest finds this overload through the type's namespace and prints the menu's name for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << ShapeOf(c.which).name; }

// The first row carries the highlight 0x4F, the other items 0x1F, and rows that cannot be chosen
// 0x17: the separators and the Dcc offer line.
const DrawCase kDrawCases[] = {
    {Which::File,
     {" Server list... ", " Manual connect ", " Disconnect     ", std::string(16, '\xC4'), " Exit to DOS    "},
     {0x4F, 0x1F, 0x1F, 0x17, 0x1F}},
    // The switches as start-up sets them: 0, 1, 1, 0, 0, 1.
    {Which::Options,
     {"  Auto-rejoin channel when kicked  ", kMark + " Allow PC speaker beeps           ",
      kMark + " Decode mIRC color and bold codes ", "  Log to file                      ",
      "  Timestamp all events             ", kMark + " Notify on server PING            "},
     {0x4F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}},
    {Which::Dcc,
     {Padded(" Accept current offer", 56), Padded(" Abort current transfer", 56), Padded(" Send a file...", 56),
      std::string(56, '\xC4'), Padded(" Offer details: <no current offer available>", 56)},
     {0x4F, 0x1F, 0x1F, 0x17, 0x17}},
};

class MenuDrawTest : public MenuTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(MenuDrawTest, RowsColumnsAndColours) {
  const DrawCase& c = GetParam();
  const MenuShape& shape = ShapeOf(c.which);
  // The switches are at index 1 to 6, matching the item numbers; index 0 belongs to no menu row.
  Config.Options = {0, 0, 1, 1, 0, 0, 1};
  // Fills the screen with a character and attribute that no menu uses, so a cell the menu did not
  // write can be told from one it did.
  std::ranges::fill(platform::Video().cells, platform::Cell{'#', 0x99});
  Run(c.which, {kEscape});
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    const int row = 2 + static_cast<int>(k);
    EXPECT_EQ(fake::RowText(row, shape.leftCol, shape.leftCol + shape.width - 1), c.rows[k]) << "row " << row;
    for (int col = shape.leftCol; col < shape.leftCol + shape.width; ++col) {
      EXPECT_EQ(fake::AttrAt(row, col), c.attrs[k]) << "row " << row << " col " << col;
    }
    // The cells just left and right of the menu must still hold the filler, which shows that the
    // menu draws neither a frame nor a column too many.
    EXPECT_EQ(fake::RowText(row, shape.leftCol - 1, shape.leftCol - 1), "#") << "no frame, row " << row;
    EXPECT_EQ(fake::RowText(row, shape.leftCol + shape.width, shape.leftCol + shape.width), "#");
  }
  EXPECT_EQ(fake::RowText(shape.lastRow + 1, shape.leftCol, shape.leftCol + 2), "###") << "nothing below";
  EXPECT_FALSE(platform::Video().cursorVisible);
}

// The menu's name becomes the test's name, and GoogleTest requires those to be unique, so
// kDrawCases can hold only one case for each menu.
INSTANTIATE_TEST_SUITE_P(Menus, MenuDrawTest, ::testing::ValuesIn(kDrawCases),
                         [](const auto& info) { return std::string(ShapeOf(info.param.which).name); });

TEST_F(MenuTest, OptionMarksFollowTheSwitches) {
  // Switches 1, 4 and 5 are on, so the marks belong on rows 2, 5 and 6.
  Config.Options = {0, 1, 0, 0, 1, 1, 0};
  Run(Which::Options, {kEscape});
  std::string marks;
  for (int row = 2; row <= 7; ++row) marks += fake::RowText(row, 8, 8);
  EXPECT_EQ(marks, kMark + " " + " " + kMark + kMark + " ");
}

TEST_F(MenuTest, OptionOtherThanOneShowsNoMark) {
  // The mark needs exactly 1, while toggling turns any value other than zero to 0. A switch
  // holding 2 is therefore drawn blank and becomes 0 when chosen.
  Config.Options[1] = 2;
  Run(Which::Options, {kEscape});
  EXPECT_EQ(fake::RowText(2, 8, 8), " ");
}

struct OfferCase {
  const char* name;
  bool waiting;
  std::string fileName;
  std::string sender;
  // The label takes 16 columns and this text 40, which together fill the menu's 56 columns from 17
  // to 72.
  std::string shown;  // the 40 columns after " Offer details: "
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

// Up to 39 characters are shown whole. At 40 the text is cut to 36: 24 letters, " from " and
// "sender" make 36, the dots bring it to 39, and a blank fills the last column. The first case
// sets a file name as well, to show that Waiting alone decides whether there is an offer.
const OfferCase kOfferCases[] = {
    {"NoOffer", false, "FILE.ZIP", "bob", Padded("<no current offer available>", 40)},
    {"Short", true, "FILE.ZIP", "bob", Padded("FILE.ZIP from bob", 40)},
    // 24 + 6 + 9 = 39 characters: shown whole.
    {"ThirtyNineWhole", true, std::string(24, 'f'), "sendernik", Padded(std::string(24, 'f') + " from sendernik", 40)},
    // 40 characters: the first 36 and "...".
    {"FortyCut", true, std::string(24, 'f'), "sendernick", std::string(24, 'f') + " from sender..." + " "},
    {"LongCut", true, std::string(100, 'g'), "x", std::string(36, 'g') + "... "},
};

class MenuOfferTest : public MenuTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(MenuOfferTest, OfferLine) {
  const OfferCase& c = GetParam();
  dcc::DccOffer.Waiting = c.waiting;
  dcc::DccOffer.FileName = c.fileName;
  dcc::DccOffer.Sender = c.sender;
  Run(Which::Dcc, {kEscape});
  EXPECT_EQ(fake::RowText(6, 17, 72), " Offer details: " + c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuOfferTest, ::testing::ValuesIn(kOfferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The highlight ------------------------------------------------------------------------

struct WalkCase {
  const char* name;
  Which which;
  std::vector<std::string> keys;
  // The expected result of Highlighted, so the row on the screen less one.
  int item;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// The parentheses matter: they ask for n copies of key. With n at 0 the result is empty, which the
// toggle test uses to stay on the first item.
std::vector<std::string> Times(const std::string& key, int n) { return std::vector<std::string>(n, key); }

// The highlight moves in a ring that leaves out rows without an item. File stops at 1, 2, 3 and 5,
// so four steps either way come back to 1 and two steps up from 1 give 5, then 3. Options is a
// ring of six and Dcc a ring of three, where four steps down end on 2.
const WalkCase kWalkCases[] = {
    {"FileOpensOnTheFirst", Which::File, {""}, 1},
    {"FileUpFromTheFirstIsExit", Which::File, {kUp}, 5},
    {"FileUpFromExitSkipsTheSeparator", Which::File, {kUp, kUp}, 3},
    {"FileDownSkipsTheSeparator", Which::File, Times(kDown, 3), 5},
    {"FileDownFromExitIsTheFirst", Which::File, Times(kDown, 4), 1},
    {"FileUpAllTheWayRound", Which::File, Times(kUp, 4), 1},
    {"FileOtherKeysDoNothing", Which::File, {kDown, kLeft, kRight, "a", "x", kF1, kAltF, "\t"}, 2},
    {"OptionsUpFromTheFirstIsTheLast", Which::Options, {kUp}, 6},
    {"OptionsDownOneByOne", Which::Options, Times(kDown, 5), 6},
    {"OptionsDownFromTheLastIsTheFirst", Which::Options, Times(kDown, 6), 1},
    {"OptionsUpAndDown", Which::Options, {kDown, kDown, kUp}, 2},
    {"DccUpFromTheFirstIsTheThird", Which::Dcc, {kUp}, 3},
    {"DccDownThriceIsBack", Which::Dcc, {kDown, kDown, kDown}, 1},
    {"DccNeverReachesTheOfferLine", Which::Dcc, Times(kDown, 4), 2},
};

class MenuWalkTest : public MenuTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(MenuWalkTest, HighlightedItem) {
  const WalkCase& c = GetParam();
  std::vector<std::string> keys = c.keys;
  // Escape closes the menu without acting on an item, and the last highlighted row stays on the
  // screen to be read.
  keys.push_back(kEscape);
  Run(c.which, keys);
  EXPECT_EQ(Highlighted(c.which), c.item);
  EXPECT_EQ(fake_.bells, 0) << "menus ignore keys silently";
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, EveryOpeningHighlightsTheFirstItem) {
  for (const MenuShape& shape : kShapes) {
    // Leaves the highlight on the second item, so a menu that remembered its place would show 2 at
    // the next opening.
    Run(shape.which, {kDown, kEscape});
    Run(shape.which, {kEscape});
    EXPECT_EQ(Highlighted(shape.which), 1) << shape.name;
  }
}

TEST_F(MenuTest, AMenuStaysOpenUntilEnterOrEscape) {
  Keys({kDown, kLeft, "q"});
  // The queue holds no key that closes the menu, so only the exception the fake platform throws
  // gets out of it. Down has moved the highlight to 2 by then, and Left and "q" have changed
  // nothing.
  EXPECT_THROW(ui::ShowFileMenu(), fake::LoopStopped);
  EXPECT_EQ(Highlighted(Which::File), 2);
}

// ---- The pump -----------------------------------------------------------------------------

// The partial repaint: message rows from the scrollback, the menu's cells left to the menu.
TEST_F(MenuTest, RepaintAroundTheMenuLeavesExactlyItsCells) {
  for (const MenuShape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    // Thirty lines are more than the 21 message rows, and neighbouring lines use different
    // letters, so a row painted one place off would be noticed.
    for (int n = 1; n <= 30; ++n) screen::AppendLine(std::string(79, static_cast<char>('a' + n % 26)));
    std::ranges::fill(platform::Video().cells, platform::Cell{'#', 0x99});
    Run(shape.which, {"", kEscape});
    const int lastCol = shape.leftCol + shape.width - 1;
    for (int row = 3; row <= 23; ++row) {
      // Message rows run from 3 to 23. Row 3 shows the line at ViewTop and row 23 the one at
      // ViewTop + 20. The line is indexed from 0 and the screen from 1, hence col - 1 below.
      const auto& shown = screen::Window.Scrollback(screen::Window.ViewTop + row - 3);
      for (int col = 1; col <= 79; ++col) {
        const bool covered = row <= shape.lastRow && col >= shape.leftCol && col <= lastCol;
        if (covered) {
          // A covered cell must show neither the message's attribute, which would mean the repaint
          // ran over the menu, nor the filler's, which would mean nobody drew it.
          EXPECT_NE(fake::AttrAt(row, col), shown[col - 1].attr) << row << "," << col;
          EXPECT_NE(fake::AttrAt(row, col), 0x99) << row << "," << col;
        } else {
          EXPECT_EQ(platform::Video().At(row, col), shown[col - 1]) << row << "," << col;
        }
      }
      EXPECT_EQ(platform::Video().At(row, 80).attr, 0x70) << "the scroll bar, row " << row;
    }
    EXPECT_EQ(platform::Video().At(23, 80).ch, platform::GlyphCode(0xDB));
    EXPECT_EQ(fake::RowText(1, 1, 80), std::string(80, '#')) << "the title bar is left to the main loop";
    EXPECT_EQ(fake::RowText(2, 1, 1), "#") << "row 2 outside the menu";
    EXPECT_EQ(fake::RowText(25, 1, 80), std::string(80, '#'));
    EXPECT_EQ(fake::RowText(24, 57, 64), "12:00:00") << "the status line is drawn on every pass";
    EXPECT_FALSE(screen::Window.WindowDirty);
  }
}

TEST_F(MenuTest, ACleanWindowIsNotRepainted) {
  screen::AppendLine("line");
  // Reset by hand, so that the line just appended gives the pump no reason to repaint. The filler
  // must then survive on row 23 and in the scroll bar's column.
  screen::Window.WindowDirty = false;
  std::ranges::fill(platform::Video().cells, platform::Cell{'#', 0x99});
  Run(Which::Options, {"", "", kEscape});
  EXPECT_EQ(fake::RowText(23, 1, 3), "###");
  EXPECT_EQ(fake::RowText(23, 80, 80), "#");
}

TEST_F(MenuTest, ServerLinesArrivingWhileAMenuIsOpenAppearAroundIt) {
  Connect();
  int passes = 0;
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    // The line comes in on the second pass and Escape only on the fifth. The passes between them
    // give the open menu time to read the line, append it and repaint around itself.
    if (++passes == 2) driver_.reads.push_back(":irc.test NOTICE Mara :arrived while the menu was open\r\n");
    if (passes == 5) platform.keys.push_back(kEscape);
  };
  Run(Which::File, {""});
  EXPECT_NE(fake::RowText(23, 1, 79).find("arrived while the menu was open"), std::string::npos)
      << fake::RowText(23, 1, 79);
  EXPECT_EQ(fake::RowText(2, 2, 17), " Server list... ") << "the menu stays whole";
  EXPECT_EQ(fake::RowText(6, 2, 17), " Exit to DOS    ");
}

TEST_F(MenuTest, AnOfferArrivingWhileTheDccMenuIsOpenIsShownAtOnce) {
  Connect();
  int passes = 0;
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    if (++passes == 2) {
      // The literal is split after \x01 because a hexadecimal escape takes in every hex digit that
      // follows, and D and C are such digits. The first number is the loopback address as one
      // value, 127 * 16777216 + 1; after it come the port and the size.
      driver_.reads.push_back(":bob!b@h PRIVMSG Mara :\x01" "DCC SEND file.txt 2130706433 5000 1234\x01\r\n");
    }
    if (passes == 5) platform.keys.push_back(kEscape);
  };
  Run(Which::Dcc, {""});
  EXPECT_EQ(fake::RowText(6, 17, 72), " Offer details: " + Padded("file.txt from bob", 40));
}

TEST_F(MenuTest, ClockKeepsTickingWhileAMenuIsOpen) {
  int passes = 0;
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    // The fake clock moves only when told to. It starts at 12:00:00, so after this step the status
    // line must read 12:00:05, drawn while the menu is still open.
    if (++passes == 3) platform.AdvanceSeconds(5);
    if (passes == 6) platform.keys.push_back(kEscape);
  };
  Run(Which::Options, {""});
  EXPECT_EQ(fake::RowText(24, 57, 64), "12:00:05");
}

// Within one second of the clock, the repaint after a menu (and the one before the server
// list) still draws the status row that the menu covered.
TEST_F(MenuTest, NoPieceOfAMenuStaysOnTheStatusRow) {
  screen::Bars.StatusText = "Halvane is ready for use";
  for (const std::string& key : {kAltF, kAltO, kAltD}) {
    Keys({"", key, kEscape});
    // Goes through the main loop because the repaint after a menu is under test here, and calling
    // the menu directly would leave its cells on the screen.
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    EXPECT_EQ(fake::RowText(2, 1, 79), Padded(" Halvane is ready for use", 79));
  }
  Keys({"", kAltF, kEnter, ""});
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(fake::RowText(5, 1, 1), "\xC9") << "the server list is open";
  // The dialog begins on row 5, so row 2 stays visible above it and must have lost the File menu's
  // first row.
  EXPECT_EQ(fake::RowText(2, 1, 79), Padded(" Halvane is ready for use", 79));
}

// ---- What the items do --------------------------------------------------------------------

TEST_F(MenuTest, ManualConnectReplacesTheInputLine) {
  shell::InputLine = "something typed";
  // The menu hands its choice to the main screen, which fills the line.
  Keys({kAltF, kDown, kEnter});
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  // The line still holds the command with its trailing space, so choosing the item fills the line
  // without submitting it.
  EXPECT_EQ(shell::InputLine, "/SERVER ");
}

TEST_F(MenuTest, DisconnectSubmitsTheCommandAndKeepsTheInputLine) {
  Connect();
  shell::InputLine = "typed";
  // Disconnect is carried out by the menu itself, so unlike Manual connect it can be tested
  // without the main loop.
  Run(Which::File, {kDown, kDown, kEnter});
  ASSERT_FALSE(driver_.sent.empty());
  EXPECT_EQ(driver_.sent.front().substr(0, 6), "QUIT :");
  EXPECT_TRUE(AppendedLine("- ^C2You are now disconnected from^C0 127.0.0.1"_cc));
  EXPECT_EQ(shell::InputLine, "typed");
}

TEST_F(MenuTest, DisconnectWithoutAServerReportsIt) {
  Run(Which::File, {kDown, kDown, kEnter});
  EXPECT_TRUE(AppendedLine("- You are not connected to a server."));
  EXPECT_TRUE(driver_.sent.empty());
}

TEST_F(MenuTest, ExitToDosWhileConnectedSendsQuitThenShutsDown) {
  Connect();
  Keys({kAltF, kUp, kEnter, "n"});  // "n" answers the shutdown's question about saving
  EXPECT_THROW(shell::MainLoop(), fake::ProgramEnded);
  // Exactly one message: neither the menu nor the shutdown after it may send a second QUIT.
  ASSERT_EQ(driver_.sent.size(), 1u);
  EXPECT_EQ(driver_.sent.front().substr(0, 6), "QUIT :");
  EXPECT_TRUE(AppendedLine("- Dropping to DOS!"));
}

TEST_F(MenuTest, ExitToDosWithoutAServerGoesStraightToShutdown) {
  Keys({kAltF, kUp, kEnter, "n"});
  EXPECT_THROW(shell::MainLoop(), fake::ProgramEnded);
  EXPECT_TRUE(driver_.sent.empty());
  // Choosing Disconnect without a server prints this line; Exit to DOS must skip that step and not
  // report it.
  EXPECT_FALSE(AppendedLine("- You are not connected to a server."));
  EXPECT_TRUE(AppendedLine("- Dropping to DOS!"));
}

TEST_F(MenuTest, ServerListItemOpensTheDialogOverAFreshScreen) {
  std::ranges::fill(platform::Video().cells, platform::Cell{'#', 0x99});
  // Enter on the first item opens the dialog from within the menu call, so the later keys of this
  // list go to the dialog.
  Run(Which::File, {kEnter, "", kEscape});
  EXPECT_EQ(fake::RowText(1, 1, 20), "  File  Options  DCC");
  EXPECT_EQ(fake::RowText(5, 1, 17), "\xC9\xCD\xB9 Server list \xCC");
  EXPECT_EQ(fake::RowText(3, 1, 3), "   ");
  EXPECT_EQ(platform::Video().At(3, 80).attr, 0x70) << "the window was repainted before the dialog";
}

TEST_F(MenuTest, OptionsToggleTheHighlightedSwitchOnly) {
  for (int item = 1; item <= 6; ++item) {
    SCOPED_TRACE(item);
    Config.Options = {0, 0, 1, 1, 0, 0, 1};
    std::vector<std::string> keys = Times(kDown, item - 1);
    keys.push_back(kEnter);
    Run(Which::Options, keys);
    // Item n flips the switch at index n and no other. For item 1 the expected array becomes 0, 1,
    // 1, 1, 0, 0, 1. Comparing the whole array also catches a neighbour being changed.
    auto expected = std::array<int16_t, 7>{0, 0, 1, 1, 0, 0, 1};
    expected[item] = expected[item] == 0 ? 1 : 0;
    EXPECT_EQ(Config.Options, expected);
    // Item 4 turns logging on, which opens the log file at once; closing it keeps the open file
    // out of the next round.
    screen::CloseLog();
  }
}

TEST_F(MenuTest, AnyValueOtherThanZeroTogglesToZero) {
  Config.Options[1] = 7;
  Run(Which::Options, {kEnter});
  EXPECT_EQ(Config.Options[1], 0);
  Config.Options[1] = -1;
  Run(Which::Options, {kEnter});
  EXPECT_EQ(Config.Options[1], 0);
}

TEST_F(MenuTest, LogToFileOpensAndClosesTheLogAtOnce) {
  Config.LogFileName = "menu.log";
  Config.Options[settings::kLogToFile] = 0;
  // Three steps down reach item 4, the logging switch. The same keys later turn it off again,
  // because each opening starts on the first item.
  Run(Which::Options, {kDown, kDown, kDown, kEnter});
  EXPECT_EQ(Config.Options[settings::kLogToFile], 1);
  EXPECT_TRUE(std::filesystem::exists("menu.log")) << "opened at once";
  screen::AppendLine("while logging");
  Run(Which::Options, {kDown, kDown, kDown, kEnter});
  EXPECT_EQ(Config.Options[settings::kLogToFile], 0);
  screen::AppendLine("after logging");
  const std::string log = ReadBytes("menu.log");
  EXPECT_NE(log.find("while logging"), std::string::npos);
  EXPECT_EQ(log.find("after logging"), std::string::npos) << log;
}

TEST_F(MenuTest, ToggledSwitchesAreSavedAtShutdownWhenTheUserSaysYes) {
  // In order: nickname, user line, driver vector, log file name and the switches.
  Config = {"nick", "user", 0x61, "irc.log", {0, 0, 1, 1, 0, 0, 1}};
  Run(Which::Options, {kEnter});
  Keys({kAltF, kUp, kEnter, "y"});
  EXPECT_THROW(shell::MainLoop(), fake::ProgramEnded);
  // The first switch was 0 and is saved as 1. Only the six switches from index 1 on are written,
  // each with a space in front, and the vector is written in hexadecimal after &H.
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "nick\r\nuser\r\n&H61\r\nirc.log\r\n 1\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
}

TEST_F(MenuTest, DccItemsSubmitAcceptAndStopAndKeepTheInputLine) {
  shell::InputLine = "typed";
  // With no offer and no session, each command answers with its own message, and those messages
  // show which command the item submitted.
  Run(Which::Dcc, {kEnter});
  EXPECT_TRUE(AppendedLine("- ^C3There is no current waiting ^C0DCC SEND^C3 offer."_cc));
  Run(Which::Dcc, {kDown, kEnter});
  EXPECT_TRUE(AppendedLine("- ^C3There is no active DCC session to stop."_cc));
  EXPECT_EQ(shell::InputLine, "typed");
}

TEST_F(MenuTest, AcceptFromTheDccMenuStartsTheTransferAndAnOpenMenuKeepsItMoving) {
  dcc::DccOfferReceived("kim", "data.bin", {127, 0, 0, 1}, 5000, 10);
  Run(Which::Dcc, {kEnter});
  ASSERT_NE(dcc::DccOffer.Handle, net::kNoConnection) << "/ACCEPT opened the transfer";
  EXPECT_FALSE(dcc::DccOffer.Waiting);
  // Five of the ten announced bytes, so the transfer is still under way when the menu closes and
  // the data is still in the .part file.
  driver_.reads.push_back("01234");
  Run(Which::Options, {"", kEscape});
  EXPECT_EQ(ReadBytes("data.bin.part"), "01234") << "the menu's pump stepped the transfer";
  // The acknowledgement is the total received so far as four bytes, highest first: 5 becomes 0, 0,
  // 0, 5. The length has to be passed because the literal begins with zero bytes.
  EXPECT_EQ(driver_.SentBytes(), std::string("\0\0\0\x05", 4)) << "and acknowledged what arrived";
  EXPECT_NE(fake::RowText(24, 41, 80).find("DCC: data.bin [5 / 10]"), std::string::npos) << fake::RowText(24);
}

TEST_F(MenuTest, EscapeDoesNothingButClose) {
  for (const MenuShape& shape : kShapes) {
    Config.Options = {0, 0, 1, 1, 0, 0, 1};
    shell::InputLine = "typed";
    // Moves to the second item first, so an Escape mistaken for Enter would show: Options would
    // flip switch 2 and Dcc would print the message about no active session.
    Run(shape.which, {kDown, kEscape});
    EXPECT_EQ(Config.Options, (std::array<int16_t, 7>{0, 0, 1, 1, 0, 0, 1}));
    EXPECT_EQ(shell::InputLine, "typed");
    EXPECT_TRUE(Appended().empty());
  }
}

// ---- Random keys --------------------------------------------------------------------------

// Keys the menus, the dialog, its boxes and the main loop react to, and a few they do not.
const std::vector<std::string> kFuzzKeys = {
    kUp, kDown, kLeft, kRight, kEnter, kEscape, "\x08", "\t", "\n", "a", "A", "d", "D", "c", "C", "y", "Y", "n",
    "N", "x", ",", "1", " ", kAltA, kAltC, kAltD, kAltF, kAltO, kPageUp, kF1, "",
};

struct FuzzStart {
  const char* name;
  // These keys are queued at the start of every round; the random keys after them may leave that
  // place and wander anywhere else.
  std::vector<std::string> opening;  // keys that open what is being fuzzed
};

void PrintTo(const FuzzStart& c, std::ostream* os) { *os << c.name; }

const FuzzStart kFuzzStarts[] = {
    {"FileMenu", {kAltF}},
    {"OptionsMenu", {kAltO}},
    {"DccMenu", {kAltD}},
    {"ServerList", {kAltF, kEnter}},
    {"AddBox", {kAltF, kEnter, "a"}},
};

class MenuFuzzTest : public MenuTest, public ::testing::WithParamInterface<FuzzStart> {};

// Keys at random never crash or hang, and once everything is closed again the screen shows
// exactly what a full repaint shows. Exit to DOS ends in the fake platform's ProgramEnded;
// Connect reaches only the scripted driver.
TEST_P(MenuFuzzTest, RandomKeysLeaveAScreenThatMatchesAFullRepaint) {
  settings_test::WriteBytes("SERVERS.INI", "10.0.0.1 6667,One\r\n10.0.0.2 6667,Two\r\n10.0.0.3,Three\r\n");
  settings::LoadServerList();
  Config.Nickname = "Mara";
  Config.LogFileName = "fuzz.log";
  driver_.stateAfterOpen = net::ConnState::Closed;  // every connection attempt is refused
  // The fixed seed gives the same keys on each run, so a failure in a given round can be repeated.
  // The distribution's results may differ between standard libraries. Each start builds its own
  // generator and so gets the same random keys after a different opening.
  std::mt19937 random(20261224);
  std::uniform_int_distribution<std::size_t> pick(0, kFuzzKeys.size() - 1);
  int endings = 0;
  for (int round = 0; round < 200; ++round) {
    Keys(GetParam().opening);
    for (int k = 0; k < 300; ++k) fake_.keys.push_back(kFuzzKeys[pick(random)]);
    // Closes whatever is open: "n" answers a yes/no box, Escape closes boxes, the dialog and
    // menus; then each menu once more, opened and closed within one second of the clock.
    const std::vector<std::string> closing = {"n",   kEscape, kEscape, kEscape, kEscape, kEscape,
                                              kAltF, kEscape, kAltO,   kEscape, kAltD,   kEscape};
    Keys(closing);
    // The clock moves on during the random keys and stands still for the closing ones: the
    // screen must be whole at once, without waiting for the status rows' next second.
    fake_.onIdle = [&closing](fake::FakePlatform& platform) {
      if (platform.keys.size() > closing.size()) platform.AdvanceSeconds(1);
    };
    // Each exit to DOS leaves the main loop by an exception. The loop is then entered again with
    // the remaining keys and the same global state, until the fake platform reports that it has
    // stopped.
    for (;;) {
      try {
        shell::MainLoop();
      } catch (const fake::ProgramEnded&) {
        ++endings;
        continue;
      } catch (const fake::LoopStopped&) {
        break;
      }
    }
    // The callback holds a reference to closing, which ends with this round, so it must not stay
    // installed.
    fake_.onIdle = nullptr;
    // The loop must have stopped for want of keys; any left over would mean the closing sequence
    // was not fully played.
    ASSERT_TRUE(fake_.keys.empty());
    ASSERT_GE(settings::Servers.ServerCount, 0);
    ASSERT_LE(settings::Servers.ServerCount, 50);

    // This has to be a copy, because the forced repaint below overwrites the live video memory it
    // is compared with.
    const platform::VideoMemory shown = platform::Video();
    // Forgets the last time drawn, so the repaint does not skip the status rows because the clock
    // still shows the same second.
    screen::Bars.LastClock.clear();
    screen::RedrawWindow(true);
    const platform::VideoMemory repainted = platform::Video();
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        // An assertion ends the test at the first differing cell; expectations could report up to
        // 2000 cells for one bad screen.
        ASSERT_EQ(shown.At(row, col), repainted.At(row, col)) << "round " << round << ", row " << row << " col "
                                                             << col;
      }
    }
    EXPECT_EQ(shown.cursorRow, 25);
    EXPECT_TRUE(shown.cursorVisible);
    // Random keys may have switched logging on, so the file is closed before the next round.
    screen::CloseLog();
  }
  // The keys reached both ways out of the dialog and the menus that tests must catch.
  const long opens = std::count_if(fake_.interrupts.begin(), fake_.interrupts.end(),
                                   [](const fake::InterruptCall& call) {
                                     return platform::tcpdrv::HighByte(call.in.ax) == platform::tcpdrv::kCallOpen.ah;
                                   });
  std::cout << GetParam().name << ": " << endings << " exits to DOS, " << opens << " connection attempts\n";
  // Guards the test itself: if the random keys never reached an exit or a connection attempt, the
  // rounds above would prove much less.
  EXPECT_GT(endings, 0);
  EXPECT_GT(opens, 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, MenuFuzzTest, ::testing::ValuesIn(kFuzzStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// "Send a file..." asks for the nickname and the path in two boxes titled "Send a file" and
// offers the file as /DCC SEND does; Escape in the first box asks no further.
TEST_F(MenuTest, SendAFileAsksForTheNicknameAndThePathInTwoBoxes) {
  dcc::SetCtcpSender(irc::SendDccRequest);
  Connect();
  { std::ofstream("offer.txt") << "12345"; }
  std::vector<std::string> prompts;
  fake_.onIdle = [&](fake::FakePlatform&) {
    const std::string prompt = fake::RowText(13, 7, 72);
    // Both boxes have the same title, so the prompt on row 13 tells them apart. It is sampled on
    // every pass but recorded only when it differs from the last one, which gives one entry for
    // each box.
    if (fake::RowText(12, 5, 21) == "\xC9\xCD\xB9 Send a file \xCC" &&
        (prompts.empty() || prompts.back() != prompt)) {
      prompts.push_back(prompt);
    }
  };
  Keys({kDown, kDown, kEnter, "k", "i", "m", kEnter, "o", "f", "f", "e", "r", ".", "t", "x", "t", kEnter});
  Show(Which::Dcc);
  EXPECT_EQ(prompts, (std::vector<std::string>{Padded("Please enter the nickname to send the file to:", 66),
                                               Padded("Please enter the path of the file to send:", 66)}));
  EXPECT_TRUE(AppendedLine("- ^C3Offering^C4 offer.txt^C3 (5 bytes) to^C11 kim^C3."_cc));
  // After the file name come the address as a single number, the port and the size, which is the 5
  // bytes written above.
  EXPECT_NE(driver_.SentBytes().find("PRIVMSG kim :\x01" "DCC SEND offer.txt 3221225991 40000 5\x01"), std::string::npos);
  // Drops the offer just made, so that the check for an open transfer at the end speaks only about
  // the cancelled attempt.
  dcc::ResetSending();

  appended_.clear();
  // Escape answers the first box. Were the path still asked for, or a file offered, the menu would
  // not return here with nothing appended.
  Keys({kDown, kDown, kEnter, kEscape});
  Show(Which::Dcc);
  EXPECT_TRUE(appended_.empty());
  EXPECT_FALSE(dcc::TransferOpen());
}

}  // namespace
