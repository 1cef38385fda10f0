// The message window: AppendLine decodes colour-coded text into rows of the scrollback;
// RedrawWindow has the rows in view copied into video memory with the scroll bar before it is next used.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>
#include <vector>

#include "platform/cell_text.hpp"
#include "screen/formatting.hpp"
#include "screen/loop.hpp"
#include "screen/screen.hpp"

namespace screen {

MessageWindowState Window;
ViewsState Views;
ScreenOptions Options;

namespace {

std::function<void(const std::string&)> gAppendObserver;
const LineTime* gLineTime = nullptr;

FrameLayout gLayout;

std::span<const platform::Cell> CellsOf(const ScrollbackRing& scrollback) { return scrollback.rows.Cells(); }

// The scrollbacks' cells hold long characters of the cell text store too; a scrollback cut
// again at a new width has its cells elsewhere.
const bool gScrollbackRegistered = [] {
  platform::RegisterCellStorage(CellsOf(Window));
  return true;
}();

// mIRC colour number to screen attribute.
constexpr std::array<uint8_t, 16> kColourMap = {15, 0, 1, 2, 12, 4, 5, 6, 14, 10, 3, 11, 9, 13, 8, 7};
constexpr char kColourCode = 3;
// The two digits a colour code can hold, for a number written before a value that begins
// with a digit; and the default background written after it before a value that begins
// with a comma.
constexpr int kGreyNumber = 99;
constexpr std::string_view kBlackBackground = ",99";
constexpr uint8_t kGlyphThumb = 0xDB;  // █
constexpr uint8_t kGlyphTrack = 0xB1;  // ▒

// The line's text is gone through sixteen bytes at a time: a flood of chat lines passes here.
// Each step finds where in the sixteen bytes the first one is that is not printable ASCII
// (every formatting code is one; so is the zero padding after the text) and writes the cells
// of the printable bytes before it in the current attribute and looks, four cells at a time:
// up to three cells past them are written too, and are overwritten by what follows or never
// shown. Only the cells that are needed are written, so a line full of codes costs little.
constexpr std::size_t kStep = 16;
constexpr std::size_t kCellsAtOnce = 8;
constexpr uint8_t kFirstPrintable = 0x20;
// The most cells a line's text gives: two for each character.
constexpr std::size_t kLineCellsMost = 2 * kLineChars;
constexpr uint8_t kDelete = 0x7F;

#if defined(__SSE2__)
// Bit k set where byte k of the sixteen is not printable ASCII (below 20h, 7Fh and up).
unsigned PutStep(platform::Cell* cells, const char* bytes, uint8_t attr, uint8_t looks) {
  static_assert(sizeof(platform::Cell) == 8 && offsetof(platform::Cell, ch) == 0 &&
                offsetof(platform::Cell, attr) == 4 && offsetof(platform::Cell, looks) == 5 &&
                std::is_trivially_copyable_v<platform::Cell>);
  const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  // As signed bytes, 80h..FFh are below 20h too.
  const __m128i special = _mm_or_si128(_mm_cmplt_epi8(chars, _mm_set1_epi8(kFirstPrintable)),
                                       _mm_cmpeq_epi8(chars, _mm_set1_epi8(kDelete)));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
  const auto plain = static_cast<std::size_t>(std::countr_zero(mask | 1u << kStep));
  const __m128i zero = _mm_setzero_si128();
  // The second half of each cell: attribute, looks, no flags.
  const __m128i rest = _mm_set1_epi32(static_cast<int>(attr | looks << 8));
  const __m128i words[2] = {_mm_unpacklo_epi8(chars, zero), _mm_unpackhi_epi8(chars, zero)};
  for (std::size_t half = 0; half < 2 && half * kCellsAtOnce < plain; ++half) {
    const __m128i codes[2] = {_mm_unpacklo_epi16(words[half], zero), _mm_unpackhi_epi16(words[half], zero)};
    for (int quarter = 0; quarter < 2; ++quarter) {
      platform::Cell* at = cells + half * 8 + quarter * 4;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi32(codes[quarter], rest));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2), _mm_unpackhi_epi32(codes[quarter], rest));
    }
  }
  return mask;
}
#else
unsigned PutStep(platform::Cell* cells, const char* bytes, uint8_t attr, uint8_t looks) {
  unsigned special = 0;
  for (std::size_t k = 0; k < kStep; ++k) {
    const auto byte = static_cast<uint8_t>(bytes[k]);
    cells[k] = {byte, attr, looks};
    if (byte < kFirstPrintable || byte >= kDelete) special |= 1u << k;
  }
  return special;
}
#endif

