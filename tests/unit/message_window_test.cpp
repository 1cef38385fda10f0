#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "platform/cell_text.hpp"
#include "screen/formatting.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;

class MessageWindowTest : public fake::PlatformTest {};

// Text of scrollback row n, cells 1 to 79 (character 0 reads as a blank).
std::string ScrollbackText(int n) {
  std::string text;
  for (int k = 0; k < screen::kShownCells; ++k) {
    text.push_back(fake::Cp437OfCell(screen::Window.Scrollback(n)[k]));
  }
  return text;
}

// Number of cells of scrollback row n that hold a character (are not character 0, attribute 0).
int FilledCells(int n) {
  int filled = 0;
  for (const auto& cell : screen::Window.Scrollback(n)) {
    if (!(cell == platform::Cell{})) ++filled;
  }
  return filled;
}

TEST_F(MessageWindowTest, WorkedExampleDecodesIntoOneRow) {
  screen::AppendLine("- Reading ^C4HALVANE.INI^C for configuration..."_cc);
  const auto& row = screen::Window.Scrollback(250);
  EXPECT_EQ(ScrollbackText(250).substr(0, 42), "- Reading HALVANE.INI for configuration...");
  EXPECT_EQ(row[0].attr, 7);
  EXPECT_EQ(row[10].attr, 12);
  EXPECT_EQ(row[20].attr, 12);
  EXPECT_EQ(row[21].attr, 7);
  EXPECT_EQ(row[42].ch, 0);
  EXPECT_EQ(row[42].attr, 0);
  EXPECT_TRUE(screen::Window.WindowDirty);
}

struct DecodeCase {
  const char* name;
  std::string text;
  bool decodeColours;
  std::string shown;             // the characters of the row's cells, in order
  std::vector<uint8_t> attrs;    // their attributes
  std::vector<uint8_t> looks = {};  // their looks; none when empty
};

constexpr uint8_t kU = platform::look::kUnderline, kI = platform::look::kItalic,
                  kS = platform::look::kStrikethrough, kR = platform::look::kReverse;

// ^_ underline, ^] italic, ^^ strikethrough, ^V reverse, ^O reset, ^Q monospace and ^D the
// hexadecimal colour, written as bytes.
std::string Codes(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const char* codes = "_]^VOQD";
    const char bytes[] = {'\x1f', '\x1d', '\x1e', '\x16', '\x0f', '\x11', '\x04'};
    const char* found = text[i] == '^' && next != '\0' ? std::strchr(codes, next) : nullptr;
    if (found != nullptr) {
      out += bytes[found - codes];
      ++i;
    } else {
      out += text[i];
    }
  }
  return screen::operator""_cc(out.data(), out.size());
}

