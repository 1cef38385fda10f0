/*
 * Drives the main loop, the line reader and the input-line drawing with scripted keys, then
 * compares what they leave behind: the input line, the scroll view, the bell count, the screen
 * cells and the bytes sent to the server. A test queues keys on the fake platform, runs the loop
 * until the fake ends it by throwing LoopStopped, and then reads the shared shell, screen and
 * platform state. That state outlives a run, so several tests call the loop repeatedly and build
 * on the line, cursor, cut text or history left by the run before. Tables of cases cover single
 * keys, while the fixtures with a scripted connection follow an edited line or a paste to the
 * wire.
 */
#include <string>
#include <vector>

#include "dcc/dcc.hpp"
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "platform/cp437.hpp"
#include "platform/key_decoder.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

// Keys as the platform reads them.
std::string Ordinary(char byte) { return std::string(1, byte); }
// An extended key is two bytes, NUL and then the scan code, so it cannot be mistaken for a
// one-byte ordinary key: Page Up is {0, 73}, while a lone 73 is the letter I. The cast is needed
// because braces do not allow a uint8_t variable to narrow to char.
std::string Extended(uint8_t scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }
// Bytes 10 and 13 are different keys here: 13 submits the line, 10 leaves it alone without a beep.
// The tables below copy these constants while they are initialized themselves, so the constants
// must stay defined above them.
const std::string kTab = Ordinary(9), kCtrlEnter = Ordinary(10), kBackspace = Ordinary(8);
const std::string kEnter = Ordinary(13), kEscape = Ordinary(27);
const std::string kAltC = Extended(46), kAltB = Extended(48), kAltF = Extended(33), kAltO = Extended(24),
                  kAltD = Extended(32), kPageUp = Extended(73), kPageDown = Extended(81), kF1 = Extended(59),
                  kUp = Extended(72), kLeft = Extended(75), kEndKey = Extended(79);

// Zero times gives an empty group, which LineWithCursor relies on when the cursor belongs at the
// end of the line.
std::vector<std::string> Repeat(const std::string& key, int times) { return std::vector<std::string>(times, key); }
// Joins groups of keys in order into one flat script, so typed text, repeated keys and single keys
// can be mixed in one expression.
std::vector<std::string> Keys(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}
// Makes one key per byte, so it suits ASCII only; a character of several UTF-8 bytes has to be
// passed as a single key string.
std::vector<std::string> Typed(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.push_back(Ordinary(c));
  return keys;
}

