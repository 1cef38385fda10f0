#include "platform/presenter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"

#include <utf8proc.h>

namespace {

using platform::Cell;
using platform::kScreenCols;
using platform::kScreenRows;
using platform::Presenter;
using platform::VideoMemory;

// A small terminal that understands exactly what a presenter may send: cursor moves (CUP,
// CUF), SGR colours, clearing, cursor visibility, and UTF-8 text. Anything else, and any
// character written past the 80th column or below the 25th row, fails the test: a presenter
// must never lean on how a terminal wraps.
class TinyTerminal {
 public:
  struct Shown {
    char32_t cp = ' ';
    int fg = 39, bg = 49;  // SGR numbers; 39/49 are the terminal's defaults
    uint8_t looks = 0;     // platform::look bits
  };

  void Feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1b) {
        i = Sequence(bytes, i);
      } else {
        ASSERT_GE(b, 0x20) << "control byte " << int(b) << " reached the terminal";
        ASSERT_NE(b, 0x7f) << "DEL reached the terminal";
        i = Character(bytes, i);
      }
    }
  }

  const Shown& At(int row, int col) const { return grid_[(row - 1) * kScreenCols + (col - 1)]; }
  int row = 1, col = 1;
  bool cursorVisible = true;

 private:
  std::size_t Sequence(const std::string& bytes, std::size_t i) {
    EXPECT_LT(i + 1, bytes.size());
    EXPECT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
    std::size_t j = i + 2;
    std::string params;
    while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3f) params += bytes[j++];
    EXPECT_LT(j, bytes.size()) << "sequence cut off";
    char final = bytes[j];
    std::vector<int> numbers;
    bool isPrivate = !params.empty() && params[0] == '?';
    std::string digits = isPrivate ? params.substr(1) : params;
    int n = -1;
    for (char c : digits + ";") {
      if (c == ';') {
        numbers.push_back(n);
        n = -1;
      } else {
        n = (n < 0 ? 0 : n * 10) + (c - '0');
      }
    }
    auto number = [&](std::size_t k, int fallback) { return k < numbers.size() && numbers[k] >= 0 ? numbers[k] : fallback; };
    if (isPrivate) {
      EXPECT_EQ(number(0, 0), 25);
      EXPECT_TRUE(final == 'h' || final == 'l');
      cursorVisible = final == 'h';
    } else if (final == 'H') {
      row = number(0, 1);
      col = number(1, 1);
    } else if (final == 'C') {
      col += number(0, 1);
    } else if (final == 'J') {
      EXPECT_EQ(number(0, 0), 2);
      grid_.fill(Shown{' ', fg_, bg_});
    } else if (final == 'm') {
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        int code = number(k, 0);
        const uint8_t look = LookOf(code);
        if (code == 0) {
          fg_ = 39;
          bg_ = 49;
          looks_ = 0;
        } else if (look != 0 && code < 20) {
          looks_ |= look;
        } else if (look != 0) {
          looks_ &= static_cast<uint8_t>(~look);
        } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
          fg_ = code;
        } else if (code >= 40 && code <= 47) {
          bg_ = code;
        } else {
          ADD_FAILURE() << "unexpected SGR " << code;
        }
      }
    } else {
      ADD_FAILURE() << "unexpected sequence final " << final;
    }
    return j + 1;
  }

  // A character takes the columns utf8proc gives it: a zero-width one (a mark, a variation
  // selector, a joiner) joins the character before it; a wide one leaves its second column
  // holding code point 0.
  std::size_t Character(const std::string& bytes, std::size_t i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    std::size_t length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1f) : length == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3f);
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    if (width == 0 && cp >= 0x80) return i + length;
    EXPECT_TRUE(row >= 1 && row <= kScreenRows && col >= 1 && col + std::max(width, 1) - 1 <= kScreenCols)
        << "character written at row " << row << " column " << col;
    if (row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols) {
      grid_[(row - 1) * kScreenCols + (col - 1)] = {cp, fg_, bg_, looks_};
      if (width == 2 && col < kScreenCols) grid_[(row - 1) * kScreenCols + col] = {0, fg_, bg_, looks_};
    }
    col += std::max(width, 1);
    return i + length;
  }

  // The look an SGR number turns on (3, 4, 7, 9) or off (23, 24, 27, 29); 0 for the others.
  static uint8_t LookOf(int code) {
    switch (code) {
      case 4: case 24: return platform::look::kUnderline;
      case 3: case 23: return platform::look::kItalic;
      case 9: case 29: return platform::look::kStrikethrough;
      case 7: case 27: return platform::look::kReverse;
      default: return 0;
    }
  }

  std::array<Shown, kScreenRows * kScreenCols> grid_{};
  int fg_ = 39, bg_ = 49;
  uint8_t looks_ = 0;
};

