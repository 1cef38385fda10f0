// The work that goes on while the loop waits for a key: an open transfer, the server's lines,
// and the timers. The shell installs it at start-up, as the platform is installed; each mode
// of the loop lists its pieces in the order it needs them, so the screen need not know what
// the pieces do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"

namespace platform {

class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  // One step of the open transfer; false (and nothing done) when no transfer is open.
  virtual bool StepTransfer() = 0;
  // Takes what the server has sent and handles its lines; with `redraw`, the message window
  // is repainted after each line that changed it (the main loop), otherwise the caller
  // repaints the rows it does not cover.
  virtual void PumpServer(bool redraw) = 0;
  // Notices that the server has closed the connection (the main screen's check).
  virtual void CheckServerClosed() = 0;
};

BackgroundWork& Background();
void InstallBackground(BackgroundWork& work);

// ---- Timers ---------------------------------------------------------------------------

// Where a timer may fire: in any loop that waits for keys, or only in the main loop (an
// action that would connect, for one, must not run under a dialog). No timer fires inside
// the set-up questions' line input.
enum class TimerPlace : uint8_t { AnyLoop, MainLoopOnly };
// The loop that runs the timers: the main loop fires every timer that is due, the others
// only those of TimerPlace::AnyLoop.
enum class LoopKind : uint8_t { Main, Dialog };

inline constexpr std::size_t kTimerSlots = 8;
using TimerId = int;
inline constexpr TimerId kNoTimer = -1;

// Sets a timer that calls `action` once, in the first pass of a loop that may fire it at or
// after the monotonic time `dueMs`. kNoTimer when every slot is taken.
TimerId SetTimer(int64_t dueMs, void (*action)(), TimerPlace place);
// Cancels a timer that has not fired yet; kNoTimer and a timer that has fired are ignored.
void CancelTimer(TimerId id);
bool TimerPending(TimerId id);

// Fires the timers that are due for this kind of loop, each once; the last work of a pass.
void RunDueTimers(LoopKind loop);
// The monotonic time of the nearest timer this kind of loop may fire, or kNoWake.
int64_t NextTimerDue(LoopKind loop);
// Ends a loop's pass: the idle step, woken in time for the loop's nearest timer.
void IdleStep(LoopKind loop);

// Cancels every timer, as at start-up.
void ResetTimers();
// Cancels every timer and uninstalls the background work.
void ResetBackground();

}  // namespace platform
