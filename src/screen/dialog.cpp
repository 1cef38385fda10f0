// The yes/no box: a framed question in the middle of the screen that waits for Y or N while
// the connection, an open transfer and the clock keep running around it.
#include <algorithm>
#include <cmath>

#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "screen/screen.hpp"

namespace screen {
namespace {

constexpr std::string_view kDefaultTitle = "Halvane";

constexpr int kBoxTopRow = 11;
constexpr int kBoxPromptRow = 12;
constexpr int kBoxButtonRow = 13;
constexpr int kBoxBottomRow = 14;
constexpr int kLastWindowRow = kFirstWindowRow + kWindowRows - 1;

constexpr uint8_t kAttrBox = 0x1F;  // bright white on blue

using namespace frame;

// The two buttons stand at fixed columns whatever the width of the box. Each shows its first
// two characters brighter than the rest, on red while waiting and on black once pressed.
struct Button {
  int col;
  std::string_view hot;
  std::string_view rest;
  char key;  // lower case
  int answer;
};
constexpr Button kButtons[] = {
    {34, " Y", "es ", 'y', 1},
    {41, " N", "o ", 'n', 0},
};
struct ButtonColours {
  uint8_t hot;
  uint8_t rest;
};
constexpr ButtonColours kWaitingButton = {0x4F, 0x47};
constexpr ButtonColours kPressedButton = {0x0F, 0x07};

void DrawButton(const Button& button, ButtonColours colours) {
  WriteText(kBoxButtonRow, button.col, button.hot, colours.hot);
  WriteText(kBoxButtonRow, button.col + static_cast<int>(button.hot.size()), button.rest, colours.rest);
}

void DrawBox(const std::string& prompt, const std::string& title, int col) {
  const std::size_t promptLength = prompt.size();
  // Callers keep the prompt at least three characters longer than the title; a shorter one
  // still draws, with no filler.
  const std::size_t filler = promptLength >= title.size() + 3 ? promptLength - title.size() - 3 : 0;
  const std::string blanks(promptLength + 2, ' ');

  platform::Video().cursorVisible = false;
  WriteText(kBoxTopRow, col,
            std::string{kTopLeft, kHorizontal, kTitleLeft, ' '} + title + ' ' + kTitleRight +
                std::string(filler, kHorizontal) + kTopRight,
            kAttrBox);
  WriteText(kBoxPromptRow, col, kVertical + blanks + kVertical, kAttrBox);
  WriteText(kBoxPromptRow, col + 2, prompt, kAttrBox);
  WriteText(kBoxButtonRow, col, kVertical + blanks + kVertical, kAttrBox);
  WriteText(kBoxBottomRow, col,
            kBottomLeft + std::string(promptLength + 2, kHorizontal) + kBottomRight, kAttrBox);
  for (const auto& button : kButtons) DrawButton(button, kWaitingButton);
}

// Repaints the message rows and the scroll bar, leaving the box's cells as they are.
void RepaintAroundBox(int boxCol, std::size_t promptLength) {
  const int boxLastCol = boxCol + static_cast<int>(promptLength) + 3;
  for (int row = kFirstWindowRow; row <= kLastWindowRow; ++row) {
    if (row < kBoxTopRow || row > kBoxBottomRow) {
      PaintWindowRow(row);
    } else {
      PaintWindowRow(row, 1, boxCol - 1);
      PaintWindowRow(row, boxLastCol + 1, kShownCells);
    }
  }
  DrawScrollBar();
}

char LowerCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int ConfirmBoxColumn(std::size_t promptLength) {
  // lrint rounds halves to the even neighbour (the default rounding mode).
  return static_cast<int>(std::lrint(38.0 - static_cast<double>(promptLength) / 2.0));
}

int Confirm(const std::string& prompt, std::string title) {
  if (title.empty()) title = kDefaultTitle;
  const int boxCol = ConfirmBoxColumn(prompt.size());
  DrawBox(prompt, title, boxCol);

  for (;;) {
    const std::string key = platform::Current().ReadKey();
    if (!key.empty()) {
      const char pressed = key.size() == 1 ? LowerCase(key[0]) : '\0';
      const auto button = std::find_if(std::begin(kButtons), std::end(kButtons),
                                        [pressed](const Button& b) { return b.key == pressed; });
      if (button != std::end(kButtons)) {
        DrawButton(*button, kPressedButton);
        return button->answer;
      }
      Beep();
    }
    irc::PumpReceive(false);
    if (Window.WindowDirty) {
      Window.WindowDirty = false;
      RepaintAroundBox(boxCol, prompt.size());
    }
    if (dcc::DccOffer.Handle != net::kNoConnection) dcc::DccStep();
    DrawStatusLineOnNewSecond();
    platform::Current().Idle();
  }
}

}  // namespace screen