struct KeyCase {
  const char* name;
  // Put straight into shell::InputLine before the first key is read.
  std::string inputBefore;
  // The scrollback row shown on screen row 3, from 1 to 230. The window has 21 rows (3 to 23), so
  // 230 shows rows 230 to 250, the newest ones.
  int viewTopBefore;
  std::vector<std::string> keys;
  std::string inputAfter;
  // The exact number of beeps over all the keys of the case, so a key that should be silent fails
  // the case if it beeps.
  int bells;
  int viewTopAfter;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// A line at its full length: one more byte is refused with a beep.
const std::string k2048(2048, 'a');

// The paging rows count on the last step being cut short without a beep: 22 presses of Page Up go
// from 230 to 10, and the 23rd stops at 1; Page Down goes from 1 to 221 and then to 230. Only a
// press that cannot move at all beeps. In the menu row each Escape is taken by the open menu; had
// one reached the main loop, it would have emptied the line. At 2047 bytes "b" still fits and "c"
// beeps.
const KeyCase kMainLoopCases[] = {
    {"TypingAddsCharacters", "", 230, Typed("hi there"), "hi there", 0, 230},
    {"CtrlEnterIsSilent", "ab", 230, {kCtrlEnter}, "ab", 0, 230},
    {"TabWithoutACandidateBeeps", "zz", 230, {kTab}, "zz", 1, 230},
    {"BackspaceRemovesLast", "abc", 230, {kBackspace}, "ab", 0, 230},
    {"BackspaceOnEmptyBeeps", "", 230, {kBackspace, kBackspace}, "", 2, 230},
    {"BackspaceRemovesAColourCode", "a", 230, {kAltC, kBackspace}, "a", 0, 230},
    {"AltCAndAltBAddCodes", "", 230, {kAltC, kAltB}, "\x03\x02", 0, 230},
    {"EscapeEmpties", "some text", 230, {kEscape}, "", 0, 230},
    {"EnterEmpties", "", 230, Keys({Typed("hello"), {kEnter}}), "", 0, 230},
    {"EnterOnEmptyIsSilent", "", 230, {kEnter}, "", 0, 230},
    // Ctrl+G, Ctrl+R, Ctrl+T, Ctrl+Z, Ctrl+\, Ctrl+] and DEL: no key of the main screen.
    {"ControlKeysWithoutAnActionBeep", "ab", 230,
     {Ordinary(7), Ordinary(18), Ordinary(20), Ordinary(26), Ordinary(28), Ordinary(29), Ordinary(127)}, "ab", 7, 230},
    {"FullLineBeepsOnTyping", k2048, 230, Typed("x"), k2048, 1, 230},
    {"FullLineBeepsOnCodes", k2048, 230, {kAltB, kAltC, Ordinary(2), Ordinary(3), Ordinary(15)}, k2048, 5, 230},
    {"LineFillsTo2048", std::string(2047, 'a'), 230, Typed("bc"), k2048.substr(0, 2047) + "b", 1, 230},
    {"UnboundExtendedKeysBeep", "a", 230, {kF1, kUp}, "a", 2, 230},
    {"MenusDoNotTouchTheLine", "a", 230, {kAltF, kEscape, kAltO, kEscape, kAltD, kEscape}, "a", 0, 230},
    {"PageUpStepsTen", "", 230, {kPageUp}, "", 0, 220},
    {"PageUpStopsAt1", "", 230, Repeat(kPageUp, 23), "", 0, 1},
    {"PageUpAt1Beeps", "", 1, {kPageUp}, "", 1, 1},
    {"PageUpBelow11ReachesOne", "", 5, {kPageUp}, "", 0, 1},
    {"PageDownStepsTen", "", 1, {kPageDown}, "", 0, 11},
    {"PageDownStopsAt230", "", 1, Repeat(kPageDown, 23), "", 0, 230},
    {"PageDownAt230Beeps", "", 230, {kPageDown}, "", 1, 230},
};

class MainLoopKeyTest : public fake::PlatformTest, public ::testing::WithParamInterface<KeyCase> {};

// The line and the view are set before the keys are queued, because MainLoop returns only by the
// exception and the whole script runs in that one call.
TEST_P(MainLoopKeyTest, InputLineBeepsAndView) {
  const KeyCase& c = GetParam();
  shell::InputLine = c.inputBefore;
  screen::Window.ViewTop = c.viewTopBefore;
  for (const auto& key : c.keys) fake_.keys.push_back(key);
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(shell::InputLine, c.inputAfter);
  EXPECT_EQ(fake_.bells, c.bells);
  EXPECT_EQ(screen::Window.ViewTop, c.viewTopAfter);
}

// The names become part of the test names, so they must be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MainLoopKeyTest, ::testing::ValuesIn(kMainLoopCases),
                         [](const auto& info) { return std::string(info.param.name); });

class MainLoopTest : public fake::PlatformTest {};

// Looks at the view after every single press, where the table above sees only the end of a run.
// Each list has 24 steps: 22 full steps of ten, one cut short at the limit, and one that stays
// there and beeps.
TEST_F(MainLoopTest, PagingWalksTheDocumentedSteps) {
  struct {
    std::string key;
    int viewTopBefore;
    std::vector<int> steps;
  } const cases[] = {
      {kPageUp, 230, {220, 210, 200, 190, 180, 170, 160, 150, 140, 130, 120, 110, 100, 90, 80, 70, 60, 50, 40,
                      30, 20, 10, 1, 1}},
      {kPageDown, 1, {11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 111, 121, 131, 141, 151, 161, 171, 181, 191,
                      201, 211, 221, 230, 230}},
  };
  for (const auto& c : cases) {
    screen::Window.ViewTop = c.viewTopBefore;
    fake_.bells = 0;
    std::vector<int> seen;
    // One key and one empty read per pass, so each pass sees one step.
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
      fake_.keys.push_back(c.key);
      fake_.keys.push_back("");
    }
    fake_.onIdle = [&](fake::FakePlatform& platform) {
      // Idle passes go on after the last key has been read, so only as many are recorded as there
      // are steps.
      if (platform.idlePasses <= static_cast<int>(c.steps.size())) seen.push_back(screen::Window.ViewTop);
    };
    // The count runs on from the previous case; without the reset the second case would record
    // nothing.
    fake_.idlePasses = 0;
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    // The callback refers to `seen` and `c`, which end with this iteration, so it must not stay
    // installed.
    fake_.onIdle = nullptr;
    EXPECT_EQ(seen, c.steps);
    EXPECT_EQ(fake_.bells, 1) << "only the press at the end beeps";
  }
}

