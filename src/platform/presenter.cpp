#include "platform/presenter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"

namespace platform {
namespace {

constexpr std::string_view kCsi = "\x1b[";
constexpr std::string_view kResetAndClear = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";

// DOS colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 grey) ->
// ANSI colour number (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white).
constexpr std::array<int, 8> kDosToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kAnsiForeground = 30, kAnsiBrightForeground = 90, kAnsiBackground = 40;

// Unchanged cells between two changed ones on a row are written again rather than jumped
// over when there are at most this many (a jump costs three bytes or more).
constexpr int kMaxRewrittenGap = 3;

int ForegroundCode(uint8_t attr) {
  int fg = attr & 0x0F;
  return fg < 8 ? kAnsiForeground + kDosToAnsi[fg] : kAnsiBrightForeground + kDosToAnsi[fg - 8];
}

// Bit 7 is blink on the PC; it is not shown.
int BackgroundCode(uint8_t attr) { return kAnsiBackground + kDosToAnsi[(attr >> 4) & 0x07]; }

void AppendNumber(int value, std::string& out) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

static_assert(sizeof(Cell) == 8, "cells are compared row by row as bytes");

// Each look with the SGR numbers that turn it on and off.
struct LookCodes {
  uint8_t look;
  int on, off;
};
constexpr LookCodes kLookCodes[] = {
    {look::kUnderline, 4, 24}, {look::kItalic, 3, 23}, {look::kStrikethrough, 9, 29}, {look::kReverse, 7, 27}};



}  // namespace

void Presenter::SetTerminalSize(int rows, int cols) {
  if (rows == terminalRows_ && cols == terminalCols_) return;
  terminalRows_ = rows;
  terminalCols_ = cols;
  Forget();
}

void Presenter::Forget() {
  noticeShown_ = false;
  ForgetFrame();
}

void Presenter::ForgetFrame() {
  haveFrame_ = false;
  row_ = col_ = kUnknown;
  foreground_ = background_ = kUnknown;
  looks_ = kUnknown;
  cursorShown_ = kUnknown;
}

std::size_t Presenter::Index(int row, int col) const {
  return static_cast<std::size_t>((row - 1) * shownCols_ + (col - 1));
}

bool Presenter::RowUnchanged(const VideoMemory& video, int row) const {
  return std::memcmp(&video.At(row, 1), &shown_[Index(row, 1)], static_cast<std::size_t>(video.cols) * sizeof(Cell)) == 0;
}

bool Presenter::TerminalTooSmall() const {
  bool known = terminalRows_ > 0 && terminalCols_ > 0;
  return known && (terminalRows_ < kScreenRows || terminalCols_ < kScreenCols);
}

// The terminal has just shrunk and the frame is not laid out again yet: drawing it would wrap.
bool Presenter::TerminalSmallerThan(const VideoMemory& video) const {
  bool known = terminalRows_ > 0 && terminalCols_ > 0;
  return known && (terminalRows_ < video.rows || terminalCols_ < video.cols);
}

void Presenter::DrawNotice(std::string& out) {
  out += kResetAndClear;
  out += "Halvane needs a terminal of at least ";
  AppendNumber(kScreenCols, out);
  out += 'x';
  AppendNumber(kScreenRows, out);
  out += "; this one is ";
  AppendNumber(terminalCols_, out);
  out += 'x';
  AppendNumber(terminalRows_, out);
  out += '.';
  noticeShown_ = true;
}

void Presenter::BeginFullFrame(std::string& out) {
  out += kResetAndClear;
  row_ = col_ = 1;
  foreground_ = background_ = kUnknown;  // SGR 0 gives the terminal's own default colours
  looks_ = 0;                             // and no looks
}

void Presenter::MoveTo(int row, int col, const VideoMemory& video, std::string& out) {
  if (row == row_ && col == col_) return;
  if (row == row_ && col_ != kUnknown && col > col_) {
    int gap = col - col_;
    bool rewrite = gap <= kMaxRewrittenGap;
    for (int c = col_; rewrite && c < col; ++c) {
      const Cell& cell = video.At(row, c);
      rewrite = IsAsciiCell(cell) && ForegroundCode(cell.attr) == foreground_ &&
                BackgroundCode(cell.attr) == background_ && cell.looks == looks_;
    }
    if (rewrite) {
      for (int c = col_; c < col; ++c) {
        const uint32_t ch = video.At(row, c).ch;
        out += ch == 0 ? ' ' : static_cast<char>(ch);
      }
    } else {
      out += kCsi;
      if (gap > 1) AppendNumber(gap, out);
      out += 'C';
    }
  } else {
    out += kCsi;
    if (row != 1 || col != 1) {
      AppendNumber(row, out);
      if (col != 1) {
        out += ';';
        AppendNumber(col, out);
      }
    }
    out += 'H';
  }
  row_ = row;
  col_ = col;
}

// One SGR sequence sets what differs: the foreground, the background, each look turned on or
// off (all of them when what the terminal has is not known).
void Presenter::SetColours(uint8_t attr, uint8_t looks, std::string& out) {
  int fg = ForegroundCode(attr), bg = BackgroundCode(attr);
  if (fg == foreground_ && bg == background_ && looks == looks_) return;
  out += kCsi;
  bool first = true;
  const auto add = [&](int code) {
    if (!first) out += ';';
    AppendNumber(code, out);
    first = false;
  };
  if (fg != foreground_) add(fg);
  if (bg != background_) add(bg);
  for (const LookCodes& codes : kLookCodes) {
    const bool want = (looks & codes.look) != 0;
    if (looks_ == kUnknown || want != ((looks_ & codes.look) != 0)) add(want ? codes.on : codes.off);
  }
  out += 'm';
  foreground_ = fg;
  background_ = bg;
  looks_ = looks;
}

// Writes the cell at row/col (the cursor is there), and with a wide character the cell of
// its second half; returns the columns written. A wide character without its second half beside it, and a second half
// without its first, show as a blank: nothing is ever drawn over a neighbour.
int Presenter::PutCell(int row, int col, const VideoMemory& video, std::string& out) {
  const Cell& cell = video.At(row, col);
  SetColours(cell.attr, cell.looks, out);
  int width = 1;
  const bool wide = (cell.flags & cellflag::kWide) != 0;
  if (wide && col < video.cols && (video.At(row, col + 1).flags & cellflag::kContinuation) != 0) {
    AppendCellText(cell, out);
    shown_[Index(row, col + 1)] = video.At(row, col + 1);
    width = 2;
  } else if (wide || (cell.flags & cellflag::kContinuation) != 0 || cell.ch == 0) {
    out += ' ';
  } else {
    AppendCellText(cell, out);
  }
  shown_[Index(row, col)] = cell;
  // After the last column terminals differ (pending wrap or not), and after a character
  // whose width they may count differently: the position is unknown.
  col_ = col + width <= video.cols && (cell.flags & cellflag::kPlaceAfter) == 0 ? col + width : kUnknown;
  if (col_ == kUnknown) row_ = kUnknown;
  return width;
}

// The cursor always sits at its place, shown or not, so that it is there when the program
// ends and the terminal shows it again.
void Presenter::PlaceCursor(const VideoMemory& video, std::string& out) {
  MoveTo(std::clamp(video.cursorRow, 1, video.rows), std::clamp(video.cursorCol, 1, video.cols),
         video, out);
  int visible = video.cursorVisible ? 1 : 0;
  if (cursorShown_ != visible) {
    out += visible ? kShowCursor : kHideCursor;
    cursorShown_ = visible;
  }
}

bool Presenter::Present(const VideoMemory& video, std::string& out) {
  if (TerminalTooSmall()) {
    if (noticeShown_) return false;
    DrawNotice(out);
    ForgetFrame();
    return true;
  }
  if (TerminalSmallerThan(video)) return false;
  if (video.rows != shownRows_ || video.cols != shownCols_) {
    shownRows_ = video.rows;
    shownCols_ = video.cols;
    shown_.assign(static_cast<std::size_t>(shownRows_ * shownCols_), Cell{});
    haveFrame_ = false;
  }
  // Long characters may have taken the numbers of others since: what is shown is not known.
  if (CellTextGeneration() != cellTextGeneration_) haveFrame_ = false;
  cellTextGeneration_ = CellTextGeneration();
  bool full = !haveFrame_;
  bool drew = full;
  if (full) BeginFullFrame(out);
  for (int row = 1; row <= video.rows; ++row) {
    if (!full && RowUnchanged(video, row)) continue;
    for (int col = 1; col <= video.cols; ++col) {
      const Cell& cell = video.At(row, col);
      if (!full && cell == shown_[Index(row, col)]) continue;
      // A changed second half is drawn with its first.
      int at = col;
      if ((cell.flags & cellflag::kContinuation) != 0 && col > 1 && (video.At(row, col - 1).flags & cellflag::kWide) != 0) {
        at = col - 1;
      }
      MoveTo(row, at, video, out);
      // A wide character's second half is written with it.
      col = at + PutCell(row, at, video, out) - 1;
      drew = true;
    }
  }
  haveFrame_ = true;
  PlaceCursor(video, out);
  return drew;
}

}  // namespace platform