// Digits and commas are what a colour code's numbers could run into.
bool IsColourRunChar(char c) { return (c >= '0' && c <= '9') || c == ','; }

// Puts a character read from the text at cells[out] on: a wide one as two cells (CutRow keeps
// them in one row); one that takes no column joins the cell before it. Returns the cells put.
std::size_t PutCharacter(platform::Cell* cells, std::size_t out, std::string_view bytes,
                         const platform::ShownCharacter& shown, uint8_t attr, uint8_t looks) {
  using platform::cellflag::kContinuation;
  using platform::cellflag::kWide;
  platform::Cell cell = shown.cell;
  cell.attr = attr;
  cell.looks = looks;
  if (shown.width == 0) {
    if (out == 0) {
      cells[0] = platform::JoinedCell(platform::Cell{' ', attr, looks}, bytes);
      return 1;
    }
    std::size_t base = out - 1;
    if ((cells[base].flags & kContinuation) != 0 && base > 0 && (cells[base - 1].flags & kWide) != 0) --base;
    cells[base] = platform::JoinedCell(cells[base], bytes);
    return 0;
  }
  if (shown.width == 1) {
    cells[out] = cell;
    return 1;
  }
  cells[out] = cell;
  cells[out + 1] = platform::Cell{0, attr, looks, kContinuation};
  return 2;
}

// The cells of `text` from cells[0] on, its formatting read from `style` on; returns how
// many. `cells` have room for kStep cells past the most the text can give (two cells a
// character). Without colours decoded the codes are read all the same, and every cell is grey
// without looks.
std::size_t DecodeCells(platform::Cell* cells, std::string_view text, bool decodeColours, TextStyle style) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  // A step reads sixteen bytes: those of the text's last sixteen are read from a copy followed
  // by zero bytes, the rest from the text itself. Only that much is copied: a read of bytes
  // just written in pieces waits for the writes, and the copy is read back at the line's end.
  const std::size_t tailStart = size > kStep ? size - kStep : 0;
  std::array<char, 2 * kStep> tail{};
  if (size >= kStep) {
    std::memcpy(tail.data(), bytes + tailStart, kStep);  // one copy of a known size
  } else {
    std::memcpy(tail.data(), bytes, size);
  }
  const auto stepBytes = [&](std::size_t at) { return at < tailStart ? bytes + at : tail.data() + (at - tailStart); };
  std::size_t at = 0;
  std::size_t out = 0;
  uint8_t attr = decodeColours ? style.Attr() : kAttrGrey;
  uint8_t looks = decodeColours ? style.looks : 0;
  while (at < size) {
    const unsigned special = PutStep(&cells[out], stepBytes(at), attr, looks);
    if (special == 0) {
      at += kStep;
      out += kStep;
      continue;
    }
    const auto skip = static_cast<std::size_t>(std::countr_zero(special));
    at += skip;
    out += skip;
    if (at >= size) break;
    if (IsFormattingCode(bytes[at])) {
      at += ReadFormatting(text.substr(at), style);
      if (decodeColours) {
        attr = style.Attr();
        looks = style.looks;
      }
      continue;
    }
    const platform::ShownCharacter shown = platform::ReadCharacter(text, at);
    out += PutCharacter(cells, out, text.substr(at, shown.length), shown, attr, looks);
    at += shown.length;
  }
  // The last step may have gone past the text's end, the cells with it.
  return out - (at - size);
}

struct PiecesLaidOut {
  std::size_t cells;  // how many
  uint8_t attr;       // the attribute of the last piece, which the text goes on in
};

