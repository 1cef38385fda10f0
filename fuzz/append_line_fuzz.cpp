// Arbitrary text through AppendLine's colour and bold decoding, with the switches that change
// it taken from the first input byte; then the window repaint. A code byte never becomes a
// cell, one text gives at most the rows its longest form fills, and without colour decoding every cell is grey.
//   build-fuzz/append_line_fuzz -dict=fuzz/colour.dict build-fuzz/corpus/append_line fuzz/corpus/append_line
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

// The longest text with an 11-character timestamp, in rows of 79 cells.
constexpr int kMostRowsOfOneText = static_cast<int>((screen::kLineChars + 11 + 78) / 79);

class QuietPlatform : public platform::Platform {
 public:
  std::string ReadKey() override { return {}; }
  platform::ClockReading Now() override { return {23, 59, 58, 12, 31, 2026}; }
  void Bell() override {}
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    out = in;
  }
  void Idle() override {}
  void PresentNow() override {}
  [[noreturn]] void EndProgram(int) override { __builtin_trap(); }
};

// Rows pushed since `before`: the ring's newest slot moves one per row.
int RowsPushed(int before) {
  return (screen::Window.newestSlot - before + screen::kScrollbackRows) % screen::kScrollbackRows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static QuietPlatform machine;
  platform::Install(machine);
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  settings::Config.Options[settings::kDecodeColours] = switches & 1;
  settings::Config.Options[settings::kTimestamps] = (switches >> 1) & 1;
  settings::Config.Options[settings::kBeeps] = (switches >> 2) & 1;
  settings::Config.Options[settings::kLogToFile] = 0;
  screen::Window.ViewTop = (switches & 0x08) ? 1 + (switches >> 4) : screen::kNewestViewTop;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // Every row is cleared first, so that a cell seen afterwards was written by this text.
  for (int n = 1; n <= screen::kScrollbackRows; ++n) screen::Window.Scrollback(n) = screen::Row{};
  const int before = screen::Window.newestSlot;
  screen::AppendLine(text);
  const int rows = RowsPushed(before);
  if (rows > kMostRowsOfOneText) __builtin_trap();
  for (int n = screen::kScrollbackRows - rows + 1; n <= screen::kScrollbackRows; ++n) {
    for (const platform::Cell& cell : screen::Window.Scrollback(n)) {
      if (cell.ch == '\x02' || cell.ch == '\x03') __builtin_trap();
      if (!(switches & 1) && cell.ch != 0 && cell.attr != screen::kAttrGrey) __builtin_trap();
    }
  }
  screen::RedrawWindow(true);
  return 0;
}
