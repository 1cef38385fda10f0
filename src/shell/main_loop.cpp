// The main loop with its key table, the line input of the set-up questions, and the input
// line on row 25.
#include <algorithm>

#include "irc/irc.hpp"
#include "platform/ascii.hpp"
#include "platform/background.hpp"
#include "platform/key_decoder.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/input_line.hpp"
#include "shell/shell.hpp"

namespace shell {

std::string InputLine;

namespace {

using platform::Key;
namespace keys = platform::keys;

constexpr int kKeyStepsPerPass = 2;
constexpr int kInputRow = 25;
constexpr std::size_t kInputShownChars = 79;  // column 80 of row 25 is never written
constexpr int kPageRows = 10;

// The codes that Alt+C and Alt+B put into the line.
constexpr char kColourCode = 3;
constexpr char kBoldCode = 2;

using KeyBinding = platform::KeyBinding<void (*)()>;

// ---- Actions shared by the key tables ----

void Nothing() {}

// No key moves the cursor within the line: typing and Backspace work at its end.
std::size_t EndCursor() { return InputLine.size(); }

void AddToInputLine(char c) {
  std::size_t cursor = EndCursor();
  if (!edit::Insert(InputLine, cursor, c, kInputLineMax)) screen::Beep();
}

void RemoveLastCharacter() {
  std::size_t cursor = EndCursor();
  if (!edit::EraseBefore(InputLine, cursor)) screen::Beep();
}

// Escape on a line already empty cancels a reconnect that waits.
void EmptyInputLine() {
  if (InputLine.empty() && irc::ReconnectWaiting()) irc::CancelReconnect();
  std::size_t cursor = EndCursor();
  edit::Clear(InputLine, cursor);
}
void AddColourCode() { AddToInputLine(kColourCode); }
void AddBoldCode() { AddToInputLine(kBoldCode); }

void SubmitInputLine() {
  // SubmitInput gets its own copy: what it runs may edit the InputLine.
  const std::string line = InputLine;
  irc::SubmitInput(line);
  InputLine.clear();
}

void OpenFileMenu() {
  settings::ShowFileMenu();
  screen::RedrawWindow(true);
}
void OpenOptionsMenu() {
  settings::ShowOptionsMenu();
  screen::RedrawWindow(true);
}
void OpenDccMenu() {
  settings::ShowDccMenu();
  screen::RedrawWindow(true);
}

// Moves the view by `rows` (negative: towards older rows), held between the oldest and the
// newest view; beeps when the view is already at the end it moves to.
void ScrollView(int rows) {
  auto& window = screen::Window;
  const bool atEnd = rows < 0 ? window.ViewTop <= screen::kOldestViewTop : window.ViewTop >= screen::kNewestViewTop;
  if (atEnd) screen::Beep();
  const int moved = std::clamp(window.ViewTop + rows, screen::kOldestViewTop, screen::kNewestViewTop);
  if (moved != window.ViewTop) {
    window.ViewTop = moved;
    screen::RedrawWindow(false);
  }
}
void PageUp() { ScrollView(-kPageRows); }
void PageDown() { ScrollView(kPageRows); }

constexpr KeyBinding kMainLoopKeys[] = {
    {keys::kTab, Nothing},
    {keys::kCtrlJ, Nothing},
    {keys::kBackspace, RemoveLastCharacter},
    {keys::kEnter, SubmitInputLine},
    {keys::kEscape, EmptyInputLine},
    {keys::Alt('C'), AddColourCode},
    {keys::Alt('B'), AddBoldCode},
    {keys::Alt('F'), OpenFileMenu},
    {keys::Alt('O'), OpenOptionsMenu},
    {keys::Alt('D'), OpenDccMenu},
    {keys::kPageDown, PageDown},
    {keys::kPageUp, PageUp},
};

// Enter is not in this table: ReadLine handles it, since it ends the input.
constexpr KeyBinding kReadLineKeys[] = {
    {keys::kTab, Nothing},
    {keys::kCtrlJ, Nothing},
    {keys::kBackspace, RemoveLastCharacter},
    {keys::kEscape, EmptyInputLine},
};

// Runs the key's binding; an unbound one-byte key is typed into the line, an unbound
// extended key beeps.
template <std::size_t N>
void HandleKey(const KeyBinding (&table)[N], Key key) {
  if (const KeyBinding* binding = platform::FindBinding(table, key)) {
    binding->action();
  } else if (key.IsExtended()) {
    screen::Beep();
  } else {
    AddToInputLine(key.AsChar());
  }
}

void MainLoopKeyStep() {
  const Key key = Key::Of(platform::Current().ReadKey());
  if (!key.None()) HandleKey(kMainLoopKeys, key);
  screen::RefreshStatus();
  if (!key.None()) DrawInputLine();
}

}  // namespace

void MainLoopPass() {
  auto& background = platform::Background();
  for (int step = 0; step < kKeyStepsPerPass; ++step) MainLoopKeyStep();
  if (background.StepTransfer() && screen::Window.WindowDirty) screen::RedrawWindow(false);
  background.PumpServer(true);
  irc::CheckServerClosed();
  platform::RunDueTimers(platform::LoopKind::Main);
  platform::IdleStep(platform::LoopKind::Main);
}

void MainLoop() {
  for (;;) MainLoopPass();
}

// Runs no background work and no timer: the set-up questions come before the settings and
// the driver are up.
std::string ReadLine() {
  InputLine.clear();
  for (;;) {
    const Key key = Key::Of(platform::Current().ReadKey());
    if (key == keys::kEnter) {
      if (!InputLine.empty()) {
        std::string result = InputLine;
        InputLine.clear();
        DrawInputLine();
        return result;
      }
      screen::Beep();
    } else if (!key.None()) {
      HandleKey(kReadLineKeys, key);
    }
    screen::RefreshStatus();
    if (!key.None()) DrawInputLine();
    platform::Current().Idle();
  }
}

void DrawInputLine() {
  auto& video = platform::Video();
  video.cursorVisible = false;
  const edit::ShownPart part = edit::Shown(InputLine, EndCursor(), kInputShownChars);
  screen::WriteText(kInputRow, 1, platform::PaddedTo(InputLine.substr(part.from), kInputShownChars),
                    screen::kAttrGrey);
  video.cursorRow = kInputRow;
  video.cursorCol = part.cursorCell;
  video.cursorVisible = true;
}

}  // namespace shell