// Lays the pieces' cells out from cells[0] on, each piece in its colour (grey when colours are
// not decoded); nothing when a piece does not show as it is after its code: it is empty (what
// follows could run into the code), begins with a run character, or holds anything but
// printable ASCII; or when the line so written, with `textSize` bytes after the pieces, would
// be cut.
std::optional<PiecesLaidOut> PutPieces(platform::Cell* cells, std::span<const ColouredPiece> lead,
                                       std::size_t textSize, bool decodeColours) {
  std::size_t written = textSize;
  platform::Cell* out = cells;
  uint8_t attr = kAttrGrey;
  for (const ColouredPiece& piece : lead) {
    const char* text = piece.text.data();
    const std::size_t size = piece.text.size();
    // Colours kNoColour to 15, as one unsigned range from 0.
    const auto colourIndex = static_cast<unsigned>(piece.colour - kNoColour);
    if (size == 0 || IsColourRunChar(text[0]) || colourIndex > kColourMap.size()) return std::nullopt;
    // The code, its number's digits, the text: past the cut, nothing is laid out.
    written += 1 + (piece.colour >= 10 ? 2 : piece.colour >= 0 ? 1 : 0) + size;
    if (written > kLineChars) return std::nullopt;
    attr = decodeColours && piece.colour != kNoColour ? kColourMap[piece.colour] : kAttrGrey;
    // Only printable ASCII is laid out as it is; anything else (a code, a control byte, a
    // byte past ASCII) is left to the decoding. Each cell is its byte in the low half and the
    // attribute above it, written as one word.
    static_assert(std::endian::native == std::endian::little && offsetof(platform::Cell, attr) == 4);
    const uint64_t attrHalf = uint64_t{attr} << 32;
    bool plain = true;
    for (std::size_t k = 0; k < size; ++k) {
      const auto byte = static_cast<uint8_t>(text[k]);
      plain &= static_cast<uint8_t>(byte - kFirstPrintable) < kDelete - kFirstPrintable;
      const uint64_t cell = byte | attrHalf;
      std::memcpy(static_cast<void*>(out + k), &cell, sizeof cell);
    }
    if (!plain) return std::nullopt;
    out += size;
  }
  return PiecesLaidOut{static_cast<std::size_t>(out - cells), attr};
}

std::unique_ptr<ScrollbackRing> NewScrollback() {
  auto scrollback = std::make_unique<ScrollbackRing>();
  scrollback->rows = Scrollback(gLayout.ShownCells() + 1);
  scrollback->ViewTop = gLayout.NewestViewTop();
  platform::RegisterCellStorage(CellsOf(*scrollback));
  return scrollback;
}

void ForgetViews() {
  for (const auto& view : Views.open) platform::UnregisterCellStorage(CellsOf(*view));
  if (Views.none) platform::UnregisterCellStorage(CellsOf(*Views.none));
  Views = ViewsState{};
  Views.none = NewScrollback();
}

const bool gViewsMade = [] {
  ForgetViews();
  return true;
}();

// Cuts the line's cells into rows (see CutRow) and pushes them into the scrollback of every line
// and into the views the line belongs to (every view when it belongs to none); true when the
// view shown took them. Each row goes straight into the slot of the scrollback that the next
// row takes, its cells after the line's end blank (all zero bytes), the row's last cell too: a
// flood of lines costs no allocation. Only the line's own cells are copied, the rest of its
// last row blanked in place.
bool PushRows(const platform::Cell* cells, std::size_t count) {
  const bool toEveryView = !Views.lineHasSubject;
  const int newestViewTop = gLayout.NewestViewTop();
  const std::span<const platform::Cell> line(cells, count);
  const auto push = [&](ScrollbackRing& scrollback) {
    const int rows = scrollback.rows.PushLine(line, Options.wrapAtBlanks);
    if (scrollback.ViewTop < newestViewTop) {
      ++scrollback.newBelow;
      scrollback.ViewTop = std::max(scrollback.ViewTop - rows, kOldestViewTop);
    }
    return rows;
  };
  if (push(Window) > 0) Window.WindowDirty = true;
  if (toEveryView) {
    for (const auto& view : Views.open) push(*view);
    push(*Views.none);
  } else {
    for (ScrollbackRing* view : Views.lineViews) push(*view);
  }
  return toEveryView || !Views.focusOnly ||
         std::find(Views.lineViews.begin(), Views.lineViews.end(), &Shown()) != Views.lineViews.end();
}

std::string CodedPieces(std::span<const ColouredPiece> lead) {
  std::string coded;
  for (const ColouredPiece& piece : lead) coded += Coloured(piece.colour, piece.text);
  return coded;
}

