#include "screen/loop.hpp"

#include <vector>

#include "platform/platform.hpp"
#include "screen/screen.hpp"

namespace screen {
namespace {

std::vector<Mode*> gModes;

// Runs one step; false when a key closed the mode, which ends the pass at once.
bool RunStep(Mode& mode, Step step) {
  auto& background = platform::Background();
  switch (step) {
    case Step::Keys:
      for (int k = 0; k < mode.KeysPerPass(); ++k) {
        mode.TakeKey(platform::Current().ReadKey());
        if (mode.Closed()) return false;
      }
      break;
    case Step::Own:
      mode.OwnStep();
      break;
    case Step::Transfer:
      background.StepTransfer();
      break;
    case Step::Server:
      background.PumpServer(false);
      break;
    case Step::ServerDrawing:
      background.PumpServer(true);
      break;
    case Step::ServerClosed:
      background.CheckServerClosed();
      break;
    case Step::StatusLine:
      DrawStatusLine();
      break;
    case Step::StatusOnNewSecond:
      DrawStatusLineOnNewSecond();
      break;
    case Step::Timers:
      if (const auto kind = mode.TimerKind()) platform::RunDueTimers(*kind);
      break;
  }
  return true;
}

// What the pass changed goes on the screen: the lines that arrived or were added (by a key,
// the server, a transfer or a timer), the status rows, and the mode's own drawing.
void DrawChanges(Mode& mode) {
  if (Window.WindowDirty) mode.RepaintWindow();
  DrawStatusChanges(mode.ShowsStatusRow());
  mode.Settle();
}

}  // namespace

Mode* TopMode() { return gModes.empty() ? nullptr : gModes.back(); }

void Push(Mode& mode) { gModes.push_back(&mode); }

void Pop() {
  if (!gModes.empty()) gModes.pop_back();
}

void FollowTerminalSize() {
  const platform::ScreenSize size = platform::Current().TerminalSize();
  LayOut(size.rows, size.cols);
  DrawFrame();
  for (Mode* mode : gModes) mode->DrawWhole();
}

void RunPass() {
  Mode* mode = TopMode();
  if (mode == nullptr) return;
  if (platform::Current().TakeResized()) FollowTerminalSize();
  for (Step step : mode->Steps()) {
    if (!RunStep(*mode, step)) return;
  }
  DrawChanges(*mode);
  const auto kind = mode->TimerKind();
  if (kind) {
    platform::IdleStep(*kind);
  } else {
    platform::Current().Idle();
  }
}

void Run(Mode& mode) {
  Push(mode);
  // The mode leaves the stack however the loop is left, by a throw too.
  struct PopOnLeaving {
    ~PopOnLeaving() { Pop(); }
  } popOnLeaving;
  while (!mode.Closed()) RunPass();
}

void ResetModes() { gModes.clear(); }

}  // namespace screen
