// The message window: AppendLine decodes colour-coded text into rows of the scrollback;
// RedrawWindow copies the rows in view into video memory with the scroll bar.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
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

// The line's text is gone through eight bytes at a time: a flood of chat lines passes here.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
static_assert((kColourCode | 1) == (kBoldCode | 1), "the two codes differ in their lowest bit only");

// Where the next colour or bold code is in `text` from `at` on; the text's size when none.
std::size_t NextCode(std::string_view text, std::size_t at) {
  constexpr uint64_t kCodes = kEachByte * static_cast<uint8_t>(kBoldCode);
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    const uint64_t x = (bytes & ~kEachByte) ^ kCodes;  // 0 where a code is
    // The top bit of a byte ends up set exactly where the byte of x is 0; no carry crosses.
    const uint64_t codes = ~(((x & kLow7) + kLow7) | x | kLow7);
    if (codes != 0) {
      return at + static_cast<std::size_t>(kLittleEndian ? std::countr_zero(codes) : std::countl_zero(codes)) / 8;
    }
  }
  while (at < text.size() && text[at] != kColourCode && text[at] != kBoldCode) ++at;
  return at;
}

// Cells of the bytes of `run`, all in one attribute, four at a time where the layout allows.
void PutCells(platform::Cell* cells, std::string_view run, uint8_t attr) {
  static_assert(sizeof(platform::Cell) == 2 && offsetof(platform::Cell, ch) == 0 &&
                std::is_trivially_copyable_v<platform::Cell>);
  std::size_t k = 0;
  if constexpr (kLittleEndian) {
    const uint64_t attrs = 0x0100010001000100 * attr;
    for (; k + 4 <= run.size(); k += 4) {
      uint32_t bytes;
      std::memcpy(&bytes, run.data() + k, sizeof bytes);
      // Byte n moves to byte 2n, its cell's character; the attribute fills byte 2n + 1.
      uint64_t spread = bytes;
      spread = (spread | (spread << 16)) & 0x0000FFFF0000FFFF;
      spread = (spread | (spread << 8)) & 0x00FF00FF00FF00FF;
      spread |= attrs;
      std::memcpy(static_cast<void*>(cells + k), &spread, sizeof spread);
    }
  }
  for (; k < run.size(); ++k) cells[k] = {static_cast<uint8_t>(run[k]), attr};
}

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

void AppendLine(std::string_view text) {
  text = text.substr(0, kLineChars);
  if (gAppendObserver) gAppendObserver(std::string(text));

  // One clock reading serves the timestamp and the log prefix; without either none is made.
  const bool stamped = settings::OptionOn(settings::kTimestamps);
  const bool logging = settings::OptionOn(settings::kLogToFile);
  const platform::ClockReading now = stamped || logging ? platform::Current().Now() : platform::ClockReading{};
  // The cells go straight into the slot of the scrollback that the next row takes, which is
  // pushed once it holds 79 cells (and the last one at the end, its other cells blank): a
  // flood of lines costs no allocation and no copy of a row here.
  Row* row = &Window.NextRow();
  std::size_t rowCells = 0;
  auto pushRow = [&row, &rowCells] {
    // Blank cells are all zero bytes.
    std::memset(static_cast<void*>(row->data() + rowCells), 0, (row->size() - rowCells) * sizeof(platform::Cell));
    Window.WindowDirty = true;
    Window.PushNextRow();
    row = &Window.NextRow();
    rowCells = 0;
  };
  // Text without codes, in one attribute, cut into rows as they fill.
  auto putRun = [&](std::string_view run, uint8_t attr) {
    while (!run.empty()) {
      const std::size_t taken = std::min(run.size(), static_cast<std::size_t>(kShownCells) - rowCells);
      PutCells(row->data() + rowCells, run.substr(0, taken), attr);
      rowCells += taken;
      run.remove_prefix(taken);
      if (rowCells == kShownCells) pushRow();
    }
  };
  if (stamped) {
    // "[hh:mm:ss] " fits in the first row.
    const std::string stamp = "[" + ClockText(now) + "] ";
    PutCells(row->data(), stamp, kAttrGrey);
    rowCells = stamp.size();
  }

  // The log gets the text with every colour code (with its run) and bold code removed.
  std::string logText;
  if (logging) logText.reserve(text.size());
  uint8_t attr = kAttrGrey;
  bool bold = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == kColourCode) {
      std::size_t runLength = 0;
      while (runLength < kColourRunMax && i + 1 + runLength < text.size() &&
             IsColourRunChar(text[i + 1 + runLength])) {
        ++runLength;
      }
      attr = ColourRunAttribute(text.substr(i + 1, runLength), attr);
      i += 1 + runLength;
    } else if (c == kBoldCode) {
      bold = !bold;
      attr = (bold && settings::OptionOn(settings::kDecodeColours)) ? kAttrBold : kAttrGrey;
      ++i;
    } else {
      // Everything up to the next code shows in the same attribute.
      const std::size_t end = NextCode(text, i + 1);
      const std::string_view run = text.substr(i, end - i);
      putRun(run, attr);
      if (logging) logText.append(run);
      i = end;
    }
  }
  if (rowCells > 0) pushRow();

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