TEST_F(MainLoopTest, PagingRepaintsTheWindowAndMovesTheThumb) {
  for (int n = 1; n <= 250; ++n) screen::AppendLine("line " + std::to_string(n));
  fake_.keys.push_back(kPageUp);
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(fake::RowText(3, 1, 9), "line 220 ");
  // The thumb row is counted from 1 within the bar, whose first cell is on screen row 3, hence the
  // 2 added.
  EXPECT_EQ(platform::Video().At(2 + screen::ScrollbarThumbRow(220), 80).ch, platform::GlyphCode(0xDB));
}

// Rows that arrived while scrolled back moved the view back with them; Page Down still steps
// ten rows at a time to the newest ones.
TEST_F(MainLoopTest, PageDownAfterRowsArrivedScrolledBackReachesTheNewest) {
  for (int n = 1; n <= 250; ++n) screen::AppendLine("line " + std::to_string(n));
  screen::Window.ViewTop = 220;
  for (int n = 251; n <= 280; ++n) screen::AppendLine("line " + std::to_string(n));
  EXPECT_EQ(screen::Window.ViewTop, 190);
  for (int n = 0; n < 4; ++n) fake_.keys.push_back(kPageDown);
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(screen::Window.ViewTop, 230);
  EXPECT_EQ(fake::RowText(23, 1, 9), "line 280 ");
  EXPECT_EQ(fake_.bells, 30) << "each line that arrived scrolled back beeped, Page Down did not";
}

TEST_F(MainLoopTest, PagingAtTheEndDoesNotRepaint) {
  struct {
    int viewTop;
    std::string key;
  } const cases[] = {{1, kPageUp}, {230, kPageDown}};
  for (const auto& c : cases) {
    screen::Window.ViewTop = c.viewTop;
    // Marks one cell of the text and one of the scrollbar; either would be overwritten if the
    // press repainted the window.
    platform::Video().At(3, 1) = {'#', 7};
    platform::Video().At(3, 80) = {'#', 7};
    fake_.keys.push_back(c.key);
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    EXPECT_EQ(fake::RowText(3, 1, 1), "#");
    EXPECT_EQ(fake::RowText(3, 80, 80), "#");
  }
}

TEST_F(MainLoopTest, MenuKeysRepaintWithTheTitleBar) {
  for (const auto& key : {kAltF, kAltO, kAltD}) {
    // Blanks the screen first, so the title bar and the thumb found afterwards must have been
    // drawn in this run.
    std::ranges::fill(platform::Video().cells, platform::Cell{});
    fake_.keys.push_back(key);
    fake_.keys.push_back(kEscape);  // closes the menu
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    EXPECT_EQ(fake::RowText(1, 1, 20), "  File  Options  DCC");
    EXPECT_EQ(platform::Video().At(23, 80).ch, platform::GlyphCode(0xDB));
  }
}

// The editing keys of every terminal, over lines with the cursor (`|`) at the start, in the
// middle, between words and at the end; each cut is then put back with Ctrl+Y.
std::string Ctrl(char c) { return Ordinary(static_cast<char>(c & 0x1F)); }
// The line as the input row shows it, with `|` where the cursor stands.
std::string ShownWithCursor() {
  std::string shown = fake::RowText(25, 1, 79);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  shown.erase(shown.find_last_not_of(' ') + 1);
  // Cursor columns count from 1 and string positions from 0.
  const auto cell = static_cast<std::size_t>(platform::Video().cursorCol - 1);
  // Trimming also took blanks that belong to the line before the cursor. For "one |" the row is
  // trimmed to "one" and the cursor is in column 5, so the text is widened to 4 characters before
  // the bar goes in.
  if (shown.size() < cell) shown.resize(cell, ' ');
  return shown.insert(cell, "|");
}
// Keys that put the cursor where `|` is in `marked`, once the line is `marked` without it.
std::vector<std::string> LineWithCursor(const std::string& marked) {
  // `marked` must hold exactly one bar. The line is set at once, as a side effect, while the
  // cursor moves only when the returned keys are run.
  const std::size_t bar = marked.find('|');
  shell::InputLine = marked.substr(0, bar) + marked.substr(bar + 1);
  // End gives a known starting point, then one Left for each character after the bar: "ab|cd" has
  // 5 characters with the bar at 2, so 5 - 1 - 2 = 2 presses.
  return Keys({{kEndKey}, Repeat(kLeft, static_cast<int>(marked.size() - 1 - bar))});
}

