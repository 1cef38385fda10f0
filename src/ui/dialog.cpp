// The yes/no box: a framed question in the middle of the screen that waits for Y or N while
// the connection, an open transfer and the clock keep running around it.
#include <cmath>

#include "platform/background.hpp"
#include "platform/key_decoder.hpp"
#include "screen/screen.hpp"

namespace screen {
namespace {

constexpr std::string_view kDefaultTitle = "Halvane";

constexpr int kBoxTopRow = 11;
constexpr int kBoxPromptRow = 12;
constexpr int kBoxButtonRow = 13;
constexpr int kBoxBottomRow = 14;

constexpr uint8_t kAttrBox = 0x1F;  // bright white on blue

using namespace frame;

// The two buttons stand at fixed columns whatever the width of the box. Each shows its first
// two characters brighter than the rest, on red while waiting and on black once pressed.
struct Button {
  int col;
  std::string_view hot;
  std::string_view rest;
  int answer;
};
constexpr Button kYes = {34, " Y", "es ", 1};
constexpr Button kNo = {41, " N", "o ", 0};
constexpr Button kButtons[] = {kYes, kNo};

// Each button is pressed by its letter in either case.
using platform::Key;
constexpr platform::KeyBinding<const Button*> kAnswerKeys[] = {
    {Key::Byte('y'), &kYes},
    {Key::Byte('Y'), &kYes},
    {Key::Byte('n'), &kNo},
    {Key::Byte('N'), &kNo},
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

}  // namespace

void RepaintWindowAround(const ScreenArea& covered) {
  const int lastWindowRow = kFirstWindowRow + kWindowRows - 1;
  for (int row = kFirstWindowRow; row <= lastWindowRow; ++row) {
    if (row < covered.top || row > covered.bottom) {
      PaintWindowRow(row);
    } else {
      PaintWindowRow(row, 1, covered.left - 1);
      PaintWindowRow(row, covered.right + 1, kShownCells);
    }
  }
  DrawScrollBar();
}

int ConfirmBoxColumn(std::size_t promptLength) {
  // lrint rounds halves to the even neighbour (the default rounding mode).
  return static_cast<int>(std::lrint(38.0 - static_cast<double>(promptLength) / 2.0));
}

int Confirm(const std::string& prompt, std::string title) {
  if (title.empty()) title = kDefaultTitle;
  const int boxCol = ConfirmBoxColumn(prompt.size());
  const ScreenArea box = {kBoxTopRow, kBoxBottomRow, boxCol, boxCol + static_cast<int>(prompt.size()) + 3};
  DrawBox(prompt, title, boxCol);

  auto& background = platform::Background();
  for (;;) {
    const Key key = Key::Of(platform::Current().ReadKey());
    if (!key.None()) {
      if (const auto* binding = platform::FindBinding(kAnswerKeys, key)) {
        DrawButton(*binding->action, kPressedButton);
        return binding->action->answer;
      }
      if (!key.IsPaste()) Beep();  // a paste is no key pressed
    }
    background.PumpServer(false);
    if (Window.WindowDirty) {
      Window.WindowDirty = false;
      RepaintWindowAround(box);
    }
    background.StepTransfer();
    DrawStatusLineOnNewSecond();
    platform::RunDueTimers(platform::LoopKind::Dialog);
    platform::IdleStep(platform::LoopKind::Dialog);
  }
}

}  // namespace screen