// ANSI foreground and background numbers of a DOS attribute, written out as a table.
struct AttrColours {
  uint8_t attr;
  int fg, bg;
};
const AttrColours kAttrColours[] = {
    {0x07, 37, 40},  // grey on black
    {0x0F, 97, 40},  // bright white on black
    {0x17, 37, 44},  // grey on blue
    {0x1F, 97, 44},  // bright white on blue
    {0x47, 37, 41},  // grey on red
    {0x4F, 97, 41},  // bright white on red
    {0x70, 30, 47},  // black on grey
    {0x06, 33, 40},  // brown
    {0x03, 36, 40},  // cyan
    {0x05, 35, 40},  // magenta
    {0x02, 32, 40},  // green
    {0x08, 90, 40},  // dark grey
    {0x09, 94, 40},  // bright blue
    {0x0C, 91, 40},  // bright red
    {0x0E, 93, 40},  // yellow
    {0x0B, 96, 40},  // bright cyan
    {0x60, 30, 43},  // black on brown
    {0x30, 30, 46},  // black on cyan
    {0x01, 34, 40},  // blue
    {0x04, 31, 40},  // red
    {0x0A, 92, 40},  // bright green
    {0x0D, 95, 40},  // bright magenta
    {0x20, 30, 42},  // black on green
    {0x50, 30, 45},  // black on magenta
    {0x8F, 97, 40},  // blink bit ignored
    {0xF0, 30, 47},  // blink bit ignored on a grey background
};

int ForegroundOf(uint8_t attr) {
  for (const auto& row : kAttrColours) {
    if ((row.attr & 0x0F) == (attr & 0x0F)) return row.fg;
  }
  return -1;
}
int BackgroundOf(uint8_t attr) {
  for (const auto& row : kAttrColours) {
    if ((row.attr & 0x70) == (attr & 0x70)) return row.bg;
  }
  return -1;
}

// The code point a terminal shows first in a cell: its character's first, a blank for an
// empty cell, 0 for the second half of a wide character.
char32_t FirstCodePoint(const Cell& cell) {
  if ((cell.flags & platform::cellflag::kContinuation) != 0) return 0;
  if (cell.ch < 0x100) return platform::Cp437CodePoint(static_cast<uint8_t>(cell.ch));
  const std::string text = platform::CellText(cell);
  utf8proc_int32_t cp = 0;
  utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()), &cp);
  return static_cast<char32_t>(cp);
}

