// The yes/no box: a framed question in the middle of the screen that waits for Y or N while
// the connection, an open transfer and the clock keep running around it.
#include <cmath>

#include "platform/key_decoder.hpp"
#include "screen/loop.hpp"
#include "screen/screen.hpp"
#include "ui/ui.hpp"

namespace ui {
namespace {

using screen::Beep;
using screen::WriteText;

constexpr std::string_view kDefaultTitle = "Halvane";

constexpr int kBoxTopRow = 11;
constexpr int kBoxPromptRow = 12;
constexpr int kBoxButtonRow = 13;
constexpr int kBoxBottomRow = 14;

constexpr uint8_t kAttrBox = 0x1F;  // bright white on blue

using namespace screen::frame;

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

// The box keeps its 80x25 place moved towards the middle of a larger frame.
int Row(int row80x25) { return row80x25 + screen::Layout().BoxRowShift(); }
int Col(int col80x25) { return col80x25 + screen::Layout().BoxColShift(); }

void DrawButton(const Button& button, ButtonColours colours) {
  WriteText(Row(kBoxButtonRow), Col(button.col), button.hot, colours.hot);
  WriteText(Row(kBoxButtonRow), Col(button.col) + static_cast<int>(button.hot.size()), button.rest, colours.rest);
}

void DrawBox(const std::string& prompt, const std::string& title, int col80x25) {
  const int col = Col(col80x25);
  const std::size_t promptLength = prompt.size();
  // Callers keep the prompt at least three characters longer than the title; a shorter one
  // still draws, with no filler.
  const std::size_t filler = promptLength >= title.size() + 3 ? promptLength - title.size() - 3 : 0;
  const std::string blanks(promptLength + 2, ' ');

  platform::Video().cursorVisible = false;
  WriteText(Row(kBoxTopRow), col,
            std::string{kTopLeft, kHorizontal, kTitleLeft, ' '} + title + ' ' + kTitleRight +
                std::string(filler, kHorizontal) + kTopRight,
            kAttrBox);
  WriteText(Row(kBoxPromptRow), col, kVertical + blanks + kVertical, kAttrBox);
  WriteText(Row(kBoxPromptRow), col + 2, prompt, kAttrBox);
  WriteText(Row(kBoxButtonRow), col, kVertical + blanks + kVertical, kAttrBox);
  WriteText(Row(kBoxBottomRow), col,
            kBottomLeft + std::string(promptLength + 2, kHorizontal) + kBottomRight, kAttrBox);
  for (const auto& button : kButtons) DrawButton(button, kWaitingButton);
}

// The box waits for its letter while the server's lines, an open transfer, the clock and the
// timers that may run under a dialog go on around it.
class ConfirmMode final : public screen::Mode {
 public:
  ConfirmMode(std::string prompt, std::string title) : prompt_(std::move(prompt)), title_(std::move(title)) {}

  std::span<const screen::Step> Steps() const override {
    using screen::Step;
    static constexpr Step kSteps[] = {Step::Keys, Step::Server, Step::Transfer, Step::StatusOnNewSecond,
                                      Step::Timers};
    return kSteps;
  }
  std::optional<platform::LoopKind> TimerKind() const override { return platform::LoopKind::Dialog; }
  void TakeKey(const std::string& read) override {
    const Key key = Key::Of(read);
    if (key.None()) return;
    if (const auto* binding = platform::FindBinding(kAnswerKeys, key)) {
      DrawButton(*binding->action, kPressedButton);
      answer_ = binding->action->answer;
      Close();
      return;
    }
    if (!key.IsPaste()) Beep();  // a paste is no key pressed
  }
  void RepaintWindow() override {
    screen::Window.WindowDirty = false;
    screen::RepaintWindowAround(Covered());
  }
  void DrawWhole() override { Draw(); }
  void Draw() { DrawBox(prompt_, title_, ConfirmBoxColumn(prompt_.size())); }
  int Answer() const { return answer_; }

 private:
  screen::ScreenArea Covered() const {
    const int boxCol = Col(ConfirmBoxColumn(prompt_.size()));
    return {Row(kBoxTopRow), Row(kBoxBottomRow), boxCol, boxCol + static_cast<int>(prompt_.size()) + 3};
  }

  std::string prompt_;
  std::string title_;
  int answer_ = 0;
};

}  // namespace

int ConfirmBoxColumn(std::size_t promptLength) {
  // lrint rounds halves to the even neighbour (the default rounding mode).
  return static_cast<int>(std::lrint(38.0 - static_cast<double>(promptLength) / 2.0));
}

int Confirm(const std::string& prompt, std::string title) {
  if (title.empty()) title = kDefaultTitle;
  ConfirmMode mode(prompt, title);
  mode.Draw();
  screen::Run(mode);
  return mode.Answer();
}

}  // namespace ui
