// Title bar (row 1), status row (row 2), status line (row 24).
#include <cstdio>
#include <cstdlib>

#include "platform/ascii.hpp"
#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"

namespace screen {

BarsState Bars;

namespace {

StatusSource* gStatusSource = nullptr;

constexpr int kTitleRow = 1;
constexpr int kStatusRow = 2;
constexpr int kStatusLineRow = 24;

constexpr uint8_t kAttrTitle = 0x17;     // grey on blue
constexpr uint8_t kAttrHotLetter = 0x1F;  // bright white on blue

constexpr std::string_view kTitleText =
    "   ile   ptions   CC                                              Halvane v1.1  ";
static_assert(kTitleText.size() == platform::kScreenCols);

struct HotLetter {
  char letter;
  int col;
};
constexpr HotLetter kHotLetters[] = {{'F', 3}, {'O', 9}, {'D', 18}};

constexpr std::size_t kStatusTextMax = 78;
constexpr std::size_t kStatusTextKept = 75;
constexpr char kGlyphUpArrow = 24;    // ↑
constexpr char kGlyphDownArrow = 25;  // ↓

constexpr std::size_t kHalfWidth = 40;
constexpr int kRightHalfCol = 41;

std::string FormatClock(const char* format, int a, int b, int c) {
  char text[16];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Text right-aligned in `width` characters; a longer text keeps its last `width`.
std::string RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text.substr(text.size() - width);
  return std::string(width - text.size(), ' ') + text;
}

std::string DccProgressText() {
  StatusSource& status = Status();
  const uint64_t size = status.TransferSize();
  const std::string total = size != 0 ? " " + std::to_string(size) : std::string(" unknown");
  return "DCC: " + std::string(status.TransferFileName()) + " [" + std::to_string(status.TransferReceived()) +
         " /" + total + "]";
}

// Row 2: the query focus and the lines waiting while connected, StatusText otherwise.
void DrawStatusRow() {
  StatusSource& status = Status();
  BarsState::Drawn& drawn = Bars.drawn;
  drawn.connected = !status.ServerAddress().empty();
  if (drawn.connected) {
    const std::string_view focus = status.QueryFocus();
    drawn.focus = focus;
    drawn.waiting = status.LinesWaiting();
    Bars.StatusText = FocusStatusText(focus);
    if (drawn.waiting > 0) Bars.StatusText += " (" + std::to_string(drawn.waiting) + " waiting)";
  }
  if (Bars.StatusText.size() > kStatusTextMax) {
    Bars.StatusText = Bars.StatusText.substr(0, kStatusTextKept) + "...";
  }
  drawn.statusText = Bars.StatusText;
  WriteText(kStatusRow, 1, platform::PaddedTo(" " + Bars.StatusText, platform::kScreenCols - 1), kAttrBar);
  WriteText(kStatusRow, platform::kScreenCols, {&kGlyphUpArrow, 1}, kAttrBar);
}

std::string ClockAndDateText() {
  const auto now = platform::Current().Now();
  return ClockText(now) + " on " + DateText(now) + " " + kGlyphDownArrow;
}

}  // namespace

StatusSource& Status() {
  if (gStatusSource == nullptr) std::abort();
  return *gStatusSource;
}

void InstallStatusSource(StatusSource& source) { gStatusSource = &source; }

std::string ClockText(const platform::ClockReading& reading) {
  // Every pass of the loops reads the clock text: two-digit fields are put down directly.
  auto fits = [](int field) { return field >= 0 && field <= 99; };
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

void WriteText(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 1 || row > platform::kScreenRows) return;
  // Only a write over the message rows waits for a redraw of them left for later.
  const bool overWindow = row >= kFirstWindowRow && row < kFirstWindowRow + kWindowRows;
  auto& video = overWindow ? platform::Video() : platform::VideoAsItStands();
  for (char c : text) {
    if (col > platform::kScreenCols) break;
    if (col >= 1) video.At(row, col) = platform::GlyphCell(static_cast<uint8_t>(c), attr);
    ++col;
  }
}

void DrawTitleBar() {
  WriteText(kTitleRow, 1, kTitleText, kAttrTitle);
  for (const auto& hot : kHotLetters) WriteText(kTitleRow, hot.col, {&hot.letter, 1}, kAttrHotLetter);
  RefreshStatus();
}

std::string FocusStatusText(std::string_view focus) {
  return "Query focus: " + (focus.empty() ? std::string("<none>") : platform::ShownCharacters(focus));
}

void RefreshStatus() {
  if (!DrawStatusLineOnNewSecond()) return;
  DrawStatusRow();
  Status().DrawInputLine();
}

void DrawStatusChanges(bool statusRow) {
  StatusSource& status = Status();
  const BarsState::Drawn& drawn = Bars.drawn;
  if (status.Nickname() != drawn.nickname || status.ServerAddress() != drawn.server) DrawStatusLine();
  if (!statusRow) return;
  const bool connected = !status.ServerAddress().empty();
  const bool changed = connected != drawn.connected ||
                       (connected ? status.QueryFocus() != drawn.focus || status.LinesWaiting() != drawn.waiting
                                  : Bars.StatusText != drawn.statusText);
  if (changed) DrawStatusRow();
}

bool DrawStatusLineOnNewSecond() {
  const std::string clock = ClockText();
  if (clock == Bars.LastClock) return false;
  DrawStatusLine();
  Bars.LastClock = clock;
  return true;
}

void DrawStatusLine() {
  StatusSource& status = Status();
  const std::string_view nickname = status.Nickname();
  const std::string_view server = status.ServerAddress();
  Bars.drawn.nickname = nickname;
  Bars.drawn.server = server;
  const std::string left = " " + std::string(nickname.empty() ? "<no nick>" : nickname) + " @ " +
                           std::string(server.empty() ? "<not connected>" : server);
  WriteText(kStatusLineRow, 1, platform::PaddedTo(left, kHalfWidth), kAttrBar);

  const std::string right = status.TransferOpen() ? DccProgressText() : ClockAndDateText();
  WriteText(kStatusLineRow, kRightHalfCol, RightAligned(right, kHalfWidth), kAttrBar);
}

}  // namespace screen
