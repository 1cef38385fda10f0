// Arbitrary text through AppendLine's formatting and width decoding, with the switches that
// change it taken from the first input byte; then the window repaint. A formatting code never
// becomes a cell, one text gives at most the rows its longest form fills, without colour
// decoding every cell is grey without looks, a wide character's two cells stand together in
// one row, and every cell's text is at most 32 bytes of UTF-8 that no terminal acts on;
// and a chat line's lead shown as coloured pieces gives the rows of the line written with their codes.
//   build-fuzz/append_line_fuzz -dict=fuzz/colour.dict build-fuzz/corpus/append_line fuzz/corpus/append_line
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cell_text.hpp"
#include "quiet_platform.hpp"
#include "screen/formatting.hpp"
#include "screen/screen.hpp"

namespace {

// The longest text with an 11-character timestamp, in rows of 79 cells: two cells a
// character, and a blank a row where a wide character does not fit in its last cell.
constexpr int kMostRowsOfOneText = static_cast<int>((2 * screen::kLineChars + screen::kLineChars / 39 + 1 + 11 + 78) / 79);

// Rows pushed since `before`: the ring's newest slot moves one per row.
std::vector<platform::Cell> CopyOfRow(std::span<const platform::Cell> row) { return {row.begin(), row.end()}; }

int RowsPushed(int before) {
  return (static_cast<int>(screen::Window.rows.RowsPushed()) - before + screen::kScrollbackRows) % screen::kScrollbackRows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static fuzz::QuietPlatform machine;
  support::StartFresh(machine);
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  screen::Options.decodeColours = (switches & 1) != 0;
  screen::Options.timestamps = ((switches >> 1) & 1) != 0;
  screen::Options.beeps = ((switches >> 2) & 1) != 0;
  screen::Options.logToFile = false;
  screen::Window.ViewTop = (switches & 0x08) ? 1 + (switches >> 4) : screen::kNewestViewTop;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // Every row is cleared first, so that a cell seen afterwards was written by this text.
  screen::Window.rows.Clear();
  const int before = static_cast<int>(screen::Window.rows.RowsPushed());
  screen::AppendLine(text);
  const int rows = RowsPushed(before);
  if (rows > kMostRowsOfOneText) __builtin_trap();
  for (int n = screen::kScrollbackRows - rows + 1; n <= screen::kScrollbackRows; ++n) {
    const auto row = screen::Window.Scrollback(n);
    for (std::size_t k = 0; k < row.size(); ++k) {
      const platform::Cell& cell = row[k];
      if (cell.ch != 0 && screen::IsFormattingCode(static_cast<char>(cell.ch))) __builtin_trap();
      if (!(switches & 1) && cell.ch != 0 && (cell.attr != screen::kAttrGrey || cell.looks != 0)) __builtin_trap();
      using platform::cellflag::kContinuation;
      using platform::cellflag::kWide;
      const bool wide = (cell.flags & kWide) != 0;
      if (wide && (k + 1 >= screen::kShownCells || (row[k + 1].flags & kContinuation) == 0)) __builtin_trap();
      // A continuation follows its wide character, or is the blank a wide one left in cell 79.
      const bool leftBlank = k == screen::kShownCells - 1 && cell.ch == 0;
      if ((cell.flags & kContinuation) != 0 && !leftBlank && (k == 0 || (row[k - 1].flags & kWide) == 0)) __builtin_trap();
      const std::string text = platform::CellText(cell);
      if (text.size() > platform::kCellTextMax) __builtin_trap();
      for (char c : text) {
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) __builtin_trap();
      }
      if (text.find("\xc2\x9b") != std::string::npos || text.find("\xe2\x80\xae") != std::string::npos) __builtin_trap();
    }
  }
  screen::RedrawWindow(true);

  // The same text as a chat line's lead and text: the first two blank-separated words as the
  // channel and the sender, the rest as the text. Shown as coloured pieces, it must give the
  // rows that the line written with the pieces' codes gives.
  const std::size_t firstBlank = std::min(text.find(' '), text.size());
  const std::size_t secondBlank = std::min(text.find(' ', std::min(firstBlank + 1, text.size())), text.size());
  const std::string channel = text.substr(0, firstBlank);
  const std::string sender = text.substr(std::min(firstBlank + 1, text.size()), secondBlank - std::min(firstBlank + 1, text.size()));
  const std::string rest = text.substr(std::min(secondBlank + 1, text.size()));
  const int colour = static_cast<int>(switches >> 4) - 1;
  const screen::ColouredPiece lead[] = {{"<", 0}, {channel, 4}, {":", colour}, {sender, 11}, {">", 0}, {" ", screen::kNoColour}};
  std::string written;
  for (const screen::ColouredPiece& piece : lead) written += screen::Coloured(piece.colour, piece.text);
  written += rest;
  const int beforeWritten = static_cast<int>(screen::Window.rows.RowsPushed());
  screen::AppendLine(written);
  const int writtenRows = RowsPushed(beforeWritten);
  std::vector<std::vector<platform::Cell>> want;
  for (int n = screen::kScrollbackRows - writtenRows + 1; n <= screen::kScrollbackRows; ++n) want.push_back(CopyOfRow(screen::Window.Scrollback(n)));
  const int beforePieces = static_cast<int>(screen::Window.rows.RowsPushed());
  screen::AppendLine(lead, rest);
  if (RowsPushed(beforePieces) != writtenRows) __builtin_trap();
  for (int k = 0; k < writtenRows; ++k) {
    if (!(CopyOfRow(screen::Window.Scrollback(screen::kScrollbackRows - writtenRows + 1 + k)) == want[static_cast<std::size_t>(k)])) __builtin_trap();
  }
  return 0;
}
