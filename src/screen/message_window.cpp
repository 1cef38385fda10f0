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

// The top bit of each byte of `bytes` that is a colour or bold code, the other bits clear.
uint64_t CodesIn(uint64_t bytes) {
  constexpr uint64_t kCodes = kEachByte * static_cast<uint8_t>(kBoldCode);
  const uint64_t x = (bytes & ~kEachByte) ^ kCodes;  // 0 where a code is
  // The top bit of a byte ends up set exactly where the byte of x is 0; no carry crosses.
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Four cells of the four bytes of `bytes` in one attribute (`attrs`: it in every odd byte).
void PutFourCells(platform::Cell* cells, uint32_t bytes, uint64_t attrs) {
  // Byte n moves to byte 2n, its cell's character; the attribute fills byte 2n + 1.
  uint64_t spread = bytes;
  spread = (spread | (spread << 16)) & 0x0000FFFF0000FFFF;
  spread = (spread | (spread << 8)) & 0x00FF00FF00FF00FF;
  spread |= attrs;
  std::memcpy(static_cast<void*>(cells), &spread, sizeof spread);
}

// Cells in one attribute of the text from `from` up to the next colour or bold code, or to its
// end; returns where that code is (the text's size when none). While the text lasts, eight
// bytes at a time are made into cells and looked through for a code, in one pass: the cells
// of the group that holds the code are all written, those from the code on into cells that
// what follows overwrites or that are never shown.
std::size_t PutRun(platform::Cell* cells, std::string_view text, std::size_t from, uint8_t attr) {
  static_assert(sizeof(platform::Cell) == 2 && offsetof(platform::Cell, ch) == 0 &&
                std::is_trivially_copyable_v<platform::Cell>);
  std::size_t at = from;
  if constexpr (kLittleEndian) {
    const uint64_t attrs = 0x0100010001000100 * attr;
    for (; at + 8 <= text.size(); at += 8, cells += 8) {
      uint64_t bytes;
      std::memcpy(&bytes, text.data() + at, sizeof bytes);
      PutFourCells(cells, static_cast<uint32_t>(bytes), attrs);
      PutFourCells(cells + 4, static_cast<uint32_t>(bytes >> 32), attrs);
      const uint64_t codes = CodesIn(bytes);
      if (codes != 0) return at + static_cast<std::size_t>(std::countr_zero(codes)) / 8;
    }
  }
  for (; at < text.size() && text[at] != kColourCode && text[at] != kBoldCode; ++at) {
    *cells++ = {static_cast<uint8_t>(text[at]), attr};
  }
  return at;
}

// The colour code at `at` with its run (at most six digits and commas): moves `at` past them
// and gives the attribute they select, given the attribute before. The digits before the
// run's first comma are the colour number; an empty run gives grey, a number past the map
// keeps the attribute.
uint8_t TakeColourRun(std::string_view text, std::size_t& at, uint8_t current) {
  const std::size_t runStart = at + 1;
  const std::size_t runEnd = std::min(text.size(), runStart + kColourRunMax);
  unsigned number = 0;
  bool inNumber = true;
  for (at = runStart; at < runEnd && IsColourRunChar(text[at]); ++at) {
    if (text[at] == ',') {
      inNumber = false;
    } else if (inNumber) {
      number = number * 10 + static_cast<unsigned>(text[at] - '0');
    }
  }
  if (at == runStart) return kAttrGrey;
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
  const bool decodeColours = settings::OptionOn(settings::kDecodeColours);
  const platform::ClockReading now = stamped || logging ? platform::Current().Now() : platform::ClockReading{};

  // The line's cells are laid out in one piece first, then cut into rows of 79 cells. The
  // timestamp stays within the first row, and no cell PutRun writes lies past the cell of the
  // text's last byte: a code takes a byte but makes no cell. The cells are kept from line to
  // line (a failed log write appends its own line, but only once these are in the rows).
  static std::array<platform::Cell, kShownCells + kLineChars> cells;
  std::size_t count = 0;
  if (stamped) {
    const std::string stamp = "[" + ClockText(now) + "] ";
    for (char c : std::string_view(stamp).substr(0, kShownCells)) cells[count++] = {static_cast<uint8_t>(c), kAttrGrey};
  }
  const std::size_t textStart = count;
  uint8_t attr = kAttrGrey;
  bool bold = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == kColourCode) {
      const uint8_t selected = TakeColourRun(text, i, attr);
      attr = decodeColours ? selected : kAttrGrey;
    } else if (c == kBoldCode) {
      bold = !bold;
      attr = (bold && decodeColours) ? kAttrBold : kAttrGrey;
      ++i;
    } else {
      // Everything up to the next code shows in the same attribute.
      const std::size_t end = PutRun(&cells[count], text, i, attr);
      count += end - i;
      i = end;
    }
  }

  // Each row goes straight into the slot of the scrollback that the next row takes, its
  // cells after the line's end blank (all zero bytes): a flood of lines costs no allocation.
  for (std::size_t from = 0; from < count; from += kShownCells) {
    Row& row = Window.NextRow();
    const std::size_t taken = std::min(count - from, static_cast<std::size_t>(kShownCells));
    std::memcpy(static_cast<void*>(row.data()), &cells[from], taken * sizeof(platform::Cell));
    std::memset(static_cast<void*>(row.data() + taken), 0, (row.size() - taken) * sizeof(platform::Cell));
    Window.WindowDirty = true;
    Window.PushNextRow();
  }

  // Logged after the rows are in: a failed write reports itself with a line of its own,
  // which then stands below the line that could not be written. The log gets the text with
  // every colour code (with its run) and bold code removed.
  if (logging) {
    std::string logText;
    logText.reserve(count - textStart);
    for (std::size_t k = textStart; k < count; ++k) logText.push_back(static_cast<char>(cells[k].ch));
    WriteLog("[" + ClockText(now) + " " + DateText(now) + "] " + logText);
  }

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
