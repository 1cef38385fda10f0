// The main screen with its key table, the line input of the set-up questions, and the input
// line on the frame's last row: the two modes of the loop that the shell owns.
#include <algorithm>

#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/windows.hpp"
#include "platform/ascii.hpp"
#include "platform/background.hpp"
#include "platform/cp437.hpp"
#include "platform/key_decoder.hpp"
#include "platform/platform.hpp"
#include "screen/loop.hpp"
#include "screen/screen.hpp"
#include "shell/completion.hpp"
#include "shell/history.hpp"
#include "shell/input_line.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace shell {

std::string InputLine;

namespace {

using platform::Key;
namespace keys = platform::keys;

constexpr int kKeyStepsPerPass = 2;
constexpr int kPageRows = 10;

constexpr std::size_t kPasteLinesMax = 1000;
constexpr const char* kPasteTitle = "Paste";

// The formatting codes that keys put into the line: colour and bold (Alt+C and Alt+B, or
// Ctrl+C and Ctrl+B), reset (Ctrl+O), underline (Ctrl+_) and reverse (Ctrl+V).
constexpr char kColourCode = 3;
constexpr char kBoldCode = 2;
constexpr char kResetCode = 0x0F;
constexpr char kUnderlineCode = 0x1F;
constexpr char kReverseCode = 0x16;

using KeyBinding = platform::KeyBinding<void (*)()>;

// The cursor in InputLine (a byte offset between characters), and the first character that
// the input line showed last time, from which the row scrolls only as far as the cursor needs.
std::size_t InputCursor = 0;
std::size_t InputFirstShown = 0;
InputHistory History;
TabCompletion Completion;
// The text that Ctrl+U, Ctrl+K or Ctrl+W cut last, which Ctrl+Y puts back.
std::string LastCut;
// The line as the loop last left it: a line set from outside (Manual connect fills it) puts
// the cursor at its end.
std::string LineAsLeft;
// A line entered or a menu's choice has asked for the end of the program: the main screen
// closes, and the loop leaves through the shutdown.
bool QuitAsked = false;

void FollowOutsideChange() {
  if (InputLine == LineAsLeft) return;
  InputCursor = InputLine.size();
  LineAsLeft = InputLine;
}

// ---- Actions shared by the key tables ----

void Nothing() {}

void BeepUnless(bool done) {
  if (!done) screen::Beep();
}

void AddToInputLine(std::string_view character) {
  BeepUnless(edit::Insert(InputLine, InputCursor, character, kInputLineMax));
}
void AddToInputLine(char c) { AddToInputLine(std::string_view(&c, 1)); }

void RemoveCharacterBefore() { BeepUnless(edit::EraseBefore(InputLine, InputCursor)); }
void RemoveCharacterAt() { BeepUnless(edit::EraseAt(InputLine, InputCursor)); }
void CursorLeft() { BeepUnless(edit::MoveLeft(InputLine, InputCursor)); }
void CursorRight() { BeepUnless(edit::MoveRight(InputLine, InputCursor)); }
void CursorHome() { InputCursor = 0; }
void CursorEnd() { InputCursor = InputLine.size(); }
void CursorWordLeft() { edit::MoveWordLeft(InputLine, InputCursor); }
void CursorWordRight() { edit::MoveWordRight(InputLine, InputCursor); }

// Escape on a line already empty cancels a reconnect that waits.
void EmptyInputLine() {
  if (InputLine.empty() && irc::ReconnectWaiting()) irc::CancelReconnect();
  edit::Clear(InputLine, InputCursor);
  History.StopWalking();
}
void AddColourCode() { AddToInputLine(kColourCode); }
void AddBoldCode() { AddToInputLine(kBoldCode); }
void AddResetCode() { AddToInputLine(kResetCode); }
void AddUnderlineCode() { AddToInputLine(kUnderlineCode); }
void AddReverseCode() { AddToInputLine(kReverseCode); }

// A cut of nothing beeps and keeps the text cut before.
void KeepCut(std::string cut) {
  if (cut.empty()) {
    screen::Beep();
    return;
  }
  LastCut = std::move(cut);
}
void CutToStart() { KeepCut(edit::CutToStart(InputLine, InputCursor)); }
void CutToEnd() { KeepCut(edit::CutToEnd(InputLine, InputCursor)); }
void CutWordBefore() { KeepCut(edit::CutWordBefore(InputLine, InputCursor)); }
// Puts back what fits of the last cut; beeps when nothing was cut or not all of it fitted.
void PutBackCut() {
  BeepUnless(!LastCut.empty() && edit::InsertText(InputLine, InputCursor, LastCut, kInputLineMax));
}

// Draws the whole screen again, on the terminal too: after another program has written over
// it, what the terminal shows is not what the client last drew.
void RedrawScreen() {
  screen::RedrawWindow(true);
  platform::Current().RedrawTerminal();
}

void RecallOlder() {
  BeepUnless(History.Older(InputLine));
  InputCursor = InputLine.size();
}
void RecallNewer() {
  BeepUnless(History.Newer(InputLine));
  InputCursor = InputLine.size();
}

std::vector<std::string> CandidatesFor(WordKind kind, std::string_view word) {
  switch (kind) {
    case WordKind::Command:
      return irc::CommandCandidates(word);
    case WordKind::Channel:
      return irc::ChannelCandidates(word);
    case WordKind::Nickname:
      break;
  }
  return irc::NicknameCandidates(word);
}
void Complete(int direction) {
  BeepUnless(Completion.Step(InputLine, InputCursor, direction, kInputLineMax, irc::IsChannelPrefix,
                             CandidatesFor));
}
void CompleteForward() { Complete(+1); }
void CompleteBackward() { Complete(-1); }

// A paste into a line of one answer (the set-up questions): its first line.
void TypeFirstLine(std::string_view text) {
  BeepUnless(edit::InsertText(InputLine, InputCursor, platform::FirstPastedLine(text), kInputLineMax));
}

void TakeRequest(irc::InputRequest request) {
  if (request == irc::InputRequest::Quit) QuitAsked = true;
}

void SubmitInputLine() {
  // SubmitInput gets its own copy: what it runs may edit the InputLine.
  const std::string line = InputLine;
  History.Add(line);
  edit::Clear(InputLine, InputCursor);
  TakeRequest(irc::SubmitInput(line));
}

// A paste of one line goes in at the cursor; one of several lines is sent line by line once
// the user says so, each as if typed and entered. The input line stays as it was.
void TakePaste(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty()) return;
  if (lines.size() == 1) {
    BeepUnless(edit::InsertText(InputLine, InputCursor, lines.front(), kInputLineMax));
    return;
  }
  // Past the most that is sent, the box says which lines go.
  const std::size_t pasted = lines.size();
  if (pasted > kPasteLinesMax) lines.resize(kPasteLinesMax);
  const bool commands = std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return line.front() == '/'; });
  const std::string count = pasted > kPasteLinesMax
                                ? "the first " + std::to_string(kPasteLinesMax) + " of " + std::to_string(pasted)
                                : std::to_string(pasted);
  const std::string prompt = "Send " + count + " pasted lines?" + (commands ? " (commands included)" : "");
  const bool send = ui::Confirm(prompt, kPasteTitle) == 1;
  screen::RedrawWindow(true);
  if (!send) return;
  bool cut = false;
  for (std::string_view line : lines) {
    std::string typed;
    std::size_t cursor = 0;
    cut = !edit::InsertText(typed, cursor, line, kInputLineMax) || cut;
    TakeRequest(irc::SubmitInput(typed));
    if (QuitAsked) return;  // the lines after a /QUIT are not sent
  }
  if (cut) screen::Beep();
}