const DecodeCase kDecodeCases[] = {
    {"LeadingZeroSelectsColour", "^C04x"_cc, true, "x", {12}},
    {"BackgroundIsConsumed", "^C4,1x"_cc, true, "x", {12}},
    {"CommaFirstResetsAndStaysText", "^C4a^C,5 comma"_cc, true, "a,5 comma", {12, 7, 7, 7, 7, 7, 7, 7, 7}},
    {"LoneCommaStaysText", "^C4,x"_cc, true, ",x", {12, 12}},
    {"PastFifteenIsTheNearestOfSixteen", "^C4a^C16b^C40c^C52d^C66e^C98f"_cc, true, "abcdef", {12, 0, 4, 4, 14, 15}},
    {"TwoDigitsEndTheNumber", "^C4a^C123 four digits"_cc, true, "a3 four digits",
     {12, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
    {"CommaAndTwoDigitsGiveTheBackground", "^C04,0112 on black"_cc, true, "12 on black",
     {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12}},
    {"BackgroundEndsAfterTwoDigits", "^C4,12345"_cc, true, "345", {0x1C, 0x1C, 0x1C}},
    {"BrightBackgroundShowsDim", "^C0,12x^C1,8y"_cc, true, "xy", {0x1F, 0x60}},
    {"NinetyNineIsGreyOnBlack", "^C04,99x^C2,4y^C99z"_cc, true, "xyz", {12, 0x41, 0x47}},
    {"ForegroundAloneKeepsTheBackground", "^C2,4a^C3b^Cc"_cc, true, "abc", {0x41, 0x42, 0x07}},
    {"LetterAfterCodeResets", "^C4a^Cb"_cc, true, "ab", {12, 7}},
    {"SecondBoldReturnsToGrey", "^C4a^Bb^Bc"_cc, true, "abc", {12, 15, 7}},
    {"ColourKeepsBoldState", "^Ba^C4b^Bc^Bd"_cc, true, "abcd", {15, 12, 7, 15}},
    {"ResetAfterBoldAndColour", Codes("^B^C4,2a^Ob^Bc^Od"), true, "abcd", {0x1C, 7, 15, 7}},
    {"UnderlineTwice", Codes("^_a^_b"), true, "ab", {7, 7}, {kU, 0}},
    {"ItalicTwice", Codes("^]a^]b"), true, "ab", {7, 7}, {kI, 0}},
    {"StrikethroughTwice", Codes("^^a^^b"), true, "ab", {7, 7}, {kS, 0}},
    {"ReverseTwice", Codes("^Va^Vb"), true, "ab", {7, 7}, {kR, 0}},
    {"ResetEndsEveryLook", Codes("^_^]^^^V^C4a^Ob"), true, "ab", {12, 7}, {kU | kI | kS | kR, 0}},
    {"ColourKeepsTheLooks", Codes("^_a^C4b^Cc"), true, "abc", {7, 12, 7}, {kU, kU, kU}},
    {"MonospaceIsRead", Codes("a^Qb^Qc"), true, "abc", {7, 7, 7}},
    {"HexColourIsTheNearest", Codes("^DFF0000a^D00ff00,0000AAb^Dc"), true, "abc", {4, 0x12, 7}},
    {"HexColourWithoutSixDigitsResets", Codes("^C4a^D12345"), true, "a12345", {12, 7, 7, 7, 7, 7}},
    {"HexBackgroundNeedsSixDigits", Codes("^D00FF00,12x"), true, ",12x", {2, 2, 2, 2}},
    {"OptionOffGivesGreyEverywhere", "^C4a^Bb^Bc^C9,2d"_cc, false, "abcd", {7, 7, 7, 7}},
    {"OptionOffGivesNoLooks", Codes("^_a^Vb^D0000FFc"), false, "abc", {7, 7, 7}, {0, 0, 0}},
    {"WholeColourMapEnds", "^C0a^C1b^C14c^C15d"_cc, true, "abcd", {15, 0, 8, 7}},
    {"CodeAtEndAddsNothing", "a^C4"_cc, true, "a", {7}},
    {"ControlCharactersBecomeCells", "\x01\x1b\xff", true, "\x01\x1b\xff", {7, 7, 7}},
    {"ControlBytesThatAreNotCodesStay", "\x05\x1c\x7f\x10x", true, "\x05\x1c\x7f\x10x", {7, 7, 7, 7, 7}},
    // Short runs with plenty of text after them, as in a chat line, and a run across the end.
    {"ShortRunsAmongLongerOnes", "^C4ab^C9cdefghijk^Blm^Bnopqrstu^C3vw"_cc, true, "abcdefghijklmnopqrstuvw",
     {12, 12, 10, 10, 10, 10, 10, 10, 10, 10, 10, 15, 15, 7, 7, 7, 7, 7, 7, 7, 7, 2, 2}},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public fake::PlatformTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, CellsAndAttributes) {
  const DecodeCase& c = GetParam();
  screen::Options.decodeColours = c.decodeColours;
  screen::AppendLine(c.text);
  const auto& row = screen::Window.Scrollback(250);
  ASSERT_EQ(c.attrs.size(), c.shown.size());
  for (std::size_t k = 0; k < c.shown.size(); ++k) {
    EXPECT_EQ(row[k].ch, platform::GlyphCode(static_cast<uint8_t>(c.shown[k]))) << "cell " << k + 1;
    EXPECT_EQ(row[k].attr, c.attrs[k]) << "cell " << k + 1;
    EXPECT_EQ(row[k].looks, c.looks.empty() ? 0 : c.looks[k]) << "cell " << k + 1;
  }
  EXPECT_EQ(row[c.shown.size()], platform::Cell{}) << "the row ends after the shown cells";
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RowCountCase {
  const char* name;
  std::string text;
  bool timestamps;
  std::vector<int> filledPerRow;  // oldest first; empty: no row added
};

const RowCountCase kRowCountCases[] = {
    {"EmptyAddsNoRow", "", false, {}},
    {"EmptyWithTimestampIsTimestampOnly", "", true, {11}},
    {"LoneColourCodeAddsNoRow", "^C"_cc, false, {}},
    {"LoneBoldAddsNoRow", "^B"_cc, false, {}},
    {"OnlyCodesAddNoRow", "^C4,5^B^C^B"_cc, false, {}},
    {"ExactlyOneRow", std::string(79, 'a'), false, {79}},
    {"OneCellMoreStartsSecondRow", std::string(80, 'a'), false, {79, 1}},
    {"Full256WithTimestamps", std::string(256, 'a'), true, {79, 79, 79, 30}},
    {"A399CharacterLineIsShownWhole", std::string(399, 'a'), false, {79, 79, 79, 79, 79, 4}},
    {"Full512FillsSevenRows", std::string(512, 'a'), false, {79, 79, 79, 79, 79, 79, 38}},
    {"Full512WithTimestamps", std::string(512, 'a'), true, {79, 79, 79, 79, 79, 79, 49}},
    {"CutAt512", std::string(700, 'a'), false, {79, 79, 79, 79, 79, 79, 38}},
    {"CodesCountTowardsThe512", "^C4"_cc + std::string(600, 'a'), false, {79, 79, 79, 79, 79, 79, 36}},
};

void PrintTo(const RowCountCase& c, std::ostream* os) { *os << c.name; }

class RowCountTest : public fake::PlatformTest, public ::testing::WithParamInterface<RowCountCase> {};

TEST_P(RowCountTest, RowsAdded) {
  const RowCountCase& c = GetParam();
  screen::AppendLine("marker");
  screen::Window.WindowDirty = false;
  screen::Options.timestamps = c.timestamps;
  screen::AppendLine(c.text);
  const int added = static_cast<int>(c.filledPerRow.size());
  EXPECT_EQ(ScrollbackText(250 - added).substr(0, 6), "marker");
  for (int k = 0; k < added; ++k) {
    EXPECT_EQ(FilledCells(250 - added + 1 + k), c.filledPerRow[k]) << "row " << k + 1;
  }
  EXPECT_EQ(screen::Window.WindowDirty, added > 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowCountTest, ::testing::ValuesIn(kRowCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageWindowTest, TimestampOnlyOnTheFirstRow) {
  screen::Options.timestamps = true;
  fake_.clock = {9, 5, 7, 1, 2, 2026};
  screen::AppendLine(std::string(68, 'a') + "^C4"_cc + std::string(20, 'b'));
  EXPECT_EQ(ScrollbackText(249), "[09:05:07] " + std::string(68, 'a'));
  EXPECT_EQ(ScrollbackText(250), std::string(20, 'b') + std::string(59, ' '));
  for (int k = 0; k < 11; ++k) EXPECT_EQ(screen::Window.Scrollback(249)[k].attr, 7);
  EXPECT_EQ(screen::Window.Scrollback(250)[0].attr, 12);
}

// A line shows nothing of the longer line before it.
TEST_F(MessageWindowTest, ShortLineAfterALongOneHoldsOnlyItsOwnCells) {
  screen::AppendLine("^C4"_cc + std::string(300, 'z'));
  screen::AppendLine("^B"_cc + "ab");
  EXPECT_EQ(ScrollbackText(250), "ab" + std::string(77, ' '));
  EXPECT_EQ(FilledCells(250), 2);
  EXPECT_EQ(screen::Window.Scrollback(250)[0], (platform::Cell{'a', 15}));
}

// New rows take the ring's slots of the oldest ones: nothing of what a slot held shows.
TEST_F(MessageWindowTest, ReusedSlotsKeepNothingOfTheirOldRows) {
  for (int n = 1; n <= screen::kScrollbackRows; ++n) std::ranges::fill(screen::Window.Scrollback(n), platform::Cell{'x', 0x4F});
  screen::AppendLine("ab^C4"_cc + std::string(80, 'c') + "^B"_cc + "d");
  const auto& first = screen::Window.Scrollback(249);
  const auto& second = screen::Window.Scrollback(250);
  for (int k = 0; k < screen::kRowCells; ++k) {
    const platform::Cell wantFirst = k < 2 ? platform::Cell{static_cast<uint8_t>("ab"[k]), 7}
                                     : k < 79 ? platform::Cell{'c', 12}
                                              : platform::Cell{};
    const platform::Cell wantSecond = k < 3 ? platform::Cell{'c', 12} : k == 3 ? platform::Cell{'d', 15} : platform::Cell{};
    EXPECT_EQ(first[k], wantFirst) << "row 249, cell " << k + 1;
    EXPECT_EQ(second[k], wantSecond) << "row 250, cell " << k + 1;
  }
  EXPECT_EQ(screen::Window.Scrollback(248)[0], (platform::Cell{'x', 0x4F})) << "older rows stay";
}

TEST_F(MessageWindowTest, RingKeepsRowsNumberedOldestToNewest) {
  for (int n = 1; n <= 260; ++n) screen::AppendLine("line " + std::to_string(n));
  EXPECT_EQ(ScrollbackText(250).substr(0, 9), "line 260 ");
  EXPECT_EQ(ScrollbackText(1).substr(0, 8), "line 11 ");
  EXPECT_EQ(ScrollbackText(125).substr(0, 9), "line 135 ");
}

struct BeepCase {
  const char* name;
  int viewTop;
  bool beepsOn;
  std::string text;
  int bells;
};

const BeepCase kBeepCases[] = {
    {"NewestInViewIsSilent", 230, true, "hello", 0},
    {"ScrolledBackBeepsOnce", 229, true, "hello", 1},
    {"OnceForManyRows", 1, true, std::string(200, 'x'), 1},
    {"EvenWhenNoRowIsAdded", 100, true, "", 1},
    {"SilentWithBeepsOff", 100, false, "hello", 0},
};

void PrintTo(const BeepCase& c, std::ostream* os) { *os << c.name; }

class BeepTest : public fake::PlatformTest, public ::testing::WithParamInterface<BeepCase> {};

TEST_P(BeepTest, Bells) {
  const BeepCase& c = GetParam();
  screen::Options.beeps = c.beepsOn;
  screen::Window.ViewTop = c.viewTop;
  screen::AppendLine(c.text);
  EXPECT_EQ(fake_.bells, c.bells);
}

INSTANTIATE_TEST_SUITE_P(Cases, BeepTest, ::testing::ValuesIn(kBeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The message rows as shown, cells 1 to 79 of screen rows 3 to 23.
std::vector<std::vector<platform::Cell>> ShownRows() {
  screen::RedrawWindow(false);
  std::vector<std::vector<platform::Cell>> rows;
  for (int r = screen::kFirstWindowRow; r < screen::kFirstWindowRow + screen::kWindowRows; ++r) {
    const platform::Cell* first = &platform::Video().At(r, 1);
    rows.emplace_back(first, first + screen::kShownCells);
  }
  return rows;
}

struct HeldViewCase {
  const char* name;
  int viewTop;
  std::vector<std::string> lines;  // appended while the view is at viewTop
  int rowsAdded;                   // the rows the lines add to the scrollback
  int viewTopAfter;
};

// `count` one-row lines, each in its own colour.
std::vector<std::string> Lines(int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) lines.push_back("^C"_cc + std::to_string(n % 16) + "new " + std::to_string(n));
  return lines;
}

const HeldViewCase kHeldViewCases[] = {
    {"ThirtyRowsMoveTheViewBackThirty", 220, Lines(30), 30, 190},
    {"ALineOfSevenRowsMovesItBackSeven", 100, {"^C4"_cc + std::string(6 * 79 + 1, 'w')}, 7, 93},
    {"OneRowBackIsHeldToo", 229, Lines(1), 1, 228},
    {"AnEmptyLineMovesNothing", 150, {""}, 0, 150},
    {"RowsLeavingTheScrollbackHoldItAt1", 10, Lines(15), 15, 1},
    {"AtTheOldestRowItStaysThere", 1, Lines(5), 5, 1},
    {"TheWholeScrollbackPushedOutHoldsItAt1", 200, Lines(260), 260, 1},
};

void PrintTo(const HeldViewCase& c, std::ostream* os) { *os << c.name; }

class HeldViewTest : public fake::PlatformTest, public ::testing::WithParamInterface<HeldViewCase> {};

// Scrolled back, new rows leave the rows in view where they are on screen. Once the view is
// held at the oldest row, each row pushed out of the scrollback's top moves the rest up by one.
TEST_P(HeldViewTest, RowsInViewStayInView) {
  const HeldViewCase& c = GetParam();
  for (int n = 1; n <= screen::kScrollbackRows; ++n) {
    screen::AppendLine("^C"_cc + std::to_string(n % 16) + "old " + std::to_string(n));
  }
  screen::Window.ViewTop = c.viewTop;
  const auto before = ShownRows();
  for (const std::string& line : c.lines) screen::AppendLine(line);
  EXPECT_EQ(screen::Window.ViewTop, c.viewTopAfter);
  const auto after = ShownRows();
  const int pushedOut = c.rowsAdded - (c.viewTop - c.viewTopAfter);
  for (int r = 0; r + pushedOut < screen::kWindowRows; ++r) {
    EXPECT_EQ(after[r], before[r + pushedOut]) << "screen row " << r + screen::kFirstWindowRow;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldViewTest, ::testing::ValuesIn(kHeldViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageWindowTest, AtTheNewestRowsNewRowsScrollIntoView) {
  for (int n = 1; n <= 250; ++n) screen::AppendLine("line " + std::to_string(n));
  screen::AppendLine("line 251");
  EXPECT_EQ(screen::Window.ViewTop, screen::kNewestViewTop);
  screen::RedrawWindow(false);
  EXPECT_EQ(fake::RowText(3, 1, 9), "line 231 ");
  EXPECT_EQ(fake::RowText(23, 1, 9), "line 251 ");
}

struct ThumbCase {
  int viewTop;
  int thumb;
};

void PrintTo(const ThumbCase& c, std::ostream* os) { *os << "ViewTop " << c.viewTop; }

class ScrollBarTest : public fake::PlatformTest, public ::testing::WithParamInterface<ThumbCase> {};

TEST_P(ScrollBarTest, ThumbRowAndColumn80) {
  const ThumbCase& c = GetParam();
  EXPECT_EQ(screen::ScrollbarThumbRow(c.viewTop), c.thumb);
  screen::Window.ViewTop = c.viewTop;
  screen::RedrawWindow(false);
  for (int k = 1; k <= 21; ++k) {
    const auto& cell = platform::Video().At(k + 2, 80);
    EXPECT_EQ(cell.ch, platform::GlyphCode(k == c.thumb ? 0xDB : 0xB1)) << "bar row " << k;
    EXPECT_EQ(cell.attr, 0x70) << "bar row " << k;
  }
  EXPECT_FALSE(platform::Video().cursorVisible);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollBarTest,
                         ::testing::Values(ThumbCase{1, 1}, ThumbCase{10, 2}, ThumbCase{120, 11},
                                           ThumbCase{220, 20}, ThumbCase{229, 21}, ThumbCase{230, 21}));

TEST_F(MessageWindowTest, RedrawShowsRowsInViewAndNeverCell80) {
  screen::AppendLine(std::string(79, 'q') + "Z");  // the Z goes to a row of its own
  screen::Window.Scrollback(249)[79] = {'!', 7};    // cell 80 is never shown
  platform::Video().At(1, 1) = {'T', 7};
  screen::RedrawWindow(false);
  EXPECT_EQ(fake::RowText(22, 1, 79), std::string(79, 'q'));
  EXPECT_EQ(fake::RowText(23, 1, 1), "Z");
  EXPECT_EQ(platform::Video().At(22, 80).ch, platform::GlyphCode(0xB1));
  EXPECT_EQ(fake::RowText(1, 1, 1), "T") << "no title bar without the flag";
  EXPECT_FALSE(screen::Window.WindowDirty);
}

TEST_F(MessageWindowTest, RedrawWithTitleBarDrawsRow1) {
  screen::RedrawWindow(true);
  EXPECT_EQ(fake::RowText(1, 67, 78), "Halvane v1.1");
}

TEST_F(MessageWindowTest, ObserverSeesTheTextCutAt512) {
  std::vector<std::string> seen;
  screen::SetAppendObserver([&](const std::string& text) { seen.push_back(text); });
  screen::AppendLine("^C4red"_cc);
  screen::AppendLine(std::string(300, 'x'));
  screen::AppendLine(std::string(513, 'y'));
  screen::SetAppendObserver(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "\x03" "4red");
  EXPECT_EQ(seen[1], std::string(300, 'x'));
  EXPECT_EQ(seen[2], std::string(512, 'y'));
}

// The decoding as plainly as it can be said, a byte at a time: what AppendLine's rows must hold.
std::vector<platform::Cell> ModelCells(const std::string& text, bool decodeColours) {
  static constexpr uint8_t kMap[16] = {15, 0, 1, 2, 12, 4, 5, 6, 14, 10, 3, 11, 9, 13, 8, 7};
  const std::string cut = text.substr(0, screen::kLineChars);
  const auto digit = [&](std::size_t at) { return at < cut.size() && std::isdigit(static_cast<unsigned char>(cut[at])); };
  const auto hex = [&](std::size_t at) { return at < cut.size() && std::isxdigit(static_cast<unsigned char>(cut[at])); };
  const auto colour = [&](unsigned n) -> int { return n < 16 ? kMap[n] : screen::ColourOfNumber(n); };
  std::vector<platform::Cell> cells;
  int fg = 7, bg = 0, looks = 0;
  bool bold = false;
  for (std::size_t i = 0; i < cut.size();) {
    const char c = cut[i];
    if (c == '\x03') {
      std::size_t at = i + 1;
      if (!digit(at)) {
        fg = 7, bg = 0;
      } else {
        unsigned n = static_cast<unsigned>(cut[at++] - '0');
        if (digit(at)) n = n * 10 + static_cast<unsigned>(cut[at++] - '0');
        fg = n == 99 ? 7 : colour(n);
        if (at + 1 < cut.size() && cut[at] == ',' && digit(at + 1)) {
          ++at;
          unsigned b = static_cast<unsigned>(cut[at++] - '0');
          if (digit(at)) b = b * 10 + static_cast<unsigned>(cut[at++] - '0');
          bg = b == 99 ? 0 : colour(b) & 7;
        }
      }
      i = at;
    } else if (c == '\x04') {
      std::size_t at = i + 1;
      const auto six = [&](std::size_t from) {
        for (std::size_t k = 0; k < 6; ++k) if (!hex(from + k)) return false;
        return true;
      };
      if (!six(at)) {
        fg = 7, bg = 0;
      } else {
        fg = screen::NearestColour(static_cast<uint32_t>(std::stoul(cut.substr(at, 6), nullptr, 16)));
        at += 6;
        if (at < cut.size() && cut[at] == ',' && six(at + 1)) {
          bg = screen::NearestColour(static_cast<uint32_t>(std::stoul(cut.substr(at + 1, 6), nullptr, 16))) & 7;
          at += 7;
        }
      }
      i = at;
    } else if (c == '\x02') {
      bold = !bold;
      fg = bold ? 15 : 7;
      ++i;
    } else if (c == '\x0f') {
      fg = 7, bg = 0, looks = 0, bold = false;
      ++i;
    } else if (c == '\x1f' || c == '\x1d' || c == '\x1e' || c == '\x16' || c == '\x11') {
      looks ^= c == '\x1f' ? kU : c == '\x1d' ? kI : c == '\x1e' ? kS : c == '\x16' ? kR : 0;
      ++i;
    } else {
      const uint8_t attr = decodeColours ? static_cast<uint8_t>(bg << 4 | fg) : 7;
      cells.push_back(platform::GlyphCell(static_cast<uint8_t>(c), attr, static_cast<uint8_t>(decodeColours ? looks : 0)));
      ++i;
    }
  }
  return cells;
}

// Random texts thick with codes, runs of every length, digits and commas, of every length up
// to past the 512 cut, laid out exactly as the model says, row after row (cut at the rows'
// last cells, `wrap = cells`: the breaks at blanks are checked below).
TEST_F(MessageWindowTest, RandomTextsDecodeAsTheByteAtATimeModel) {
  screen::Options.wrapAtBlanks = false;
  screen::Options.timestamps = false;
  screen::Options.logToFile = false;
  std::mt19937 random(20261224);
  const std::string alphabet = std::string("\x02\x03\x03\x03\x04\x0f\x11\x16\x1d\x1e\x1f\x05,,,0123456789abcF ") + '\x7f' + '\xdb';
  for (int round = 0; round < 4000; ++round) {
    const bool decodeColours = round % 5 != 0;
    screen::Options.decodeColours = decodeColours;
    const std::size_t length = random() % (round % 10 == 0 ? 700 : 160);
    std::string text;
    for (std::size_t k = 0; k < length; ++k) {
      text.push_back(random() % 3 == 0 ? alphabet[random() % alphabet.size()] : static_cast<char>('A' + random() % 26));
    }
    for (int n = 1; n <= screen::kScrollbackRows; ++n) std::ranges::fill(screen::Window.Scrollback(n), platform::Cell{'?', 0x4F});
    const int before = static_cast<int>(screen::Window.rows.RowsPushed());
    screen::AppendLine(text);
    const std::vector<platform::Cell> want = ModelCells(text, decodeColours);
    const int rows = (static_cast<int>(screen::Window.rows.RowsPushed()) - before + screen::kScrollbackRows) % screen::kScrollbackRows;
    ASSERT_EQ(rows, static_cast<int>((want.size() + 78) / 79)) << "text " << ::testing::PrintToString(text);
    for (std::size_t k = 0; k < static_cast<std::size_t>(rows) * screen::kRowCells; ++k) {
      const std::size_t row = k / screen::kRowCells, col = k % screen::kRowCells;
      const std::size_t index = row * 79 + col;
      const platform::Cell expected = col < 79 && index < want.size() ? want[index] : platform::Cell{};
      ASSERT_EQ(screen::Window.Scrollback(250 - rows + 1 + static_cast<int>(row))[col], expected)
          << "row " << row + 1 << " cell " << col + 1 << " of " << ::testing::PrintToString(text);
    }
  }
}

// The rows a line adds, as text without the blanks after it (character 0 reads as a blank).
std::vector<std::string> RowsOf(const std::string& text) {
  const int before = static_cast<int>(screen::Window.rows.RowsPushed());
  screen::AppendLine(text);
  const int rows = (static_cast<int>(screen::Window.rows.RowsPushed()) - before + screen::kScrollbackRows) % screen::kScrollbackRows;
  std::vector<std::string> shown;
  for (int n = 250 - rows + 1; n <= 250; ++n) {
    std::string row = ScrollbackText(n);
    row.erase(row.find_last_not_of(' ') + 1);
    shown.push_back(row);
  }
  return shown;
}

std::string Xs(std::size_t n) { return std::string(n, 'x'); }

// Words of 1, 78, 79 and 80 characters at a row's end, codes inside words, runs of blanks:
// a line breaks at the last blank that fits and the next row starts with the next word; a
// word longer than a row is cut at the rows' ends from where the word before it ended.
TEST_F(MessageWindowTest, LinesWrapAtTheLastBlankThatFits) {
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
  } const cases[] = {
      {"a line that fits is one row", "a " + Xs(77), {"a " + Xs(77)}},
      {"a word of 78 after one of 1", "a " + Xs(78), {"a", Xs(78)}},
      {"a word of 79 after one of 1", "a " + Xs(79), {"a", Xs(79)}},
      {"a word of 80 is cut where the row ends", "a " + Xs(80), {"a " + Xs(77), Xs(3)}},
      {"a word of 79 fills its row", Xs(79) + " b", {Xs(79), "b"}},
      {"a word of 1 after one of 78", Xs(78) + " bb", {Xs(78), "bb"}},
      {"a word of 160 is cut at both rows' ends", "a " + Xs(160), {"a " + Xs(77), Xs(79), Xs(4)}},
      {"blanks at the break are not carried over", Xs(79) + "    b", {Xs(79), "b"}},
      {"blanks at the end add no row", Xs(79) + "    ", {Xs(79)}},
      {"codes take no cells", "a " + Xs(39) + "^C4"_cc + Xs(39) + "^B ^Bb"_cc, {"a", Xs(78), "b"}},
      {"a sentence", "- The quick brown fox jumps over the lazy dog, and then it jumps over the lazy cat too.",
       {"- The quick brown fox jumps over the lazy dog, and then it jumps over the lazy", "cat too."}},
  };
  for (const auto& c : cases) EXPECT_EQ(RowsOf(c.text), c.rows) << c.name;
}

TEST_F(MessageWindowTest, AWrappedWordKeepsItsColours) {
  EXPECT_EQ(RowsOf("a " + Xs(39) + "^C4"_cc + Xs(39)), (std::vector<std::string>{"a", Xs(78)}));
  const auto& row = screen::Window.Scrollback(250);
  EXPECT_EQ(row[38].attr, 7);
  EXPECT_EQ(row[39].attr, 12);
  EXPECT_EQ(row[77].attr, 12);
}

TEST_F(MessageWindowTest, WrapCellsKeepsTheCutAtTheRowsLastCell) {
  screen::Options.wrapAtBlanks = false;
  EXPECT_EQ(RowsOf("a " + Xs(78)), (std::vector<std::string>{"a " + Xs(77), "x"}));
  EXPECT_EQ(RowsOf(Xs(79) + " b"), (std::vector<std::string>{Xs(79), " b"}));
}

TEST_F(MessageWindowTest, ATimestampStaysOnTheFirstRowOfAWrappedLine) {
  screen::Options.timestamps = true;
  EXPECT_EQ(RowsOf("one " + Xs(70)), (std::vector<std::string>{"[12:00:00] one", Xs(70)}));
}

// Cells as letters: `W` is a wide character (its two cells), any other letter one cell.
std::vector<platform::Cell> CellsOf(std::string_view marked) {
  std::vector<platform::Cell> cells;
  for (char c : marked) {
    if (c == 'W') {
      cells.push_back(platform::TextCell("\xe6\x97\xa5", 7, 0, platform::cellflag::kWide));
      cells.push_back({0, 7, 0, platform::cellflag::kContinuation});
    } else {
      cells.push_back(platform::GlyphCell(static_cast<uint8_t>(c), 7));
    }
  }
  return cells;
}

// Wide characters at a row's end go to the next row whole, in either way of cutting.
TEST_F(MessageWindowTest, AWideCharacterIsNeverSplitBetweenRows) {
  struct {
    const char* name;
    std::string cells;
    bool atBlanks;
    std::size_t width;
    std::vector<std::pair<std::size_t, std::size_t>> rows;  // each row's first cell and end
  } const cases[] = {
      {"at the row's last cell", std::string(78, 'x') + "W", true, 79, {{0, 78}, {78, 80}}},
      {"at the row's last cell, wrap = cells", std::string(78, 'x') + "W", false, 79, {{0, 78}, {78, 80}}},
      {"in a word that fits the next row", "a " + std::string(76, 'x') + "Wy", true, 79, {{0, 1}, {2, 81}}},
      {"in a word longer than a row", "a " + std::string(76, 'x') + "W" + std::string(9, 'y'), true, 79,
       {{0, 78}, {78, 89}}},
      {"wide characters only", "WWWWW", true, 4, {{0, 4}, {4, 8}, {8, 10}}},
      {"a narrower row", "ab cWef", true, 5, {{0, 2}, {3, 8}}},
  };
  for (const auto& c : cases) {
    const std::vector<platform::Cell> cells = CellsOf(c.cells);
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    for (std::size_t from = 0; from < cells.size();) {
      const screen::RowCut cut = screen::CutRow(cells, from, c.width, c.atBlanks);
      rows.emplace_back(from, cut.end);
      ASSERT_GT(cut.next, from) << c.name;
      from = cut.next;
    }
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// Random lines of words of every length: no cell is lost but the blanks at the breaks, no row
// is longer than 79 cells, a row breaks inside a word only when the word is longer than a
// row, and a row broken at a blank could not have held the next word too.
TEST_F(MessageWindowTest, RandomLinesWrapOnlyWhereTheyMust) {
  std::mt19937 random(20270104);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    while (text.size() < 300) {
      const std::size_t word = random() % 4 == 0 ? random() % 100 : random() % 12;
      text += Xs(word) + std::string(1 + random() % 2, ' ');
    }
    text.resize(random() % 300);
    for (auto& c : text) {
      if (c == 'x') c = static_cast<char>('a' + random() % 26);
    }
    std::vector<platform::Cell> cells;
    for (char c : text) cells.push_back(platform::GlyphCell(static_cast<uint8_t>(c), 7));
    const auto blank = [&](std::size_t k) { return cells[k].ch == ' '; };
    const auto wordLength = [&](std::size_t k) {
      std::size_t start = k, end = k;
      while (start > 0 && !blank(start - 1)) --start;
      while (end < cells.size() && !blank(end)) ++end;
      return end - start;
    };
    for (std::size_t from = 0; from < cells.size();) {
      const screen::RowCut cut = screen::CutRow(cells, from, 79, true);
      ASSERT_LE(cut.end - from, 79u) << text;
      ASSERT_LE(cut.end, cut.next) << text;
      for (std::size_t k = cut.end; k < cut.next; ++k) ASSERT_TRUE(blank(k)) << text;
      if (cut.next == cells.size()) break;
      ASSERT_FALSE(blank(cut.next)) << "a row starts with a word: " << text;
      if (cut.end == cut.next) {
        ASSERT_GT(wordLength(cut.end), 79u) << "cut inside a word of " << wordLength(cut.end) << ": " << text;
      } else {
        std::size_t nextWordEnd = cut.next;
        while (nextWordEnd < cells.size() && !blank(nextWordEnd)) ++nextWordEnd;
        ASSERT_GT(nextWordEnd - from, 79u) << "the next word would have fitted: " << text;
      }
      from = cut.next;
    }
  }
}

// A line given as coloured pieces and a text shows as the same line written with the pieces'
// codes: pieces that are plain text (a channel and a nickname) and pieces that are not (codes
// in them, run characters first, empty), with colours decoded or not, up to past the cut.
TEST_F(MessageWindowTest, ColouredPiecesShowAsTheLineWrittenWithTheirCodes) {
  screen::Options.logToFile = false;
  std::mt19937 random(1224);
  const std::string alphabet = std::string("\x02\x03,0123456789 #:<>") + "abcdefghijklmnopqrstuvwxyz";
  auto randomText = [&](std::size_t most) {
    std::string text;
    const std::size_t length = random() % (most + 1);
    for (std::size_t k = 0; k < length; ++k) {
      text.push_back(random() % 4 == 0 ? alphabet[random() % alphabet.size()] : static_cast<char>('a' + random() % 26));
    }
    return text;
  };
  auto rowsOf = [](int rows) {
    std::vector<std::vector<platform::Cell>> shown;
    for (int n = 250 - rows + 1; n <= 250; ++n) shown.push_back(fake::CopyOfRow(screen::Window.Scrollback(n)));
    return shown;
  };
  for (int round = 0; round < 3000; ++round) {
    screen::Options.decodeColours = round % 4 != 0;
    screen::Options.timestamps = round % 7 == 0;
    const std::string channel = round % 3 == 0 ? randomText(8) : "#chan" + std::to_string(round % 10);
    const std::string sender = round % 5 == 0 ? randomText(8) : "nick" + std::to_string(round % 7);
    const std::string text = randomText(round % 20 == 0 ? 600 : 140);
    const int colour = static_cast<int>(random() % 17) - 1;
    const screen::ColouredPiece lead[] = {{"<", 0}, {channel, 4}, {":", colour}, {sender, 11}, {">", 0}, {" ", screen::kNoColour}};
    std::string written;
    for (const auto& piece : lead) {
      // A piece that begins with a digit or a comma has its code written with two digits,
      // and before a comma (or for grey) the black background, 99 on 99 being grey on black.
      const bool runsOn = !piece.text.empty() && (std::isdigit(static_cast<unsigned char>(piece.text[0])) || piece.text[0] == ',');
      const bool grey = piece.colour == screen::kNoColour;
      const std::string number = grey ? (runsOn ? "99" : "") : std::to_string(piece.colour);
      const std::string background = runsOn && (grey || piece.text[0] == ',') ? ",99" : "";
      written += std::string(1, '\x03') + (runsOn && number.size() < 2 ? "0" : "") + number + background + std::string(piece.text);
    }
    written += text;

    int before = static_cast<int>(screen::Window.rows.RowsPushed());
    screen::AppendLine(written);
    const int wantRows = (static_cast<int>(screen::Window.rows.RowsPushed()) - before + screen::kScrollbackRows) % screen::kScrollbackRows;
    const std::vector<std::vector<platform::Cell>> want = rowsOf(wantRows);
    before = static_cast<int>(screen::Window.rows.RowsPushed());
    screen::AppendLine(lead, text);
    const int rows = (static_cast<int>(screen::Window.rows.RowsPushed()) - before + screen::kScrollbackRows) % screen::kScrollbackRows;
    ASSERT_EQ(rows, wantRows) << ::testing::PrintToString(written);
    ASSERT_TRUE(rowsOf(rows) == want) << ::testing::PrintToString(written);
  }
}

// A code the client writes before a value that begins with a digit or a comma ends before
// the value: the value shows whole, in the code's colour (grey for a code without a number).
TEST_F(MessageWindowTest, AColourCodeBeforeAValueEndsBeforeIt) {
  struct Case {
    int colour;
    std::string value;
    std::string written;
    uint8_t attr;
  };
  const Case cases[] = {
      {11, "5am", "^C11"_cc + "5am", 11},
      {0, "1. Be nice", "^C00"_cc + "1. Be nice", 15},
      {4, ",comma", "^C04,99"_cc + ",comma", 12},
      {4, ",5 comma", "^C04,99"_cc + ",5 comma", 12},
      {7, "2", "^C07"_cc + "2", 6},
      {screen::kNoColour, "2 go", "^C99,99"_cc + "2 go", 7},
      {11, "kim", "^C11kim"_cc, 11},
      {screen::kNoColour, " waves", "^C waves"_cc, 7},
      {4, "", "^C4"_cc, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string coded = screen::Coloured(c.colour, c.value);
    EXPECT_EQ(coded, c.written);
    if (c.value.empty()) continue;
    screen::AppendLine(coded);
    EXPECT_EQ(ScrollbackText(250).substr(0, c.value.size() + 1), c.value + " ");
    for (std::size_t k = 0; k < c.value.size(); ++k) EXPECT_EQ(screen::Window.Scrollback(250)[k].attr, c.attr);
  }
}

// Pieces too long for the cut are cut as the line written with them is: a channel or a
// nickname of any length from a server, before or after the text, never lays out more.
TEST_F(MessageWindowTest, LongPiecesAreCutAsTheLineWritten) {
  screen::Options.timestamps = false;
  screen::Options.logToFile = false;
  for (const std::size_t length : {497u, 498u, 600u, 40000u}) {
    const std::string channel(length, 'c');
    const screen::ColouredPiece lead[] = {{"<", 0}, {channel, 4}, {">", 0}};
    screen::AppendLine("^C0<^C4"_cc + channel + "^C0>"_cc + "text");
    std::vector<std::vector<platform::Cell>> want;
    for (int n = 244; n <= 250; ++n) want.push_back(fake::CopyOfRow(screen::Window.Scrollback(n)));
    screen::AppendLine(lead, "text");
    for (int n = 244; n <= 250; ++n) {
      ASSERT_TRUE(fake::CopyOfRow(screen::Window.Scrollback(n)) == want[static_cast<std::size_t>(n - 244)]) << length << ", row " << n;
    }
  }
}

// The observer sees such a line as written, codes and all.
TEST_F(MessageWindowTest, ObserverSeesColouredPiecesWritten) {
  std::vector<std::string> seen;
  screen::SetAppendObserver([&](const std::string& text) { seen.push_back(text); });
  const screen::ColouredPiece lead[] = {{"<", 0}, {"#chan", 4}, {">", 11}, {" ", screen::kNoColour}};
  screen::AppendLine(lead, "hi");
  screen::SetAppendObserver(nullptr);
  EXPECT_EQ(seen, std::vector<std::string>{"^C0<^C4#chan^C11>^C hi"_cc});
}

// With an observer watching, a line given as pieces still shows as the line written with the
// pieces' codes (screen::Coloured), and the observer sees the same text for both: for pieces shown as they are
// and for pieces that are not (a digit first, a code inside, empty, past the cut).
TEST_F(MessageWindowTest, ObservedPiecesShowAndAreSeenAsTheLineWritten) {
  struct Case {
    const char* name;
    std::string channel;
    std::string sender;
    std::string text;
    bool decodeColours;
  };
  const Case kCases[] = {
      {"ChatLine", "#chan", "kim", "hello ^C4there^C"_cc, true},
      {"ColoursOff", "#chan", "kim", "hello ^Bthere^B"_cc, false},
      {"SenderBeginsWithADigit", "#chan", "4real", "hi", true},
      {"CodeInsideAPiece", "#ch^Ban"_cc, "kim", "hi", true},
      {"EmptySender", "#chan", "", "hi", true},
      {"ChannelPastTheCut", std::string(600, 'c'), "kim", "hi", true},
  };
  std::vector<std::string> seen;
  screen::SetAppendObserver([&](const std::string& text) { seen.push_back(text); });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    screen::Options.decodeColours = c.decodeColours;
    const screen::ColouredPiece lead[] = {{"<", 0}, {c.channel, 4}, {":", 0}, {c.sender, 11}, {">", 0}, {" ", screen::kNoColour}};
    // Each piece written as its code and text; before a text that begins with a digit the
    // code has its two-digit form, so that the digit is not read as part of it.
    std::string written;
    for (const auto& piece : lead) written += screen::Coloured(piece.colour, piece.text);
    written += c.text;
    seen.clear();

    int before = static_cast<int>(screen::Window.rows.RowsPushed());
    screen::AppendLine(written);
    const int wantRows = (static_cast<int>(screen::Window.rows.RowsPushed()) - before + screen::kScrollbackRows) % screen::kScrollbackRows;
    std::vector<std::vector<platform::Cell>> want;
    for (int n = 250 - wantRows + 1; n <= 250; ++n) want.push_back(fake::CopyOfRow(screen::Window.Scrollback(n)));
    before = static_cast<int>(screen::Window.rows.RowsPushed());
    screen::AppendLine(lead, c.text);
    const int rows = (static_cast<int>(screen::Window.rows.RowsPushed()) - before + screen::kScrollbackRows) % screen::kScrollbackRows;
    ASSERT_EQ(rows, wantRows);
    for (int k = 0; k < rows; ++k) {
      EXPECT_TRUE(fake::CopyOfRow(screen::Window.Scrollback(250 - rows + 1 + k)) == want[static_cast<std::size_t>(k)]) << "row " << k + 1;
    }
    const std::string cut = written.substr(0, screen::kLineChars);
    EXPECT_EQ(seen, (std::vector<std::string>{cut, cut}));
  }
  screen::SetAppendObserver(nullptr);
}

}  // namespace

namespace {

// The cells of the newest rows from cell 1 on, as "text" for a cell of one column, "text²"
// for the first of a wide character's two cells, "~" for the second, and " " for an empty
// cell, joined by "|", up to the last cell that is not empty.
std::string RenderedCells(int rows) {
  std::vector<std::string> cells;
  for (int r = screen::kScrollbackRows - rows + 1; r <= screen::kScrollbackRows; ++r) {
    for (int k = 0; k < screen::kShownCells; ++k) {
      const platform::Cell& cell = screen::Window.Scrollback(r)[k];
      if ((cell.flags & platform::cellflag::kContinuation) != 0) {
        cells.push_back("~");
      } else if (cell.ch == 0) {
        cells.push_back(" ");
      } else {
        cells.push_back(platform::CellText(cell) + ((cell.flags & platform::cellflag::kWide) != 0 ? "²" : ""));
      }
    }
  }
  while (!cells.empty() && cells.back() == " ") cells.pop_back();
  std::string out;
  for (std::size_t k = 0; k < cells.size(); ++k) out += (k == 0 ? "" : "|") + cells[k];
  return out;
}

struct TextCellsCase {
  const char* name;
  std::string text;
  std::string cells;
};

const TextCellsCase kTextCellsCases[] = {
    {"Cyrillic", "Привет", "П|р|и|в|е|т"},
    {"Greek", "Γειά", "Γ|ε|ι|ά"},
    {"HebrewInLogicalOrder", "שלום", "ש|ל|ו|ם"},
    {"ArabicInLogicalOrder", "مرحبا", "م|ر|ح|ب|ا"},
    {"ChineseIsWide", "中文", "中²|~|文²|~"},
    {"JapaneseIsWide", "日本語かナ", "日²|~|本²|~|語²|~|か²|~|ナ²|~"},
    {"KoreanIsWide", "한국", "한²|~|국²|~"},
    {"HangulJamoJoinAsUnicodeSays", "\u1100\uAC00\u1100\u1161\uAC00x", "\u1100\uAC00²|~|\u1100\u1161²|~|\uAC00²|~|x"},
    {"AKanaVoicingMarkJoinsItsLetter", "か\u3099き", "か\u3099²|~|き²|~"},
    {"APrependedMarkJoinsWhatFollows", "\u0600a\u0600日", "\u0600a|\u0600日²|~"},
    {"AnEmojiIsWide", "😀!", "😀²|~|!"},
    {"ZeroWidthJoinersMakeOneCharacter", "👩\u200d💻x", "👩\u200d💻²|~|x"},
    {"AFlagIsOneCharacter", "🇯🇵x", "🇯🇵²|~|x"},
    {"AJoinerBeforeACopyrightSignJoinsIt", "👩\u200d©x", "👩\u200d©²|~|x"},
    {"AVariationSelectorJoinsItsBase", "❤\ufe0fx", "❤\ufe0f²|~|x"},
    {"TwoCombiningMarksJoinTheirLetter", "a\u0308\u0301b", "a\u0308\u0301|b"},
    {"AMarkWithoutABaseJoinsABlank", "\u0301a", " \u0301|a"},
    {"MarksPastThirtyTwoBytesAreDropped", "e" + std::string(20, '\0') + "x", ""},  // filled in below
    {"InvalidBytesShowTheirGlyphs", "caf\x82 \xff\xc3 \xe2\x94", "c|a|f|é| |\u00a0|├| |Γ|ö"},
    {"ControlBytesKeepTheirGlyphs", "\x01\x05\x1b\x7f\x10", "☺|♣|←|⌂|►"},
    {"NulIsABlank", std::string("a\0b", 3), "a| |b"},
    {"C1BidiAndSeparatorsShowAsTheSquare", "\xc2\x9b\xc2\x85\u202e\u2066\u200f\u2028\u2029x",
     "■|■|■|■|■|■|■|x"},
};

std::string CombiningPile() {
  std::string pile = "e";
  for (int k = 0; k < 20; ++k) pile += "\u0301";
  return pile + "x";
}

class TextCellsTest : public fake::PlatformTest, public ::testing::WithParamInterface<TextCellsCase> {};

TEST_P(TextCellsTest, CharactersBecomeCells) {
  TextCellsCase c = GetParam();
  if (std::string(c.name) == "MarksPastThirtyTwoBytesAreDropped") {
    c.text = CombiningPile();
    std::string kept = "e";
    for (int k = 0; k < 15; ++k) kept += "\u0301";  // 31 bytes: a sixteenth mark would be 33
    c.cells = kept + "|x";
  }
  screen::AppendLine(c.text);
  EXPECT_EQ(RenderedCells(1), c.cells);
}

INSTANTIATE_TEST_SUITE_P(Scripts, TextCellsTest, ::testing::ValuesIn(kTextCellsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A character longer than a line may be (a pile of 5000 marks, 10001 bytes) still shows its
// base and the marks a cell keeps, and the rest of the line after it is cut as usual.
TEST_F(MessageWindowTest, AnOverlongCharacterStillShows) {
  std::string pile = "e";
  for (int k = 0; k < 5000; ++k) pile += "\u0301";
  screen::AppendLine(pile + "x");
  std::string kept = "e";
  for (int k = 0; k < 15; ++k) kept += "\u0301";
  EXPECT_EQ(RenderedCells(1), kept);
}

// A wide character that would start in a row's last cell leaves it blank and starts the next.
TEST_F(MessageWindowTest, AWideCharacterThatDoesNotFitStartsTheNextRow) {
  screen::AppendLine(std::string(78, 'x') + "日本");
  const auto& first = screen::Window.Scrollback(249);
  const auto& second = screen::Window.Scrollback(250);
  EXPECT_EQ(platform::CellText(first[77]), "x");
  EXPECT_EQ(platform::CellText(first[78]), "") << "cell 79 is left blank";
  EXPECT_EQ(platform::CellText(second[0]), "日");
  EXPECT_NE(second[0].flags & platform::cellflag::kWide, 0);
  EXPECT_NE(second[1].flags & platform::cellflag::kContinuation, 0);
  EXPECT_EQ(platform::CellText(second[2]), "本");
  // One that ends in cell 79 fits.
  screen::AppendLine(std::string(77, 'x') + "日");
  EXPECT_EQ(platform::CellText(screen::Window.Scrollback(250)[77]), "日");
}

}  // namespace