// Shows a line: the timestamp, the pieces of `lead` as they are, then `text` decoded; false,
// with nothing shown, when the pieces cannot be shown so. The caller has cut a line without
// pieces to kLineChars.
bool ShowLine(std::span<const ColouredPiece> lead, std::string_view text) {
  // One clock reading serves the timestamp and the log prefix; without either none is made.
  // A line with a time of its own is shown and logged with that time.
  const bool stamped = Options.timestamps || (gLineTime != nullptr && gLineTime->alwaysShown);
  const bool logging = Options.logToFile;
  const bool decodeColours = Options.decodeColours;
  const platform::ClockReading now = gLineTime != nullptr ? gLineTime->reading
                                     : stamped || logging ? platform::Current().Now()
                                                          : platform::ClockReading{};
  platform::CollectCellTextIfFull();

  // The line's cells are laid out in one piece first, then cut into rows of the window's
  // width (CutRow); the timestamp stays within the first row (of 79 cells at the least). The
  // cells are kept from line to line (a failed log
  // write appends its own line, but only once these are in the rows).
  // They start on a cache line, so that no store of sixteen bytes of the decoding straddles two.
  alignas(64) static std::array<platform::Cell, kShownCells + kLineCellsMost + kStep + kRowCells> cells;
  std::size_t count = 0;
  if (stamped) {
    const std::string stamp = "[" + ClockText(now) + "] ";
    for (char c : std::string_view(stamp).substr(0, kShownCells)) cells[count++] = platform::GlyphCell(static_cast<uint8_t>(c), kAttrGrey);
  }
  const std::size_t textStart = count;
  const std::optional<PiecesLaidOut> laidOut = PutPieces(&cells[count], lead, text.size(), decodeColours);
  if (!laidOut) return false;
  count += laidOut->cells;
  count += DecodeCells(&cells[count], text, decodeColours, StyleOfAttr(laidOut->attr));

  const bool shownTakesIt = PushRows(cells.data(), count);


  // Logged after the rows are in: a failed write reports itself with a line of its own,
  // which then stands below the line that could not be written. The log gets the text with
  // every colour code (with its run) and bold code removed.
  if (logging) {
    static std::string logText;  // kept from line to line, so that a line costs no allocation
    logText.assign(LogLinePrefix(now));
    for (std::size_t k = textStart; k < count; ++k) {
      if ((cells[k].flags & platform::cellflag::kContinuation) != 0) continue;
      if (cells[k].ch == 0) {
        logText += ' ';
      } else {
        platform::AppendCellText(cells[k], logText);
      }
    }
    WriteLogText(logText);
  }

  if (shownTakesIt && Shown().ViewTop < gLayout.NewestViewTop()) Beep();

  return true;
}

// A blank's cell holds the byte itself; no other cell's text reads as 20h.
bool IsBlankCell(const platform::Cell& cell) { return cell.ch == ' '; }
bool IsContinuation(const platform::Cell& cell) { return (cell.flags & platform::cellflag::kContinuation) != 0; }

}  // namespace

RowCut CutRow(std::span<const platform::Cell> cells, std::size_t from, std::size_t width, bool atBlanks) {
  const std::size_t count = cells.size();
  if (count - from <= width) return {count, count};
  std::size_t end = from + width;
  // The cell past the row is the second half of a wide character: the character goes on the
  // next row whole.
  if (IsContinuation(cells[end]) && end - 1 > from) --end;
  if (!atBlanks) return {end, end};
  if (IsBlankCell(cells[end])) {
    std::size_t next = end;
    while (next < count && IsBlankCell(cells[next])) ++next;
    return {end, next};
  }
  // The last blank of the row (not its first cell: that row would be empty), and the word
  // after it, which runs past the row's end: longer than a row when it still goes on in the
  // cell a whole row after its start.
  std::size_t blank = end - 1;
  while (blank > from && !IsBlankCell(cells[blank])) --blank;
  if (blank == from) return {end, end};
  const std::size_t pastLongestWord = blank + 1 + width;
  if (pastLongestWord >= count) return {blank, blank + 1};
  std::size_t at = end + 1;
  while (at <= pastLongestWord && !IsBlankCell(cells[at])) ++at;
  if (at > pastLongestWord) return {end, end};
  return {blank, blank + 1};
}

std::string Coloured(int colour, std::string_view value) {
  std::string coded(1, kColourCode);
  if (!value.empty() && IsColourRunChar(value.front())) {
    // Two digits end the number; before a comma, so does a background. A code without a
    // number shows grey on black, as 99 on 99 does.
    const int number = colour == kNoColour ? kGreyNumber : colour;
    if (number < 10) coded += '0';
    coded += std::to_string(number);
    if (colour == kNoColour || value.front() == ',') coded += kBlackBackground;
  } else if (colour != kNoColour) {
    coded += std::to_string(colour);
  }
  coded += value;
  return coded;
}