TEST_F(MainLoopTest, EditingKeysOverLinesAndCursorsAndCtrlYPutsBackEachCut) {
  struct {
    const char* name;
    std::string before;
    // The letter held with Ctrl; Ctrl() keeps its low five bits, so 'A' becomes 1 and '_' becomes
    // 31.
    char key;
    std::string after;
    int bells;
    std::string afterCtrlY;  // "" for a key that cuts nothing
  } const cases[] = {
      {"Ctrl+A in the middle", "ab|cd", 'A', "|abcd", 0, ""},
      {"Ctrl+A at the end", "abcd|", 'A', "|abcd", 0, ""},
      {"Ctrl+E at the start", "|abcd", 'E', "abcd|", 0, ""},
      {"Ctrl+E in the middle", "a|bcd", 'E', "abcd|", 0, ""},
      {"Ctrl+U in the middle", "say| hello", 'U', "| hello", 0, "say| hello"},
      {"Ctrl+U at the end", "say hello|", 'U', "|", 0, "say hello|"},
      {"Ctrl+U at the start beeps", "|say hello", 'U', "|say hello", 1, ""},
      {"Ctrl+K in the middle", "say| hello", 'K', "say|", 0, "say hello|"},
      {"Ctrl+K at the start", "|say hello", 'K', "|", 0, "say hello|"},
      {"Ctrl+K at the end beeps", "say hello|", 'K', "say hello|", 1, ""},
      {"Ctrl+W after a word", "one two|", 'W', "one |", 0, "one two|"},
      {"Ctrl+W takes the blanks before the cursor too", "one two  |three", 'W', "one |three", 0, "one two  |three"},
      {"Ctrl+W inside a word", "one tw|o", 'W', "one |o", 0, "one tw|o"},
      {"Ctrl+W of the only word", "word|", 'W', "|", 0, "word|"},
      {"Ctrl+W of blanks at the start", "   |x", 'W', "|x", 0, "   |x"},
      {"Ctrl+W at the start beeps", "|one two", 'W', "|one two", 1, ""},
      {"Ctrl+B", "a|b", 'B', "a\x02|b", 0, ""},
      {"Ctrl+C", "a|b", 'C', "a\x03|b", 0, ""},
      {"Ctrl+O", "a|b", 'O', "a\x0f|b", 0, ""},
      {"Ctrl+_", "a|b", '_', "a\x1f|b", 0, ""},
      {"Ctrl+V", "a|b", 'V', "a\x16|b", 0, ""},
  };
  // The cases share one fixture, so each sets its line anew and clears the bell count, while the
  // text of the last cut carries over. A case that cuts nothing therefore stops before Ctrl+Y.
  for (const auto& c : cases) {
    fake_.bells = 0;
    for (const auto& key : Keys({LineWithCursor(c.before), {Ctrl(c.key)}})) fake_.keys.push_back(key);
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    std::string after = c.after;
    after.erase(after.find('|'), 1);
    EXPECT_EQ(shell::InputLine, after) << c.name;
    EXPECT_EQ(ShownWithCursor(), c.after) << c.name;
    EXPECT_EQ(fake_.bells, c.bells) << c.name;
    if (c.afterCtrlY.empty()) continue;
    // A second run on the same state: both the cut text and the cursor must survive the end of the
    // first. The unchanged bell count below shows that putting text back is silent.
    fake_.keys.push_back(Ctrl('Y'));
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    EXPECT_EQ(ShownWithCursor(), c.afterCtrlY) << c.name << ", then Ctrl+Y";
    EXPECT_EQ(fake_.bells, c.bells) << c.name << ", then Ctrl+Y";
  }
}