class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override { presenter.SetTerminalSize(kScreenRows, kScreenCols); }

  std::string Present() {
    std::string out;
    presenter.Present(video, out);
    terminal.Feed(out);
    return out;
  }

  // The tiny terminal shows exactly the video memory.
  void ExpectTerminalShowsVideo() {
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int col = 1; col <= kScreenCols; ++col) {
        const Cell& cell = video.At(row, col);
        const auto& shown = terminal.At(row, col);
        // A terminal may draw a character whose width it counts differently in one column:
        // the second half's column then still shows what was there.
        const bool uncertain = col > 1 && (video.At(row, col - 1).flags & platform::cellflag::kPlaceAfter) != 0;
        if (!(uncertain && FirstCodePoint(cell) == 0)) {
          ASSERT_EQ(shown.cp, FirstCodePoint(cell)) << row << "," << col;
        }
        ASSERT_EQ(shown.fg, ForegroundOf(cell.attr)) << row << "," << col;
        ASSERT_EQ(shown.bg, BackgroundOf(cell.attr)) << row << "," << col;
        ASSERT_EQ(shown.looks, cell.looks) << row << "," << col;
      }
    }
    EXPECT_EQ(terminal.row, video.cursorRow);
    EXPECT_EQ(terminal.col, video.cursorCol);
    EXPECT_EQ(terminal.cursorVisible, video.cursorVisible);
  }

  Presenter presenter;
  VideoMemory video;
  TinyTerminal terminal;
};

TEST_F(PresenterTest, FirstFrameClearsTheTerminalAndDrawsEveryCell) {
  std::ranges::fill(video.cells, platform::Cell{'x', 0x17});
  video.cursorRow = 25;
  video.cursorCol = 3;
  std::string out = Present();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  ExpectTerminalShowsVideo();
}

TEST_F(PresenterTest, UnchangedFrameWritesNothing) {
  std::ranges::fill(video.cells, platform::Cell{'a', 0x07});
  Present();
  EXPECT_EQ(Present(), "");
  EXPECT_EQ(Present(), "");
}

TEST_F(PresenterTest, OneChangedCellWritesAFewBytes) {
  std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
  video.cursorRow = 25;
  video.cursorCol = 1;
  Present();
  video.At(10, 40) = {'Z', 0x07};
  std::string out = Present();
  EXPECT_NE(out.find('Z'), std::string::npos);
  EXPECT_LE(out.size(), 20u) << out;
  ExpectTerminalShowsVideo();

  video.At(10, 40) = {'Z', 0x4F};  // only the colour changes
  out = Present();
  EXPECT_LE(out.size(), 26u) << out;
  ExpectTerminalShowsVideo();
}

TEST_F(PresenterTest, CursorMovesAndVisibilityAloneWriteOnlyThat) {
  std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
  Present();
  video.cursorRow = 25;
  video.cursorCol = 12;
  std::string out = Present();
  EXPECT_EQ(out, "\x1b[25;12H");
  video.cursorVisible = false;
  out = Present();
  EXPECT_EQ(out, "\x1b[?25l");
  video.cursorVisible = true;
  EXPECT_EQ(Present(), "\x1b[?25h");
  ExpectTerminalShowsVideo();
}

// The presenter says whether a frame drew cells: the terminal platform lets only such a
// frame hold back the next one, so a change of the cursor alone does not delay the lines
// that come right behind it.
TEST_F(PresenterTest, AFrameSaysWhetherItDrewCells) {
  std::string out;
  EXPECT_TRUE(presenter.Present(video, out));  // the first frame draws everything
  out.clear();
  EXPECT_FALSE(presenter.Present(video, out));
  video.cursorVisible = false;
  EXPECT_FALSE(presenter.Present(video, out));
  EXPECT_EQ(out, "\x1b[?25l");
  video.At(3, 1) = {'0', 0x07};
  EXPECT_TRUE(presenter.Present(video, out));
}

TEST_F(PresenterTest, AttributesBecomeTheirAnsiColours) {
  for (const auto& row : kAttrColours) {
    video.At(5, 1 + static_cast<int>(&row - kAttrColours)) = {'#', row.attr};
  }
  Present();
  for (const auto& row : kAttrColours) {
    int col = 1 + static_cast<int>(&row - kAttrColours);
    EXPECT_EQ(terminal.At(5, col).fg, row.fg) << "attr " << int(row.attr);
    EXPECT_EQ(terminal.At(5, col).bg, row.bg) << "attr " << int(row.attr);
  }
}