ScrollbackRing* OpenView() {
  Views.open.push_back(NewScrollback());
  return Views.open.back().get();
}

void CloseView(ScrollbackRing* view) {
  if (view == nullptr) return;
  if (Views.focus == view) Views.focus = nullptr;
  std::erase(Views.lineViews, view);
  platform::UnregisterCellStorage(CellsOf(*view));
  std::erase_if(Views.open, [&](const std::unique_ptr<ScrollbackRing>& open) { return open.get() == view; });
}

ScrollbackRing& Shown() {
  if (!Views.focusOnly) return Window;
  return Views.focus != nullptr ? *Views.focus : *Views.none;
}

void ClearScrollbacks() {
  const auto clear = [](ScrollbackRing& scrollback) { scrollback.rows.Clear(); };
  clear(Window);
  for (const auto& view : Views.open) clear(*view);
  clear(*Views.none);
}

void SetLineTime(const LineTime* time) { gLineTime = time; }

void SetAppendObserver(std::function<void(const std::string&)> observer) {
  gAppendObserver = std::move(observer);
}

void AppendLine(std::string_view text) {
  text = platform::CutToCharacters(text, kLineChars, kLineBytesMax);
  if (gAppendObserver) gAppendObserver(std::string(text));
  ShowLine({}, text);
}

void AppendLine(std::span<const ColouredPiece> lead, std::string_view text) {
  // The line as written with the pieces' codes, cut as AppendLine(text) cuts it, is made only
  // for the observer or when the pieces cannot be shown as they are; the rows are the same.
  std::optional<std::string> written;
  const auto writtenCut = [&] {
    if (!written) written = CodedPieces(lead) + std::string(text);
    return platform::CutToCharacters(*written, kLineChars, kLineBytesMax);
  };
  if (gAppendObserver) gAppendObserver(std::string(writtenCut()));
  if (!ShowLine(lead, text)) ShowLine({}, writtenCut());
}

// ShowLine's cells are scratch: each line writes them before it reads them.
void ResetState() {
  gLayout = FrameLayout{};
  if (platform::Video().rows != gLayout.rows || platform::Video().cols != gLayout.cols) {
    platform::Video().Resize(gLayout.rows, gLayout.cols);
  }
  platform::UnregisterCellStorage(CellsOf(Window));
  Window = MessageWindowState{};
  platform::RegisterCellStorage(CellsOf(Window));
  ForgetViews();
  Options = ScreenOptions{};
  Bars = BarsState{};
  gAppendObserver = nullptr;
  gLineTime = nullptr;
  ResetModes();
  ResetLogState();
}

Scrollback::Scrollback(int rowCells)
    : rowCells_(rowCells), cells_(static_cast<std::size_t>(kScrollbackRows * rowCells)) {}

// Each row is written in place into the slot of row 1, which then becomes row 250: only the
// line's own cells are copied, the rest of the row blanked (all zero bytes). The blanks that a
// cut at blanks leaves out between two rows are counted, so that the line can be cut again.
int Scrollback::PushLine(std::span<const platform::Cell> cells, bool atBlanks) {
  const auto shown = static_cast<std::size_t>(rowCells_ - 1);
  int rows = 0;
  for (std::size_t from = 0; from < cells.size();) {
    const RowCut cut = CutRow(cells, from, shown, atBlanks);
    const std::size_t slot = Slot(1);
    platform::Cell* row = &cells_[slot * static_cast<std::size_t>(rowCells_)];
    const std::size_t used = cut.end - from;
    std::memcpy(static_cast<void*>(row), &cells[from], used * sizeof(platform::Cell));
    std::memset(static_cast<void*>(row + used), 0, (static_cast<std::size_t>(rowCells_) - used) * sizeof(platform::Cell));
    used_[slot] = static_cast<uint16_t>(used);
    continues_[slot] = from > 0;
    skipped_[slot] = static_cast<uint16_t>(cut.next - cut.end);
    if (cut.next > cut.end) skippedCell_[slot] = cells[cut.end];
    newestSlot_ = static_cast<int>(slot);
    from = cut.next;
    ++rows;
  }
  pushed_ += static_cast<uint64_t>(rows);
  return rows;
}