TEST_F(MainLoopTest, EachCutReplacesTheOneBeforeAndACutOfNothingKeepsIt) {
  // Nothing cut yet: Ctrl+Y beeps.
  fake_.keys.push_back(Ctrl('Y'));
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(fake_.bells, 1);
  // Ctrl+W cuts "three", Ctrl+U then "one two ": Ctrl+Y puts back the last, twice over.
  for (const auto& key : Keys({LineWithCursor("one two three|"), {Ctrl('W'), Ctrl('U'), Ctrl('K')}})) {
    fake_.keys.push_back(key);
  }
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  // Ctrl+W left "one two ", and Ctrl+U cut that whole. The Ctrl+K after it found nothing, beeped
  // and kept the earlier cut.
  EXPECT_EQ(shell::InputLine, "");
  EXPECT_EQ(fake_.bells, 2) << "Ctrl+K on an empty line cuts nothing";
  fake_.keys.push_back(Ctrl('Y'));
  fake_.keys.push_back(Ctrl('Y'));
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(shell::InputLine, "one two one two ");
  // What does not fit of it is not put in.
  shell::InputLine = std::string(shell::kInputLineMax - 3, 'x');
  fake_.keys.push_back(Ctrl('Y'));
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  // Three bytes were free, so only "one" of "one two " goes in, with one beep for the rest. It
  // lands after the x's, so the line set from outside is edited at its end.
  EXPECT_EQ(shell::InputLine, std::string(shell::kInputLineMax - 3, 'x') + "one");
  EXPECT_EQ(fake_.bells, 3);
}

TEST_F(MainLoopTest, CtrlLDrawsTheWholeScreenAgain) {
  screen::AppendLine("a line in the window");
  // An empty read lets one pass draw the screen normally, so nothing is waiting for a repaint when
  // the cells are overwritten below.
  fake_.keys.push_back("");
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  // Fills every cell with a mark, so the rows compared below can be right only if Ctrl+L drew them
  // again rather than just what had changed.
  std::ranges::fill(platform::Video().cells, platform::Cell{'#', 7});
  fake_.Type("ab");
  fake_.keys.push_back(Ctrl('L'));
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(fake::RowText(1, 1, 20), "  File  Options  DCC");
  EXPECT_EQ(fake::RowText(23, 1, 21), "a line in the window ");
  EXPECT_EQ(platform::Video().At(23, 80).ch, platform::GlyphCode(0xDB));
  EXPECT_EQ(fake::RowText(25, 1, 3), "ab ");
  EXPECT_EQ(fake_.terminalRedraws, 1) << "what the terminal shows is drawn afresh too";
  EXPECT_EQ(shell::InputLine, "ab");
  EXPECT_EQ(fake_.bells, 0);
}

TEST_F(MainLoopTest, InputLineIsRedrawnAfterEachKey) {
  fake_.Type("abc");
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(fake::RowText(25, 1, 4), "abc ");
  // The cursor stands one column after the last of the three characters.
  EXPECT_EQ(platform::Video().cursorCol, 4);
  EXPECT_TRUE(platform::Video().cursorVisible);
}

TEST_F(MainLoopTest, StatusRowsAreDrawnOnThePass) {
  screen::Bars.StatusText = "Halvane is ready for use";
  fake_.keys.push_back("");
  EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
  EXPECT_EQ(fake::RowText(2, 1, 25), " Halvane is ready for use");
  EXPECT_EQ(fake::RowText(24, 57, 64), "12:00:00");
}

TEST_F(MainLoopTest, OpenTransferRepaintsADirtyWindow) {
  // A nonzero handle makes the transfer count as open. The single pass called below returns
  // normally, so no LoopStopped is expected.
  dcc::DccOffer.Handle = 1;
  screen::AppendLine("arrived during the transfer");
  shell::MainLoopPass();
  EXPECT_FALSE(screen::Window.WindowDirty);
  // Compares every cell, attribute included, with the scrollback row behind it: screen row 3 is
  // the view top, and scrollback columns count from 0. Column 80 is left out because it holds the
  // scrollbar.
  for (int row = 3; row <= 23; ++row) {
    const auto& shown = screen::Window.Scrollback(screen::Window.ViewTop + row - 3);
    for (int col = 1; col <= 79; ++col) EXPECT_EQ(platform::Video().At(row, col), shown[col - 1]);
  }
}

struct ReadLineCase {
  const char* name;
  std::vector<std::string> keys;
  std::string result;
  int bells;
};

void PrintTo(const ReadLineCase& c, std::ostream* os) { *os << c.name; }