void OpenFileMenu() {
  switch (ui::ShowFileMenu()) {
    case ui::MenuRequest::None:
      break;
    case ui::MenuRequest::TypeServerCommand:
      InputLine = "/SERVER ";
      break;
    case ui::MenuRequest::Quit:
      QuitAsked = true;
      return;
  }
  screen::RedrawWindow(true);
}
void OpenOptionsMenu() {
  ui::ShowOptionsMenu();
  screen::RedrawWindow(true);
}
void OpenDccMenu() {
  ui::ShowDccMenu();
  screen::RedrawWindow(true);
}

// Moves the view by `rows` (negative: towards older rows), held between the oldest and the
// newest view; beeps when the view is already at the end it moves to.
void ScrollView(int rows) {
  screen::ScrollbackRing& shown = screen::Shown();
  const int newestViewTop = screen::Layout().NewestViewTop();
  const bool atEnd = rows < 0 ? shown.ViewTop <= screen::kOldestViewTop : shown.ViewTop >= newestViewTop;
  if (atEnd) screen::Beep();
  const int moved = std::clamp(shown.ViewTop + rows, screen::kOldestViewTop, newestViewTop);
  if (moved != shown.ViewTop) {
    shown.ViewTop = moved;
    // Back at the newest row, nothing is new below any more.
    if (moved == newestViewTop) shown.newBelow = 0;
    screen::RedrawWindow(false);
  }
}
void PageUp() { ScrollView(-kPageRows); }
void PageDown() { ScrollView(kPageRows); }

