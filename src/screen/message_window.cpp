// The message window: AppendLine decodes colour-coded text into rows of the scrollback;
// RedrawWindow copies the rows in view into video memory with the scroll bar.
#include <algorithm>
#include <cmath>
#include <vector>

#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace screen {

MessageWindowState Window;

namespace {

std::function<void(const std::string&)> gAppendObserver;

// mIRC colour number to screen attribute.
constexpr std::array<uint8_t, 16> kColourMap = {15, 0, 1, 2, 12, 4, 5, 6, 14, 10, 3, 11, 9, 13, 8, 7};
constexpr std::size_t kColourRunMax = 6;
constexpr char kColourCode = 3;
constexpr char kBoldCode = 2;
constexpr uint8_t kAttrBold = 15;
constexpr uint8_t kGlyphThumb = 0xDB;  // █
constexpr uint8_t kGlyphTrack = 0xB1;  // ▒

bool IsColourRunChar(char c) { return (c >= '0' && c <= '9') || c == ','; }

// The attribute a colour code's run selects, given the attribute before it.
uint8_t ColourRunAttribute(std::string_view run, uint8_t current) {
  if (run.empty() || !settings::OptionOn(settings::kDecodeColours)) return kAttrGrey;
  unsigned number = 0;
  for (char c : run) {
    if (c == ',') break;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number < kColourMap.size() ? kColourMap[number] : current;
}

}  // namespace

void SetAppendObserver(std::function<void(const std::string&)> observer) {
  gAppendObserver = std::move(observer);
}

void AppendLine(std::string text) {
  if (text.size() > kLineChars) text.resize(kLineChars);
  if (gAppendObserver) gAppendObserver(text);

  // One clock reading serves the timestamp and the log prefix; without either none is made.
  const bool stamped = settings::OptionOn(settings::kTimestamps);
  const bool logging = settings::OptionOn(settings::kLogToFile);
  const platform::ClockReading now = stamped || logging ? platform::Current().Now() : platform::ClockReading{};
  // The cells go straight into rows of 79, each pushed into the scrollback once full (and the
  // last one at the end): a flood of lines costs no allocation here.
  Row row{};
  std::size_t rowCells = 0;
  auto put = [&row, &rowCells](platform::Cell cell) {
    row[rowCells++] = cell;
    if (rowCells == kShownCells) {
      Window.WindowDirty = true;
      Window.PushRow(row);
      row = Row{};
      rowCells = 0;
    }
  };
  if (stamped) {
    for (char c : "[" + ClockText(now) + "] ") put({static_cast<uint8_t>(c), kAttrGrey});
  }

  // The log gets the text with every colour code (with its run) and bold code removed.
  std::string logText;
  if (logging) logText.reserve(text.size());
  uint8_t attr = kAttrGrey;
  bool bold = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == kColourCode) {
      std::size_t runLength = 0;
      while (runLength < kColourRunMax && i + 1 + runLength < text.size() &&
             IsColourRunChar(text[i + 1 + runLength])) {
        ++runLength;
      }
      attr = ColourRunAttribute(std::string_view(text).substr(i + 1, runLength), attr);
      i += runLength;
    } else if (c == kBoldCode) {
      bold = !bold;
      attr = (bold && settings::OptionOn(settings::kDecodeColours)) ? kAttrBold : kAttrGrey;
    } else {
      put({static_cast<uint8_t>(c), attr});
      if (logging) logText.push_back(c);
    }
  }
  if (rowCells > 0) {
    Window.WindowDirty = true;
    Window.PushRow(row);
  }

  // Logged after the rows are in: a failed write reports itself with a line of its own,
  // which then stands below the line that could not be written.
  if (logging) WriteLog("[" + ClockText(now) + " " + DateText(now) + "] " + logText);

  if (Window.ViewTop < kNewestViewTop) Beep();
}

int ScrollbarThumbRow(int viewTop) {
  const double fraction = static_cast<double>(viewTop) / kNewestViewTop;
  return static_cast<int>(std::lround(fraction * (kWindowRows - 1) + 1.0));
}

void PaintWindowRow(int screenRow, int fromCol, int toCol) {
  const Row& row = Window.Scrollback(Window.ViewTop + screenRow - kFirstWindowRow);
  const int first = std::max(fromCol, 1);
  const int last = std::min(toCol, kShownCells);
  if (first > last) return;
  std::copy(row.begin() + (first - 1), row.begin() + last, &platform::Video().At(screenRow, first));
}

void DrawScrollBar() {
  auto& video = platform::Video();
  video.cursorVisible = false;
  const int thumb = ScrollbarThumbRow(Window.ViewTop);
  for (int k = 1; k <= kWindowRows; ++k) {
    video.At(k + kFirstWindowRow - 1, platform::kScreenCols) = {k == thumb ? kGlyphThumb : kGlyphTrack, kAttrBar};
  }
}

void RedrawWindow(bool withMenuBar) {
  if (withMenuBar) DrawTitleBar();
  Window.WindowDirty = false;
  for (int r = kFirstWindowRow; r < kFirstWindowRow + kWindowRows; ++r) PaintWindowRow(r);
  DrawScrollBar();
}

}  // namespace screen