// Each script ends in Enter, since nothing else makes ReadLine return, and Enter on an empty line
// only beeps. The keys mean less here than in the main loop: Ctrl+A is typed as byte 1 instead of
// moving the cursor, Tab is silent, and Page Up and the Alt keys beep. Of 2049 characters the last
// is refused, hence one beep.
const ReadLineCase kReadLineCases[] = {
    {"TypedLine", Keys({Typed("Kestrel"), {kEnter}}), "Kestrel", 0},
    {"EmptyEnterBeepsAndWaits", Keys({{kEnter}, Typed("x"), {kEnter}}), "x", 1},
    {"TabAndCtrlEnterAreSilent", Keys({Typed("a"), {kTab, kCtrlEnter}, Typed("b"), {kEnter}}), "ab", 0},
    {"BackspaceEdits", Keys({Typed("abc"), {kBackspace}, {kEnter}}), "ab", 0},
    {"BackspaceOnEmptyBeeps", Keys({{kBackspace}, Typed("z"), {kEnter}}), "z", 1},
    {"EscapeEmpties", Keys({Typed("wrong"), {kEscape}, Typed("right"), {kEnter}}), "right", 0},
    {"ExtendedKeysBeep", Keys({{kAltB, kAltC, kAltF, kPageUp, kF1}, Typed("k"), {kEnter}}), "k", 5},
    {"ControlCharactersAreTyped", Keys({{Ordinary(1)}, {kEnter}}), "\x01", 0},
    {"StopsAt2048", Keys({Typed(std::string(2049, 'q')), {kEnter}}), std::string(2048, 'q'), 1},
};

class ReadLineTest : public fake::PlatformTest, public ::testing::WithParamInterface<ReadLineCase> {};