// Every one of the 256 characters in many colours: outside escape sequences no byte below
// 0x20 and no 0x7F reaches the terminal (TinyTerminal fails on one), and each shows its glyph.
// Each look is the terminal's own, turned on for the cells that have it and off after them;
// cells without looks cost no more bytes than before.
TEST_F(PresenterTest, LooksBecomeTheirSgrNumbers) {
  struct Case {
    uint8_t looks;
    std::string on, off;
  };
  const Case cases[] = {
      {platform::look::kUnderline, "\x1b[4m", "\x1b[24m"},
      {platform::look::kItalic, "\x1b[3m", "\x1b[23m"},
      {platform::look::kStrikethrough, "\x1b[9m", "\x1b[29m"},
      {platform::look::kReverse, "\x1b[7m", "\x1b[27m"},
      {platform::look::kUnderline | platform::look::kReverse, "\x1b[4;7m", "\x1b[24;27m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
    presenter.Forget();
    Present();
    video.At(5, 10) = {'a', 0x07, c.looks};
    video.At(5, 11) = {'b', 0x07};
    video.cursorRow = 5;
    video.cursorCol = 12;
    const std::string out = Present();
    EXPECT_EQ(out, "\x1b[5;10H" + c.on + "a" + c.off + "b");
    ExpectTerminalShowsVideo();
  }
}

// A cell's character is written as its UTF-8: a wide one moves the terminal two columns on,
// its second half is not written, and after a character whose width terminals count
// differently the cursor is placed anew.
TEST_F(PresenterTest, CharactersAreWrittenAsTheirUtf8AndWideOnesTakeTwoColumns) {
  using platform::cellflag::kContinuation;
  using platform::cellflag::kPlaceAfter;
  using platform::cellflag::kWide;
  std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
  Present();
  const auto put = [&](int col, std::string_view text, uint8_t flags = 0) {
    video.At(3, col) = platform::TextCell(text, 0x07, 0, flags);
    if ((flags & kWide) != 0) video.At(3, col + 1) = Cell{0, 0x07, 0, kContinuation};
  };
  put(1, "д");
  put(2, "日", kWide);
  put(4, "x");
  put(5, "\xe2\x9d\xa4\xef\xb8\x8f", kWide | kPlaceAfter);  // ❤ with its emoji selector
  put(7, "y");
  put(8, "e\xcc\x81\xcc\xa3");  // e with two marks, a long character
  video.cursorRow = 3;
  video.cursorCol = 10;
  const std::string out = Present();
  EXPECT_EQ(out, "\x1b[3Hд日x\xe2\x9d\xa4\xef\xb8\x8f\x1b[3;7Hye\xcc\x81\xcc\xa3 ");
  ExpectTerminalShowsVideo();
  EXPECT_TRUE(Present().empty()) << "nothing changed";

  // A wide character written over a narrow one, and a narrow one over a wide one's halves.
  put(1, "日", kWide);
  put(3, "z");
  const std::string again = Present();
  EXPECT_EQ(again, "\x1b[3H日z\x1b[6C");
  ExpectTerminalShowsVideo();
}

// Characters as the window's decoding gives them: a sequence joined by zero-width joiners, a
// flag, a character with its emoji selector and a symbol of ambiguous width are each written
// whole, and the cursor is placed after each, so the rest of the row does not shift where a
// terminal counts their width differently; a letter needs no placing.
TEST_F(PresenterTest, SequencesFlagsSelectorsAndAmbiguousSymbolsAreFollowedByACursorPlacement) {
  std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
  Present();
  int col = 1;
  for (std::string_view text : {"👩\u200d💻", "a", "🇯🇵", "b", "❤\ufe0f", "c", "⇒", "d", "д", "e"}) {
    platform::ShownCharacter shown = platform::ReadCharacter(text, 0);
    ASSERT_EQ(shown.length, text.size()) << text << " is one character";
    shown.cell.attr = 0x07;
    video.At(3, col) = shown.cell;
    if (shown.width == 2) video.At(3, col + 1) = Cell{0, 0x07, 0, platform::cellflag::kContinuation};
    col += shown.width;
  }
  video.cursorRow = 3;
  video.cursorCol = col;
  EXPECT_EQ(Present(), "\x1b[3H👩\u200d💻\x1b[3;3Ha🇯🇵\x1b[3;6Hb❤\ufe0f\x1b[3;9Hc⇒\x1b[3;11Hdдe");
  ExpectTerminalShowsVideo();
}

// A wide character without room for its second half, or a second half without its first,
// shows as a blank: nothing is drawn over the next cell or past the last column.
TEST_F(PresenterTest, AWideCharacterWithoutItsSecondHalfShowsBlank) {
  using platform::cellflag::kContinuation;
  using platform::cellflag::kWide;
  std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
  video.At(1, 80) = platform::TextCell("日", 0x07, 0, kWide);
  video.At(2, 5) = Cell{0, 0x07, 0, kContinuation};
  video.At(2, 10) = platform::TextCell("日", 0x07, 0, kWide);
  std::string out;
  presenter.Present(video, out);
  EXPECT_EQ(out.find("日"), std::string::npos);
}

// Long characters take numbers in a store that a collection frees; once it has, the next
// frame is drawn whole, so that a number given to another character never shows the old one.
TEST_F(PresenterTest, AFrameAfterACollectionIsDrawnWhole) {
  std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
  Present();
  EXPECT_TRUE(Present().empty());
  platform::ResetCellTextState();  // as a collection that freed characters does
  EXPECT_NE(Present().find("\x1b[2J"), std::string::npos);
}

TEST_F(PresenterTest, NoCellByteEverReachesTheTerminalRaw) {
  for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
    video.cells[i] = {static_cast<uint8_t>(i % 256), static_cast<uint8_t>((i / 256) * 37 % 256)};
  }
  std::string out = Present();
  // Outside CSI sequences, scanned on their own as well.
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<uint8_t>(out[i]);
    if (b == 0x1b) {
      ASSERT_EQ(out[i + 1], '[');
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7e)) ++i;
      continue;
    }
    ASSERT_GE(b, 0x20) << "at " << i;
    ASSERT_NE(b, 0x7f) << "at " << i;
  }
  ExpectTerminalShowsVideo();
}