int Scrollback::Recut(int rowCells, int keepRow, bool atBlanks) {
  // The lines, oldest first, as the rows hold them with the blanks left out between them put
  // back; the oldest may have lost its first rows. Rows that hold no line (a scrollback not
  // full yet, or emptied) are passed over.
  std::vector<platform::Cell> lineCells;
  std::vector<std::size_t> lineStarts;
  std::size_t keepLine = SIZE_MAX;
  for (int n = 1; n <= kScrollbackRows; ++n) {
    const std::size_t slot = Slot(n);
    if (used_[slot] == 0 && !continues_[slot]) continue;
    if (!continues_[slot] || lineStarts.empty()) lineStarts.push_back(lineCells.size());
    if (n == keepRow) keepLine = lineStarts.size() - 1;
    const platform::Cell* row = &cells_[slot * static_cast<std::size_t>(rowCells_)];
    lineCells.insert(lineCells.end(), row, row + used_[slot]);
    // Blanks left out after a line's last row were never there: the line ended on them.
    const bool lineGoesOn = n < kScrollbackRows && continues_[Slot(n + 1)];
    if (lineGoesOn) lineCells.insert(lineCells.end(), skipped_[slot], skippedCell_[slot]);
  }
  if (keepLine == SIZE_MAX && keepRow >= 1) {
    // An empty row on top: the first line below it stays on top.
    for (int n = keepRow; n <= kScrollbackRows && keepLine == SIZE_MAX; ++n) {
      if (used_[Slot(n)] != 0) keepLine = 0;
    }
  }
  lineStarts.push_back(lineCells.size());

  Scrollback recut(rowCells);
  uint64_t keepFrom = 0;
  for (std::size_t line = 0; line + 1 < lineStarts.size(); ++line) {
    if (line == keepLine) keepFrom = recut.pushed_;
    recut.PushLine({&lineCells[lineStarts[line]], lineStarts[line + 1] - lineStarts[line]}, atBlanks);
  }
  // The kept line's first row counted from the newest row up.
  const uint64_t fromNewest = recut.pushed_ - keepFrom;
  const uint64_t pushed = pushed_;
  *this = std::move(recut);
  pushed_ = pushed;
  if (keepLine == SIZE_MAX || fromNewest > static_cast<uint64_t>(kScrollbackRows)) return 0;
  return kScrollbackRows - static_cast<int>(fromNewest) + 1;
}

void Scrollback::Clear() {
  std::fill(cells_.begin(), cells_.end(), platform::Cell{});
  used_.fill(0);
  continues_.fill(false);
  skipped_.fill(0);
}

const FrameLayout& Layout() { return gLayout; }

namespace {

// Cuts a scrollback again when the window's row width has changed; its view keeps the line on
// its top row on top, and a view of the newest rows stays so.
void FitToLayout(ScrollbackRing& scrollback, int oldNewestViewTop) {
  const int rowCells = gLayout.ShownCells() + 1;
  const int newestViewTop = gLayout.NewestViewTop();
  const bool newest = scrollback.ViewTop >= oldNewestViewTop;
  if (rowCells != scrollback.rows.RowCells()) {
    platform::UnregisterCellStorage(CellsOf(scrollback));
    const int kept = scrollback.rows.Recut(rowCells, newest ? 0 : scrollback.ViewTop, Options.wrapAtBlanks);
    platform::RegisterCellStorage(CellsOf(scrollback));
    if (!newest) scrollback.ViewTop = std::max(kept, kOldestViewTop);
  }
  scrollback.ViewTop = newest ? newestViewTop : std::clamp(scrollback.ViewTop, kOldestViewTop, newestViewTop);
}

// Every scrollback, the one of every line and those of each channel and conversation.
void FitWindowToLayout(int oldNewestViewTop) {
  FitToLayout(Window, oldNewestViewTop);
  for (const auto& view : Views.open) FitToLayout(*view, oldNewestViewTop);
  FitToLayout(*Views.none, oldNewestViewTop);
  Window.WindowDirty = true;
}

}  // namespace