// A change of focus by key shows on row 2 and in the window's view, with no line written.
void FocusBy(bool moved) {
  if (!moved) {
    screen::Beep();
    return;
  }
  if (screen::Views.focusOnly) screen::RedrawWindow(false);
}
template <int N>
void FocusNumber() {
  FocusBy(irc::FocusNumber(N));
}
void FocusNext() { FocusBy(irc::FocusNext(+1)); }
void FocusPrevious() { FocusBy(irc::FocusNext(-1)); }
void FocusMostActive() { FocusBy(irc::FocusMostActive()); }
void ToggleFocusView() {
  irc::ToggleFocusView();
  screen::RedrawWindow(false);
}

constexpr KeyBinding kMainLoopKeys[] = {
    {keys::kTab, CompleteForward},
    {keys::kShiftTab, CompleteBackward},
    {keys::kCtrlJ, Nothing},
    {keys::kBackspace, RemoveCharacterBefore},
    {keys::kDelete, RemoveCharacterAt},
    {keys::kLeft, CursorLeft},
    {keys::kRight, CursorRight},
    {keys::kHome, CursorHome},
    {keys::kEnd, CursorEnd},
    {keys::kCtrlLeft, CursorWordLeft},
    {keys::kCtrlRight, CursorWordRight},
    {keys::kUp, RecallOlder},
    {keys::kDown, RecallNewer},
    {keys::kEnter, SubmitInputLine},
    {keys::kEscape, EmptyInputLine},
    {keys::Alt('C'), AddColourCode},
    {keys::Alt('B'), AddBoldCode},
    {keys::Ctrl('C'), AddColourCode},
    {keys::Ctrl('B'), AddBoldCode},
    {keys::Ctrl('O'), AddResetCode},
    {keys::Ctrl('_'), AddUnderlineCode},
    {keys::Ctrl('V'), AddReverseCode},
    {keys::Ctrl('A'), CursorHome},
    {keys::Ctrl('E'), CursorEnd},
    {keys::Ctrl('U'), CutToStart},
    {keys::Ctrl('K'), CutToEnd},
    {keys::Ctrl('W'), CutWordBefore},
    {keys::Ctrl('Y'), PutBackCut},
    {keys::Ctrl('L'), RedrawScreen},
    {keys::Alt('F'), OpenFileMenu},
    {keys::Alt('O'), OpenOptionsMenu},
    {keys::Alt('D'), OpenDccMenu},
    {keys::kPageDown, PageDown},
    {keys::kPageUp, PageUp},
    {keys::kF2, irc::ToggleMemberList},
    {keys::AltDigit('1'), FocusNumber<1>},
    {keys::AltDigit('2'), FocusNumber<2>},
    {keys::AltDigit('3'), FocusNumber<3>},
    {keys::AltDigit('4'), FocusNumber<4>},
    {keys::AltDigit('5'), FocusNumber<5>},
    {keys::AltDigit('6'), FocusNumber<6>},
    {keys::AltDigit('7'), FocusNumber<7>},
    {keys::AltDigit('8'), FocusNumber<8>},
    {keys::AltDigit('9'), FocusNumber<9>},
    {keys::AltDigit('0'), FocusNumber<irc::kKeyedWindows>},
    {keys::kCtrlN, FocusNext},
    {keys::kCtrlP, FocusPrevious},
    {keys::Alt('A'), FocusMostActive},
    {keys::Alt('V'), ToggleFocusView},
};

// Enter is not in this table: ReadLine handles it, since it ends the input.
constexpr KeyBinding kReadLineKeys[] = {
    {keys::kTab, Nothing},
    {keys::kCtrlJ, Nothing},
    {keys::kBackspace, RemoveCharacterBefore},
    {keys::kEscape, EmptyInputLine},
};

// Runs the key's binding; an unbound one-byte key is typed into the line, an unbound
// extended key beeps. Where control keys are not typed, an unbound one beeps too, so that no
// line carries a control byte the user did not ask for with a key of its own.
enum class Controls { Typed, Refused };
template <std::size_t N>
void HandleKey(const KeyBinding (&table)[N], Key key, Controls controls) {
  if (const KeyBinding* binding = platform::FindBinding(table, key)) {
    binding->action();
  } else if (key.IsExtended() || (controls == Controls::Refused && keys::IsControl(key))) {
    screen::Beep();
  } else {
    AddToInputLine(key.AsChar());
  }
}

