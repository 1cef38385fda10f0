// Arbitrary text through AppendLine's formatting decoding, with the switches that change it
// taken from the first input byte; then the window repaint. A formatting code never becomes a
// cell, one text gives at most the rows its longest form fills, and without colour decoding
// every cell is grey without looks;
// and a chat line's lead shown as coloured pieces gives the rows of the line written with their codes.
//   build-fuzz/append_line_fuzz -dict=fuzz/colour.dict build-fuzz/corpus/append_line fuzz/corpus/append_line
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quiet_platform.hpp"
#include "screen/formatting.hpp"
#include "screen/screen.hpp"

namespace {

// The longest text with an 11-character timestamp, in rows of 79 cells.
constexpr int kMostRowsOfOneText = static_cast<int>((screen::kLineChars + 11 + 78) / 79);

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
    for (const platform::Cell& cell : screen::Window.Scrollback(n)) {
      if (cell.ch != 0 && screen::IsFormattingCode(static_cast<char>(cell.ch))) __builtin_trap();
      if (!(switches & 1) && cell.ch != 0 && (cell.attr != screen::kAttrGrey || cell.looks != 0)) __builtin_trap();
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
