// The main loop with its key table, the line input of the setup wizard, the input line on
// row 25, and the one step of background work that the server dialogs run.
#include <algorithm>

#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace shell {

std::string InputLine;

namespace {

constexpr int kKeyStepsPerPass = 2;
constexpr int kInputRow = 25;
constexpr std::size_t kInputShownChars = 79;  // column 80 of row 25 is never written
constexpr int kPageRows = 10;
constexpr int kOldestViewTop = 1;

// Scan codes of the extended keys the loops bind.
constexpr uint8_t kScanAltC = 46;
constexpr uint8_t kScanAltB = 48;
constexpr uint8_t kScanAltF = 33;
constexpr uint8_t kScanAltO = 24;
constexpr uint8_t kScanAltD = 32;
constexpr uint8_t kScanPageUp = 73;
constexpr uint8_t kScanPageDown = 81;

constexpr char kTab = 9;
constexpr char kCtrlEnter = 10;
constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr char kEscape = 27;
constexpr char kColourCode = 3;
constexpr char kBoldCode = 2;

// A key as read: one byte, or (extended) the byte 0 followed by a scan code.
struct Key {
  bool extended;
  uint8_t code;
  bool operator==(const Key&) const = default;
};

Key Decode(const std::string& read) {
  if (read.size() >= 2 && read[0] == '\0') return {true, static_cast<uint8_t>(read[1])};
  return {false, static_cast<uint8_t>(read[0])};
}

struct KeyBinding {
  Key key;
  void (*action)();
};

// ---- Actions shared by the key tables ----

void Nothing() {}

void AddToInputLine(char c) {
  if (InputLine.size() < kInputLineMax) {
    InputLine.push_back(c);
  } else {
    screen::Beep();
  }
}

void RemoveLastCharacter() {
  if (InputLine.empty()) {
    screen::Beep();
  } else {
    InputLine.pop_back();
  }
}

void EmptyInputLine() { InputLine.clear(); }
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
  const bool atEnd = rows < 0 ? window.ViewTop <= kOldestViewTop : window.ViewTop >= screen::kNewestViewTop;
  if (atEnd) screen::Beep();
  const int moved = std::clamp(window.ViewTop + rows, kOldestViewTop, screen::kNewestViewTop);
  if (moved != window.ViewTop) {
    window.ViewTop = moved;
    screen::RedrawWindow(false);
  }
}
void PageUp() { ScrollView(-kPageRows); }
void PageDown() { ScrollView(kPageRows); }

constexpr KeyBinding kMainLoopKeys[] = {
    {{false, kTab}, Nothing},
    {{false, kCtrlEnter}, Nothing},
    {{false, kBackspace}, RemoveLastCharacter},
    {{false, kEnter}, SubmitInputLine},
    {{false, kEscape}, EmptyInputLine},
    {{true, kScanAltC}, AddColourCode},
    {{true, kScanAltB}, AddBoldCode},
    {{true, kScanAltF}, OpenFileMenu},
    {{true, kScanAltO}, OpenOptionsMenu},
    {{true, kScanAltD}, OpenDccMenu},
    {{true, kScanPageDown}, PageDown},
    {{true, kScanPageUp}, PageUp},
};

// Enter is not in this table: ReadLine handles it, since it ends the input.
constexpr KeyBinding kReadLineKeys[] = {
    {{false, kTab}, Nothing},
    {{false, kCtrlEnter}, Nothing},
    {{false, kBackspace}, RemoveLastCharacter},
    {{false, kEscape}, EmptyInputLine},
};

// Runs the key's binding; an unbound one-byte key is typed into the line, an unbound
// extended key beeps.
template <std::size_t N>
void HandleKey(const KeyBinding (&table)[N], const std::string& read) {
  const Key key = Decode(read);
  for (const auto& binding : table) {
    if (binding.key == key) {
      binding.action();
      return;
    }
  }
  if (key.extended) {
    screen::Beep();
  } else {
    AddToInputLine(static_cast<char>(key.code));
  }
}

void MainLoopKeyStep() {
  const std::string key = platform::Current().ReadKey();
  if (!key.empty()) HandleKey(kMainLoopKeys, key);
  screen::RefreshStatus();
  if (!key.empty()) DrawInputLine();
}

bool TransferOpen() { return dcc::DccOffer.Handle != net::kNoConnection; }

}  // namespace

void MainLoopPass() {
  for (int step = 0; step < kKeyStepsPerPass; ++step) MainLoopKeyStep();
  if (TransferOpen()) {
    dcc::DccStep();
    if (screen::Window.WindowDirty) screen::RedrawWindow(false);
  }
  irc::PumpReceive(true);
  irc::CheckServerClosed();
  platform::Current().Idle();
}

void MainLoop() {
  for (;;) MainLoopPass();
}

std::string ReadLine() {
  InputLine.clear();
  for (;;) {
    const std::string key = platform::Current().ReadKey();
    if (key == std::string(1, kEnter)) {
      if (!InputLine.empty()) {
        std::string result = InputLine;
        InputLine.clear();
        DrawInputLine();
        return result;
      }
      screen::Beep();
    } else if (!key.empty()) {
      HandleKey(kReadLineKeys, key);
    }
    screen::RefreshStatus();
    if (!key.empty()) DrawInputLine();
    platform::Current().Idle();
  }
}

void DrawInputLine() {
  auto& video = platform::Video();
  video.cursorVisible = false;
  const std::size_t shownFrom = InputLine.size() > kInputShownChars ? InputLine.size() - kInputShownChars : 0;
  std::string shown = InputLine.substr(shownFrom);
  shown.resize(kInputShownChars, ' ');
  screen::WriteText(kInputRow, 1, shown, screen::kAttrGrey);
  video.cursorRow = kInputRow;
  video.cursorCol = static_cast<int>(std::min(InputLine.size() + 1, kInputShownChars + 1));
  video.cursorVisible = true;
}

void BackgroundPump() {
  // Rows 5 to 19 belong to the dialog; only the rows above and below it are repainted.
  constexpr int kRepaintedRows[] = {3, 4, 20, 21, 22, 23};
  if (TransferOpen()) dcc::DccStep();
  irc::PumpReceive(false);
  if (screen::Window.WindowDirty) {
    screen::Window.WindowDirty = false;
    for (int row : kRepaintedRows) screen::PaintWindowRow(row);
  }
}

}  // namespace shell