void LayOut(int rows, int cols) {
  // A smaller terminal keeps the 80x25 frame (the presenter shows its notice instead); a frame
  // taller than the scrollback's rows would show rows that are not there.
  if (rows < platform::kScreenRows || cols < platform::kScreenCols) {
    rows = platform::kScreenRows;
    cols = platform::kScreenCols;
  }
  rows = std::min(rows, kScrollbackRows + 4);
  const int oldNewestViewTop = gLayout.NewestViewTop();
  const bool memberList = gLayout.memberList;
  gLayout.rows = rows;
  gLayout.cols = cols;
  gLayout.memberList = memberList && cols >= FrameLayout::kMemberListMinCols;
  // A new size starts blank as the start-up's screen does; cells no part writes (the input
  // line's last column) stay so.
  // As it stands: a redraw left for later is done after, at the new size.
  platform::VideoMemory& video = platform::VideoAsItStands();
  if (video.rows != rows || video.cols != cols) {
    video.Resize(rows, cols);
    std::ranges::fill(video.cells, platform::Cell{' ', kAttrGrey});
  }
  FitWindowToLayout(oldNewestViewTop);
}

bool SetMemberListShown(bool shown) {
  shown = shown && gLayout.cols >= FrameLayout::kMemberListMinCols;
  if (shown == gLayout.memberList) return false;
  const int oldNewestViewTop = gLayout.NewestViewTop();
  gLayout.memberList = shown;
  FitWindowToLayout(oldNewestViewTop);
  return true;
}

int ScrollbarThumbRow(int viewTop) {
  const double fraction = static_cast<double>(viewTop) / gLayout.NewestViewTop();
  return static_cast<int>(std::lround(fraction * (gLayout.WindowRows() - 1) + 1.0));
}

namespace {

void CopyWindowRow(int screenRow, int fromCol, int toCol) {
  const ScrollbackRing& shown = Shown();
  const std::span<const platform::Cell> row = shown.Scrollback(shown.ViewTop + screenRow - kFirstWindowRow);

  const int first = std::max(fromCol, 1);
  const int last = std::min(toCol, gLayout.ShownCells());
  if (first > last) return;
  std::memcpy(static_cast<void*>(&platform::VideoAsItStands().At(screenRow, first)), &row[static_cast<std::size_t>(first - 1)],
              static_cast<std::size_t>(last - first + 1) * sizeof(platform::Cell));
}

void CopyScrollBar() {
  auto& video = platform::VideoAsItStands();
  // The bar is drawn at every redraw of the window: its two cells are made once.
  static const platform::Cell thumbCell = platform::GlyphCell(kGlyphThumb, kAttrBar);
  static const platform::Cell trackCell = platform::GlyphCell(kGlyphTrack, kAttrBar);
  const int thumb = ScrollbarThumbRow(Shown().ViewTop);
  for (int k = 1; k <= gLayout.WindowRows(); ++k) {
    video.At(k + kFirstWindowRow - 1, gLayout.ScrollBarCol()) = k == thumb ? thumbCell : trackCell;

  }
}

// The redraw left for later: the rows in view and the scroll bar as they are when it is done.
void CopyWindow() {
  for (int r = kFirstWindowRow; r <= gLayout.LastWindowRow(); ++r) CopyWindowRow(r, 1, gLayout.ShownCells());
  CopyScrollBar();
}

}  // namespace

void PaintWindowRow(int screenRow, int fromCol, int toCol) {
  platform::Video();  // a redraw left for later goes first, so this row is not painted over
  CopyWindowRow(screenRow, fromCol, toCol);
}

void DrawScrollBar() {
  platform::Video().cursorVisible = false;
  CopyScrollBar();
}

void RepaintWindowAround(const ScreenArea& covered) {
  for (int row = kFirstWindowRow; row <= gLayout.LastWindowRow(); ++row) {
    if (row < covered.top || row > covered.bottom) {
      PaintWindowRow(row);
    } else {
      PaintWindowRow(row, 1, covered.left - 1);
      PaintWindowRow(row, covered.right + 1);
    }
  }
  DrawScrollBar();
}

// The rows are copied when video memory is next used (a frame shown, a box drawn, a cell
// read), not here: while a flood keeps the loop busy, frames are shown far less often than
// lines arrive. The cursor is hidden at once, as a redraw does.
void RedrawWindow(bool withMenuBar) {
  if (withMenuBar) DrawTitleBar();
  Window.WindowDirty = false;
  platform::VideoAsItStands().cursorVisible = false;
  platform::PaintBeforeUse(CopyWindow);
}

}  // namespace screen
