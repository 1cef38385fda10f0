// Title bar, status row (row 2), status line (row 24).
#include <cstdio>

#include "screen/screen.hpp"

namespace screen {

BarsState Bars;

std::string ClockText() {
  const auto now = platform::Current().Now();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  return text;
}

std::string DateText() {
  const auto now = platform::Current().Now();
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month, now.day, now.year);
  return text;
}

void WriteText(int row, int col, std::string_view text, uint8_t attr) {
  auto& video = platform::Video();
  for (char c : text) {
    if (col > platform::kScreenCols) break;
    video.At(row, col++) = {static_cast<uint8_t>(c), attr};
  }
}

// Placeholders until the bars land.
void DrawTitleBar() { RefreshStatus(); }
void RefreshStatus() {}
void DrawStatusLine() {}

}  // namespace screen
