// The client's one loop: a stack of modes (the main screen, a menu, the yes/no box, the server
// list and its text box, the set-up questions' line input). Each pass reads the keys the top
// mode takes and hands them to it, runs the background work that mode allows in its order,
// and then puts whatever changed on the screen before the idle step waits: the message rows
// the mode leaves in view, the status rows, and what the mode draws itself.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/background.hpp"

namespace screen {

// One piece of a pass besides the final drawing, in the order a mode lists them.
enum class Step : uint8_t {
  Keys,               // the mode's keys for this pass, one at a time
  Own,                // the mode's own work (Mode::OwnStep)
  Transfer,           // one step of an open transfer
  Server,             // the server's lines; the message rows are repainted at the pass's end
  ServerDrawing,      // the server's lines, the message window repainted after those that came
  ServerClosed,       // the check that the server has closed the connection
  StatusLine,         // row 24 drawn anew
  StatusOnNewSecond,  // row 24 drawn when the clock's second has moved on
  Timers,             // the timers due that the mode may fire
};

class Mode {
 public:
  virtual ~Mode() = default;
  virtual std::span<const Step> Steps() const = 0;
  // Keys handed over in one Step::Keys.
  virtual int KeysPerPass() const { return 1; }
  // The timers this mode lets fire, and the idle step's wake-up with them; none: no timer
  // fires and the idle step waits without a wake-up time.
  virtual std::optional<platform::LoopKind> TimerKind() const = 0;
  // One key as the platform read it; empty when none was waiting.
  virtual void TakeKey(const std::string& read) = 0;
  virtual void OwnStep() {}
  // Repaints the message rows the mode leaves in view.
  virtual void RepaintWindow() = 0;
  // Whether row 2 is the status row's while the mode is on top (a menu covers part of it).
  virtual bool ShowsStatusRow() const { return true; }
  // The last drawing of a pass, after the message rows and the status rows.
  virtual void Settle() {}
  // Draws what the mode shows over the frame, all of it, at its place in the frame as laid
  // out now: after a resize, the frame drawn whole, each mode of the stack draws itself again
  // from the bottom up.
  virtual void DrawWhole() {}
  // True once the mode is done: the pass ends at once and Run returns.
  bool Closed() const { return closed_; }

 protected:
  void Close() { closed_ = true; }

 private:
  bool closed_ = false;
};

// Puts `mode` on top and runs passes until it closes; the mode under it is on top again
// afterwards.
void Run(Mode& mode);
// One pass of the mode on top (none: nothing happens). A pass begins by following a change of
// the terminal's size: the frame is laid out again and drawn whole.
void RunPass();
// Lays the frame out at the terminal's size and draws it whole, with every mode over it.
void FollowTerminalSize();
// The mode on top, or null.
Mode* TopMode();
void Push(Mode& mode);
void Pop();

// Empties the stack, as at start-up.
void ResetModes();

}  // namespace screen