TEST_F(PresenterTest, Cp437GlyphsAreSentAsUtf8) {
  struct Sample {
    uint8_t ch;
    const char* utf8;
  };
  const Sample kSamples[] = {
      {0x03, "\u2665"},  // ♥ (the colour code byte)
      {0x02, "\u263B"},  // ☻ (the bold code byte)
      {0x1B, "\u2190"},  // ← (ESC)
      {0x82, "\u00E9"},  // é
      {0xB1, "\u2592"},  // ▒
      {0xDB, "\u2588"},  // █
      {0x18, "\u2191"},  // ↑
      {0x19, "\u2193"},  // ↓
      {0xC9, "\u2554"},  // ╔
      {0x07, "\u2022"},  // • (BEL)
      {0x7F, "\u2302"},  // ⌂ (DEL)
      {0x00, " "},       // NUL shows as a blank
      {'A', "A"},
  };
  for (const Sample& sample : kSamples) {
    EXPECT_EQ(platform::Cp437Glyph(sample.ch), sample.utf8) << int(sample.ch);
    VideoMemory one;
    std::ranges::fill(one.cells, platform::Cell{' ', 0x07});
    one.At(1, 1) = {sample.ch, 0x07};
    Presenter fresh;
    std::string out;
    fresh.Present(one, out);
    EXPECT_NE(out.find(std::string(sample.utf8) + "  "), std::string::npos) << int(sample.ch);
  }
}