void MainLoopKeyStep(const std::string& read) {
  const Key key = Key::Of(read);
  FollowOutsideChange();
  if (key.IsWide()) {
    AddToInputLine(platform::KeyText(read));
  } else if (key.IsPaste()) {
    TakePaste(platform::KeyText(read));
  } else if (!key.None()) {
    HandleKey(kMainLoopKeys, key, Controls::Refused);
  }
  if (QuitAsked) return;
  if (key != keys::kTab && key != keys::kShiftTab && !key.None()) Completion.Forget();
  LineAsLeft = InputLine;
  screen::RefreshStatus();
  if (!key.None()) DrawInputLine();
}

// The main screen: two keys a pass, then an open transfer, the server's lines (the window
// repainted after those that came), the check that the server has closed, and every timer due.
class MainScreen final : public screen::Mode {
 public:
  std::span<const screen::Step> Steps() const override {
    using screen::Step;
    static constexpr Step kSteps[] = {Step::Keys, Step::Transfer, Step::ServerDrawing, Step::ServerClosed,
                                      Step::Timers};
    return kSteps;
  }
  int KeysPerPass() const override { return kKeyStepsPerPass; }
  std::optional<platform::LoopKind> TimerKind() const override { return platform::LoopKind::Main; }
  void TakeKey(const std::string& read) override {
    MainLoopKeyStep(read);
    if (QuitAsked) Close();
  }
  void RepaintWindow() override { screen::RedrawWindow(false); }
  // The member list is kept here, where no dialog or menu covers it.
  void Settle() override { irc::KeepMemberList(); }
};

// The set-up questions' line input: no background work and no timer, as the settings and the
// driver are not up yet. The answers go into HALVANE.INI; a paste types its first line.
class LineInput final : public screen::Mode {
 public:
  std::span<const screen::Step> Steps() const override {
    static constexpr screen::Step kSteps[] = {screen::Step::Keys};
    return kSteps;
  }
  std::optional<platform::LoopKind> TimerKind() const override { return std::nullopt; }
  void TakeKey(const std::string& read) override {
    const Key key = Key::Of(read);
    FollowOutsideChange();
    if (key == keys::kEnter) {
      if (!InputLine.empty()) {
        answer_ = InputLine;
        edit::Clear(InputLine, InputCursor);
        DrawInputLine();
        Close();
        return;
      }
      screen::Beep();
    } else if (key.IsPaste()) {
      TypeFirstLine(platform::KeyText(read));
    } else if (key.IsWide()) {
      AddToInputLine(platform::KeyText(read));
    } else if (!key.None()) {
      HandleKey(kReadLineKeys, key, Controls::Typed);
    }
    LineAsLeft = InputLine;
    screen::RefreshStatus();
    if (!key.None()) DrawInputLine();
  }
  void RepaintWindow() override { screen::RedrawWindow(false); }
  const std::string& Answer() const { return answer_; }

 private:
  std::string answer_;
};

}  // namespace

void MainLoopPass() {
  MainScreen mode;
  screen::Push(mode);
  struct PopOnLeaving {
    ~PopOnLeaving() { screen::Pop(); }
  } popOnLeaving;
  screen::RunPass();
}

void MainLoop() {
  QuitAsked = false;
  MainScreen mode;
  screen::Run(mode);
  Shutdown();
}

std::string ReadLine() {
  edit::Clear(InputLine, InputCursor);
  LineInput mode;
  screen::Run(mode);
  return mode.Answer();
}

void ResetState() {
  QuitAsked = false;
  InputLine = {};
  InputCursor = 0;
  InputFirstShown = 0;
  LineAsLeft = {};
  History = {};
  Completion = {};
  LastCut = {};
}

void DrawInputLine() {
  FollowOutsideChange();
  auto& video = platform::Video();
  video.cursorVisible = false;
  // The row shows W-1 characters; its last column is never written.
  const int inputRow = screen::Layout().InputRow();
  const auto shownChars = static_cast<std::size_t>(screen::Layout().cols - 1);
  const edit::ShownPart part = edit::Shown(InputLine, InputCursor, shownChars, InputFirstShown);
  InputFirstShown = part.firstShown;
  const int end = screen::WriteUtf8(inputRow, 1, std::string_view(InputLine).substr(part.from), screen::kAttrGrey,
                                    static_cast<int>(shownChars));
  screen::WriteText(inputRow, end, std::string(shownChars + 1 - static_cast<std::size_t>(end), ' '), screen::kAttrGrey);
  video.cursorRow = inputRow;
  video.cursorCol = part.cursorCell;
  video.cursorVisible = true;
}

}  // namespace shell