TEST_P(ReadLineTest, ResultAndBeeps) {
  const ReadLineCase& c = GetParam();
  // Text already in the line must not leak into the result: ReadLine starts from an empty line and
  // leaves one behind, with row 25 cleared to match.
  shell::InputLine = "left over";
  for (const auto& key : c.keys) fake_.keys.push_back(key);
  EXPECT_EQ(shell::ReadLine(), c.result);
  EXPECT_EQ(fake_.bells, c.bells);
  EXPECT_EQ(shell::InputLine, "");
  EXPECT_EQ(fake::RowText(25, 1, 79), std::string(79, ' '));
  EXPECT_EQ(platform::Video().cursorCol, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLineTest, ::testing::ValuesIn(kReadLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without Enter the call ends only by the exception. What was typed is then still in
// shell::InputLine, the same variable the main loop edits.
TEST_F(MainLoopTest, ReadLineLeavesTheViewAndWaitsForEnter) {
  fake_.keys.push_back(kPageUp);
  fake_.Type("abc");
  EXPECT_THROW(shell::ReadLine(), fake::LoopStopped);
  EXPECT_EQ(screen::Window.ViewTop, 230);
  EXPECT_EQ(shell::InputLine, "abc");
}

struct InputDrawCase {
  const char* name;
  std::string line;
  std::string shown;  // columns 1 to 79
  // The column after the last shown cell, so it is 80 when the text fills all 79 columns.
  int cursorCol;
  bool utf8 = false;  // `shown` is the cells' UTF-8, not CP437
};

void PrintTo(const InputDrawCase& c, std::ostream* os) { *os << c.name; }

// Repeating digits give neighbouring cells different contents, so a row shifted by one does not
// match.
std::string Numbered(int length) {
  std::string text;
  for (int k = 0; k < length; ++k) text.push_back(static_cast<char>('0' + k % 10));
  return text;
}

// The line shows its end when it is too long: of 100 characters the first 21 are dropped to leave
// 79. Width counts in cells, so 76 x's and two wide characters need 80 and lose one x. The literal
// "\x03" is kept apart from "4x" because a hex escape would otherwise take the 4 as another digit.
const InputDrawCase kInputDrawCases[] = {
    {"Empty", "", std::string(79, ' '), 1},
    {"Short", "abc", "abc" + std::string(76, ' '), 4},
    {"CodesShowAsTheirBytes", "\x03" "4x\x02", "\x03" "4x\x02" + std::string(75, ' '), 5},
    {"SeventyEight", Numbered(78), Numbered(78) + " ", 79},
    {"SeventyNine", Numbered(79), Numbered(79), 80},
    {"HundredShowsItsLast79", Numbered(100), Numbered(100).substr(21), 80},
    // Characters show as themselves (as UTF-8 here); a wide one takes two cells.
    {"CharactersShowAsThemselves", "a€😀b", "a€😀b" + std::string(74, ' '), 6, true},
    {"WideCharactersFillTheRowByCells", std::string(76, 'x') + "日本", std::string(75, 'x') + "日本", 80, true},
};

class InputDrawTest : public fake::PlatformTest, public ::testing::WithParamInterface<InputDrawCase> {};

TEST_P(InputDrawTest, Row25AndCursor) {
  const InputDrawCase& c = GetParam();
  // A marked cell with its own attribute, next to the input area, shows whether drawing runs past
  // column 79.
  platform::Video().At(25, 80) = {'#', 0x70};
  shell::InputLine = c.line;
  shell::DrawInputLine();
  EXPECT_EQ(c.utf8 ? fake::RowUtf8(25, 1, 79) : fake::RowText(25, 1, 79), c.shown);
  for (int col = 1; col <= 79; ++col) EXPECT_EQ(fake::AttrAt(25, col), 7) << "col " << col;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(platform::Video().At(25, 80), (platform::Cell{'#', 0x70})) << "column 80 is never written";
  EXPECT_EQ(platform::Video().cursorRow, 25);
  EXPECT_EQ(platform::Video().cursorCol, c.cursorCol);
  EXPECT_TRUE(platform::Video().cursorVisible);
}

INSTANTIATE_TEST_SUITE_P(Cases, InputDrawTest, ::testing::ValuesIn(kInputDrawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The input line's editing keys, history and pastes, seen from what reaches the server.
class InputLineKeysTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    // Connecting may send lines of its own, so the record is cleared last and the tests see only
    // what their keys cause. The query focus is what turns a plain line into a message to #chan.
    irc::ConnectServer("127.0.0.1", 6667, false);
    irc::Connection.QueryFocus = "#chan";
    driver_.sent.clear();
  }
  // Runs the keys and returns only the bytes sent during this call. The line, its cursor, the
  // history and the bell count carry over to the next call in the same test.
  std::string Run(const std::vector<std::string>& keys) {
    for (const auto& key : keys) fake_.keys.push_back(key);
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    std::string sent = driver_.SentBytes();
    driver_.sent.clear();
    return sent;
  }
  fake::ScriptedDriver driver_{fake_};
};

const std::string kRight = Extended(77), kHome = Extended(71), kEnd = Extended(79),
                  kDelete = Extended(83), kCtrlLeft = Extended(115), kDown = Extended(80);

TEST_F(InputLineKeysTest, AnEditInTheMiddleIsSentAsEdited) {
  // Seven presses of Left from the end of the ten characters put the cursor after "hel", where the
  // missing l goes in. Enter sends the whole line wherever the cursor stands.
  EXPECT_EQ(Run(Keys({Typed("helo world"), Repeat(kLeft, 7), Typed("l"), {kEnter}})),
            "PRIVMSG #chan :hello world\r\n");
  EXPECT_EQ(Run(Keys({Typed("abc"), {kHome, kDelete, kEnd}, Typed("d"), {kEnter}})), "PRIVMSG #chan :bcd\r\n");
  EXPECT_EQ(Run(Keys({Typed("one two"), {kCtrlLeft}, Typed("big "), {kEnter}})), "PRIVMSG #chan :one big two\r\n");
  EXPECT_EQ(fake_.bells, 0);
  // Enter has emptied the line, so each of the three keys has nothing to act on and beeps once.
  Run({kLeft, kRight, kDelete});
  EXPECT_EQ(fake_.bells, 3) << "nothing to move over or delete on an empty line";
}

TEST_F(InputLineKeysTest, UpRecallsWhatWasEnteredAndEscapeKeepsTheHistory) {
  Run(Keys({Typed("first"), {kEnter}, Typed("second"), {kEnter}}));
  EXPECT_EQ(Run({kUp, kUp, kEnter}), "PRIVMSG #chan :first\r\n");
  // Down past the newest entry brings back the unsent draft, so looking through the history does
  // not lose it.
  EXPECT_EQ(Run(Keys({Typed("draft"), {kUp, kDown}})), "");
  EXPECT_EQ(shell::InputLine, "draft");
  EXPECT_EQ(Run({kEscape, kUp, kEnter}), "PRIVMSG #chan :first\r\n") << "the last entered line";
  // Lines that a menu submits stay out of the history.
  Run({kAltF, Ordinary(13)});
  // "first" has been entered twice in a row by now but must count as one entry: the first Up gives
  // "first", the second "second". A line kept from the menu would shift this by one.
  EXPECT_EQ(Run({kEscape, kUp, kUp, kEnter}), "PRIVMSG #chan :second\r\n");
}

TEST_F(InputLineKeysTest, AWideCharacterIsTypedShownAndSentAsItsUtf8) {
  const std::string euro = "€";
  // The euro sign is one key of three bytes, and one Left passes over all of it. Two presses
  // therefore go back over b and the sign, to column 2.
  Run(Keys({Typed("a"), {euro}, Typed("b"), {kLeft, kLeft}}));
  EXPECT_EQ(fake::RowUtf8(25, 1, 3), "a€b");
  EXPECT_EQ(platform::Video().cursorCol, 2);
  // The literal is split before the b because b is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(Run({kEnter}), "PRIVMSG #chan :a\xe2\x82\xac" "b\r\n");
}

TEST_F(InputLineKeysTest, APasteOfOneLineGoesInAtTheCursor) {
  // The paste arrives as a single key. Its closing newline neither sends the line nor makes it a
  // paste of several lines.
  EXPECT_EQ(Run(Keys({Typed("ad"), {kLeft, platform::PasteKey("bc\n")}})), "");
  EXPECT_EQ(shell::InputLine, "abcd");
  // Of 2100 characters 2048 fit. The other 52 cause one beep together, unlike typed characters,
  // which beep one by one.
  Run({kEscape, platform::PasteKey(std::string(2100, 'x'))});
  EXPECT_EQ(shell::InputLine, std::string(2048, 'x'));
  EXPECT_EQ(fake_.bells, 1) << "one beep for what did not fit";
}

TEST_F(InputLineKeysTest, APasteOfSeveralLinesIsSentOnlyWhenTheUserSaysYes) {
  const std::string paste = platform::PasteKey("one\n\ntwo\nthree\n");
  EXPECT_EQ(Run(Keys({Typed("kept"), {paste, Ordinary('n')}})), "");
  EXPECT_EQ(shell::InputLine, "kept");
  // The empty line in the paste is skipped, so three messages go out, and the line being written
  // stays as it was.
  EXPECT_EQ(Run({paste, Ordinary('y')}), "PRIVMSG #chan :one\r\nPRIVMSG #chan :two\r\nPRIVMSG #chan :three\r\n");
  EXPECT_EQ(shell::InputLine, "kept");
  // Nothing was entered with Enter in this test, so the history is empty and Up has nothing to put
  // in place of "kept".
  EXPECT_EQ(Run({kUp}), "");
  EXPECT_EQ(shell::InputLine, "kept") << "pasted lines stay out of the history";
}

std::string ManyLines(int count) {
  std::string text;
  // Every line ends in a newline, the last one too, and that last newline must not count as the
  // start of another line.
  for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\n";
  return text;
}

TEST_F(InputLineKeysTest, ThePasteBoxSaysHowManyLinesAndWhetherCommandsAreAmongThem) {
  struct {
    std::string text;
    std::string prompt;
  } const cases[] = {
      {"a\nb\nc", "Send 3 pasted lines?"},
      {"hello\n/quit", "Send 2 pasted lines? (commands included)"},
      // Past 1000 lines the box says which of them would go.
      {ManyLines(10000), "Send the first 1000 of 10000 pasted lines?"},
  };
  for (const auto& c : cases) {
    fake_.keys.push_back(platform::PasteKey(c.text));
    // The answer is given from the idle step, because the box has to be on the screen before its
    // text can be read. The callback refers to the loop's `c`, so it is removed before the next
    // case.
    fake_.onIdle = [&](fake::FakePlatform&) {
      std::string box;
      // Joins the rows the box may cover, so the title and the prompt are found on whichever of
      // them they stand.
      for (int row = 11; row <= 14; ++row) box += fake::RowText(row, 1, 80);
      // The empty-queue condition keeps a second "n" from being queued while one is still unread;
      // it would be typed into the input line after the box closes.
      if (box.find(c.prompt) != std::string::npos && box.find("Paste") != std::string::npos && fake_.keys.empty()) {
        fake_.keys.push_back(Ordinary('n'));
      }
    };
    EXPECT_THROW(shell::MainLoop(), fake::LoopStopped);
    fake_.onIdle = nullptr;
    EXPECT_EQ(driver_.SentBytes(), "") << c.prompt;
  }
}

}  // namespace