TEST_F(PresenterTest, RandomChangesOverManyFramesAlwaysShowTheVideo) {
  std::mt19937 random(25);
  std::ranges::fill(video.cells, platform::Cell{' ', 0x07});
  Present();
  for (int frame = 0; frame < 300; ++frame) {
    int changes = static_cast<int>(random() % 60);
    for (int k = 0; k < changes; ++k) {
      int at = static_cast<int>(random() % (kScreenRows * kScreenCols));
      int run = 1 + static_cast<int>(random() % 12);
      uint8_t attr = static_cast<uint8_t>(random() % 256);
      for (int r = 0; r < run && at + r < kScreenRows * kScreenCols; ++r) {
        video.cells[at + r] = {static_cast<uint8_t>(random() % 256), random() % 3 ? attr : static_cast<uint8_t>(random()),
                               static_cast<uint8_t>(random() % 4 ? 0 : random() % 16)};
      }
    }
    video.cursorRow = 1 + static_cast<int>(random() % kScreenRows);
    video.cursorCol = 1 + static_cast<int>(random() % kScreenCols);
    video.cursorVisible = random() % 2;
    Present();
    ExpectTerminalShowsVideo();
    if (HasFatalFailure()) return;
  }
}

TEST_F(PresenterTest, ForgetRedrawsEverything) {
  std::ranges::fill(video.cells, platform::Cell{'q', 0x1F});
  Present();
  presenter.Forget();
  terminal = TinyTerminal{};
  std::string out = Present();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  ExpectTerminalShowsVideo();
}

TEST_F(PresenterTest, TooSmallTerminalShowsANoticeUntilItIsBigEnough) {
  struct Size {
    int rows, cols;
  };
  const Size kTooSmall[] = {{24, 80}, {25, 79}, {10, 40}};
  std::ranges::fill(video.cells, platform::Cell{'w', 0x07});
  for (const Size& size : kTooSmall) {
    presenter.SetTerminalSize(size.rows, size.cols);
    std::string out;
    presenter.Present(video, out);
    std::string expected = "needs a terminal of at least 80x25; this one is " + std::to_string(size.cols) + "x" +
                           std::to_string(size.rows);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(out.find('w'), std::string::npos) << "no frame on a terminal too small";
    out.clear();
    presenter.Present(video, out);
    EXPECT_EQ(out, "") << "the notice is written once";
  }
  presenter.SetTerminalSize(30, 100);
  Present();
  ExpectTerminalShowsVideo();
}

TEST_F(PresenterTest, UnknownTerminalSizeIsTakenAsBigEnough) {
  presenter.SetTerminalSize(0, 0);
  std::ranges::fill(video.cells, platform::Cell{'k', 0x07});
  Present();
  ExpectTerminalShowsVideo();
}

TEST_F(PresenterTest, CursorOutsideTheScreenIsKeptOnIt) {
  video.cursorRow = 30;
  video.cursorCol = 0;
  Present();
  EXPECT_EQ(terminal.row, 25);
  EXPECT_EQ(terminal.col, 1);
}

}  // namespace

namespace {

// A frame larger than 80x25: drawn whole, then cell by cell; a terminal that has just become
// smaller than the frame gets nothing until the frame is laid out at its size, then a whole
// frame again.
TEST(PresenterOfALargerFrame, DrawsEveryCellAndWaitsForTheFrameToFitAShrunkTerminal) {
  Presenter presenter;
  VideoMemory video;
  presenter.SetTerminalSize(43, 132);
  video.Resize(43, 132);
  std::ranges::fill(video.cells, platform::Cell{'x', 0x07});
  std::string out;
  EXPECT_TRUE(presenter.Present(video, out));
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(std::ranges::count(out, 'x'), 43 * 132);

  out.clear();
  video.At(43, 132) = {'y', 0x07};
  EXPECT_TRUE(presenter.Present(video, out));
  EXPECT_EQ(std::ranges::count(out, 'y'), 1);
  EXPECT_LT(out.size(), 40u);

  out.clear();
  presenter.SetTerminalSize(30, 100);
  EXPECT_FALSE(presenter.Present(video, out));
  EXPECT_EQ(out, "");
  video.Resize(30, 100);
  std::ranges::fill(video.cells, platform::Cell{'z', 0x07});
  EXPECT_TRUE(presenter.Present(video, out));
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(std::ranges::count(out, 'z'), 30 * 100);
}

}  // namespace
