// Title bar (row 1), status row (row 2), status line (row H-1, 24 at 80x25).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"

namespace screen {

// Composes the text of the screen's fixed rows and puts it into video memory through WriteText.
// DrawTitleBar leads into RefreshStatus, which goes on only when DrawStatusLineOnNewSecond finds
// that the clock text differs from Bars.LastClock. That one field is shared, so whichever caller
// comes first in a second uses up that second's redraw. InstallStatusSource must run before
// anything that draws the status rows, since Status() aborts without a source.
BarsState Bars;

namespace {

StatusSource* gStatusSource = nullptr;

constexpr int kTitleRow = 1;
constexpr int kStatusRow = 2;

constexpr uint8_t kAttrTitle = 0x17;     // grey on blue
constexpr uint8_t kAttrHotLetter = 0x1F;  // bright white on blue

constexpr std::string_view kTitleText =
    "   ile   ptions   CC                                              Halvane v1.1  ";
static_assert(kTitleText.size() == platform::kScreenCols);
// The name and version stand at the bar's right end, the blanks before them widening with it.
constexpr std::string_view kTitleRight = "Halvane v1.1  ";
static_assert(kTitleText.ends_with(kTitleRight));
constexpr std::string_view kTitleLeft = kTitleText.substr(0, kTitleText.size() - kTitleRight.size());

struct HotLetter {
  char letter;
  int col;
};
constexpr HotLetter kHotLetters[] = {{'F', 3}, {'O', 9}, {'D', 18}};

// Row 2's text takes columns 2 to W-1; a longer one keeps its first W-5 characters and "...".
constexpr std::size_t kStatusTextEllipsis = 3;
constexpr char kGlyphUpArrow = 24;    // ↑
constexpr char kGlyphDownArrow = 25;  // ↓

// The status line's left and right parts, 40 columns each, with blanks between them on a
// wider frame.
constexpr std::size_t kHalfWidth = 40;

std::string FormatClock(const char* format, int a, int b, int c) {
  char text[16];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The start of `text` that takes at most `columns` columns, of whole characters.
std::string_view CutToColumns(std::string_view text, std::size_t columns) {
  std::size_t at = 0;
  for (std::size_t used = 0; at < text.size();) {
    const platform::ShownCharacter shown = platform::ReadCharacter(text, at);
    if (used + static_cast<std::size_t>(shown.width) > columns) break;
    used += static_cast<std::size_t>(shown.width);
    at += shown.length;
  }
  return text.substr(0, at);
}

// Text right-aligned in `width` columns; a longer text keeps its last characters that fit.
std::string RightAligned(const std::string& text, std::size_t width) {
  std::size_t at = 0;
  while (platform::ShownWidth(std::string_view(text).substr(at)) > width) at += platform::CharacterLengthAt(text, at);
  const std::size_t shown = platform::ShownWidth(std::string_view(text).substr(at));
  return std::string(width - shown, ' ') + text.substr(at);
}

// UTF-8 text in the bar's colours from row/col on, filling `columns` columns with blanks.
void WriteFilled(int row, int col, std::string_view text, int columns);

std::string DccProgressText() {
  StatusSource& status = Status();
  const uint64_t size = status.TransferSize();
  const std::string total = size != 0 ? " " + std::to_string(size) : std::string(" unknown");
  return (status.TransferSending() ? "DCC send: " : "DCC: ") + std::string(status.TransferFileName()) + " [" + std::to_string(status.TransferReceived()) +
         " /" + total + "]";
}

StatusRowState CurrentStatusRow() {
  StatusSource& status = Status();
  StatusRowState row;
  row.focus = status.QueryFocus();
  row.waiting = status.LinesWaiting();
  row.focusView = Views.focusOnly;
  row.newBelow = Shown().newBelow;
  row.activity = Bars.activity;
  return row;
}

// Compared in place on every pass of the loops, without a copy.
bool StatusRowChanged(const StatusRowState& drawn) {
  StatusSource& status = Status();
  return status.QueryFocus() != drawn.focus || status.LinesWaiting() != drawn.waiting ||
         Views.focusOnly != drawn.focusView || Shown().newBelow != drawn.newBelow || Bars.activity != drawn.activity;
}

// Row 2: the query focus with what goes with it while connected, StatusText otherwise.
void DrawStatusRow() {
  StatusSource& status = Status();
  BarsState::Drawn& drawn = Bars.drawn;
  drawn.connected = !status.ServerAddress().empty();
  std::vector<StatusPiece> pieces;
  if (drawn.connected) {
    drawn.row = CurrentStatusRow();
    pieces = StatusRowPieces(drawn.row, Layout().cols);
    Bars.StatusText = pieces.front().text;
  } else {
    const auto textMax = static_cast<std::size_t>(Layout().cols - 2);
    if (platform::ShownWidth(Bars.StatusText) > textMax) {
      Bars.StatusText = std::string(CutToColumns(Bars.StatusText, textMax - kStatusTextEllipsis)) + "...";
    }
    pieces.push_back({Bars.StatusText, kAttrBar});
  }
  drawn.statusText = Bars.StatusText;
  WriteText(kStatusRow, 1, std::string(Layout().cols - 1, ' '), kAttrBar);
  // Each piece as UTF-8, in the columns it takes, up to the column before the up arrow.
  int col = 2;
  for (const StatusPiece& piece : pieces) col = WriteUtf8(kStatusRow, col, piece.text, piece.attr, Layout().cols - col);
  WriteText(kStatusRow, Layout().cols, {&kGlyphUpArrow, 1}, kAttrBar);
}

std::string ClockAndDateText() {
  // One reading serves both texts, so time and date cannot disagree around midnight.
  const auto now = platform::Current().Now();
  return ClockText(now) + " on " + DateText(now) + " " + kGlyphDownArrow;
}

}  // namespace

StatusSource& Status() {
  if (gStatusSource == nullptr) std::abort();
  return *gStatusSource;
}

// Only the address is kept, so the source must outlive every later draw.
void InstallStatusSource(StatusSource& source) { gStatusSource = &source; }

std::string ClockText(const platform::ClockReading& reading) {
  // Every pass of the loops reads the clock text: two-digit fields are put down directly.
  auto fits = [](int field) { return field >= 0 && field <= 99; };
  // A field outside 0 to 99 would give a wrong character (100 / 10 makes the tens ':'), so it goes
  // through the format instead.
  if (fits(reading.hour) && fits(reading.minute) && fits(reading.second)) {
    auto tens = [](int field) { return static_cast<char>('0' + field / 10); };
    auto ones = [](int field) { return static_cast<char>('0' + field % 10); };
    const char text[] = {tens(reading.hour),   ones(reading.hour),   ':', tens(reading.minute),
                         ones(reading.minute), ':', tens(reading.second), ones(reading.second)};
    return std::string(text, sizeof text);
  }
  return FormatClock("%02d:%02d:%02d", reading.hour, reading.minute, reading.second);
}

std::string DateText(const platform::ClockReading& reading) {
  return FormatClock("%02d-%02d-%04d", reading.month, reading.day, reading.year);
}

std::string ClockText() { return ClockText(platform::Current().Now()); }
std::string DateText() { return DateText(platform::Current().Now()); }

// Video memory for a write on `row`: only a write over the message rows waits for a redraw of
// them left for later, so that the status rows of a flood do not force it.
platform::VideoMemory& VideoForRow(int row) {
  const bool overWindow = row >= kFirstWindowRow && row <= Layout().LastWindowRow();
  return overWindow ? platform::Video() : platform::VideoAsItStands();
}

void WriteText(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 1 || row > platform::VideoAsItStands().rows) return;
  auto& video = VideoForRow(row);
  for (char c : text) {
    if (col > video.cols) break;
    if (col >= 1) video.At(row, col) = platform::GlyphCell(static_cast<uint8_t>(c), attr);
    ++col;
  }
}

void DrawFrame() {
  DrawTitleBar();
  RedrawWindow(false);
  DrawStatusRow();
  DrawStatusLine();
  Status().DrawInputLine();
}

namespace {

void WriteFilled(int row, int col, std::string_view text, int columns) {
  const int end = WriteUtf8(row, col, text, kAttrBar, columns);
  WriteText(row, end, std::string(static_cast<std::size_t>(col + columns - end), ' '), kAttrBar);
}

}  // namespace

int WriteUtf8(int row, int col, std::string_view text, uint8_t attr, int columns) {
  if (row < 1 || row > platform::VideoAsItStands().rows) return col;
  auto& video = VideoForRow(row);
  const int last = std::min(video.cols, col + columns - 1);
  platform::CollectCellTextIfFull();
  for (std::size_t at = 0; at < text.size();) {
    const platform::ShownCharacter shown = platform::ReadCharacter(text, at);
    at += shown.length;
    platform::Cell cell = shown.cell;
    cell.attr = attr;
    if (shown.width == 0) {
      if (col > 1 && col - 1 <= last) {
        const int base = (video.At(row, col - 1).flags & platform::cellflag::kContinuation) != 0 && col > 2 ? col - 2 : col - 1;
        video.At(row, base) = platform::JoinedCell(video.At(row, base), text.substr(at - shown.length, shown.length));
      }
      continue;
    }
    if (col + shown.width - 1 > last) break;
    if (col >= 1) video.At(row, col) = cell;
    if (shown.width == 2) video.At(row, col + 1) = platform::Cell{0, attr, 0, platform::cellflag::kContinuation};
    col += shown.width;
  }
  return col;
}

void DrawTitleBar() {
  const auto cols = static_cast<std::size_t>(Layout().cols);
  WriteText(kTitleRow, 1, platform::PaddedTo(std::string(kTitleLeft), cols - kTitleRight.size()), kAttrTitle);
  WriteText(kTitleRow, static_cast<int>(cols - kTitleRight.size()) + 1, kTitleRight, kAttrTitle);
  for (const auto& hot : kHotLetters) WriteText(kTitleRow, hot.col, {&hot.letter, 1}, kAttrHotLetter);
  RefreshStatus();
}

std::string FocusStatusText(std::string_view focus) {
  return "Query focus: " + (focus.empty() ? std::string("<none>") : std::string(focus));
}

void RefreshStatus() {
  if (!DrawStatusLineOnNewSecond()) return;
  DrawStatusRow();
  Status().DrawInputLine();
}

void DrawStatusChanges(bool statusRow) {
  StatusSource& status = Status();
  const BarsState::Drawn& drawn = Bars.drawn;
  if (status.Nickname() != drawn.nickname || status.Away() != drawn.away || status.ServerAddress() != drawn.server) {
    DrawStatusLine();
  }
  if (!statusRow) return;
  const bool connected = !status.ServerAddress().empty();
  const bool changed = connected != drawn.connected ||
                       (connected ? StatusRowChanged(drawn.row) : Bars.StatusText != drawn.statusText);
  if (changed) DrawStatusRow();
}

std::vector<StatusPiece> StatusRowPieces(const StatusRowState& state, std::size_t width) {
  // The text stops before the last column (the up arrow's); the activity before the last two.
  const std::size_t textMax = width - 2;
  const std::size_t activityEnd = width - 3;
  std::string text = FocusStatusText(state.focus);
  if (state.waiting > 0) text += " (" + std::to_string(state.waiting) + " waiting)";
  if (state.focusView) text += " (view)";
  if (state.newBelow > 0) text += " (" + std::to_string(state.newBelow) + " new below)";
  if (platform::ShownWidth(text) > textMax) text = std::string(CutToColumns(text, textMax - 3)) + "...";
  std::vector<StatusPiece> pieces = {{text, kAttrBar}};
  if (state.activity.empty()) return pieces;

  constexpr std::string_view kLead = "  Act: ";
  constexpr std::string_view kLeftOut = "...";
  const std::size_t textColumns = platform::ShownWidth(text);
  const std::size_t room = activityEnd > textColumns ? activityEnd - textColumns : 0;
  // As many numbers as fit with the lead, their commas and, when some are left out, "...".
  std::vector<std::string> numbers;
  for (const ActivityMark& mark : state.activity) numbers.push_back(std::to_string(mark.number));
  std::size_t kept = numbers.size();
  for (;; --kept) {
    std::size_t length = kLead.size() + (kept < numbers.size() ? kLeftOut.size() : 0);
    for (std::size_t k = 0; k < kept; ++k) length += numbers[k].size() + (k > 0 ? 1 : 0);
    if (length <= room || kept == 0) {
      if (length > room) return pieces;
      break;
    }
  }
  pieces.push_back({std::string(kLead), kAttrBar});
  for (std::size_t k = 0; k < kept; ++k) {
    if (k > 0) pieces.push_back({",", kAttrBar});
    pieces.push_back({numbers[k], state.activity[k].attr});
  }
  if (kept < numbers.size()) pieces.push_back({std::string(kLeftOut), kAttrBar});
  return pieces;
}

bool DrawStatusLineOnNewSecond() {
  const std::string clock = ClockText();
  if (clock == Bars.LastClock) return false;
  DrawStatusLine();
  // DrawStatusLine leaves LastClock alone, so calling it directly does not use up the second's
  // redraw.
  Bars.LastClock = clock;
  return true;
}

void DrawStatusLine() {
  StatusSource& status = Status();
  const std::string_view nickname = status.Nickname();
  const std::string_view server = status.ServerAddress();
  const bool away = status.Away();
  Bars.drawn.nickname = nickname;
  Bars.drawn.away = away;
  Bars.drawn.server = server;
  const std::string left = " " + std::string(nickname.empty() ? "<no nick>" : nickname) + (away ? " (away)" : "") + " @ " +
                           std::string(server.empty() ? "<not connected>" : server);
  const FrameLayout& layout = Layout();
  const int row = layout.StatusLineRow();
  WriteFilled(row, 1, left, kHalfWidth);
  const int rightCol = layout.cols - static_cast<int>(kHalfWidth) + 1;
  const int middleCol = static_cast<int>(kHalfWidth) + 1;
  if (rightCol > middleCol) WriteText(row, middleCol, std::string(static_cast<std::size_t>(rightCol - middleCol), ' '), kAttrBar);

  const std::string right = status.TransferOpen() ? DccProgressText() : ClockAndDateText();
  WriteFilled(row, rightCol, RightAligned(right, kHalfWidth), kHalfWidth);
}

}  // namespace screen
