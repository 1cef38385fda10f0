/*
 * Keeps a fixed table of one-shot timers and a pointer to the installed background work, both
 * shared by every loop that waits for keys. A loop's pass fires what is due with RunDueTimers and
 * ends with IdleStep, which passes the nearest due time to the platform's idle call.
 * InstallBackground has to run before the first call of Background, which otherwise aborts the
 * program.
 */
#include "platform/background.hpp"

#include <array>
#include <cstdlib>

namespace platform {
namespace {

struct Timer {
  int64_t dueMs = 0;
  void (*action)() = nullptr;  // null: the slot is free
  TimerPlace place = TimerPlace::AnyLoop;
  TimerId id = kNoTimer;
};

struct TimerSet {
  std::array<Timer, kTimerSlots> slots{};
  std::size_t pending = 0;  // slots in use: with none, a pass costs one comparison
  // Ids count up and are not slot numbers, so an old id does not match a later timer that reuses
  // its slot.
  TimerId nextId = 0;
};

TimerSet gTimers;
BackgroundWork* gBackground = nullptr;

bool MayFire(const Timer& timer, LoopKind loop) {
  return loop == LoopKind::Main || timer.place == TimerPlace::AnyLoop;
}

Timer* Find(TimerId id) {
  if (id == kNoTimer) return nullptr;
  for (auto& timer : gTimers.slots) {
    if (timer.action != nullptr && timer.id == id) return &timer;
  }
  return nullptr;
}

// Only for a slot in use: `pending` is unsigned, and freeing a free slot would throw the count
// off.
void Free(Timer& timer) {
  timer = {};
  --gTimers.pending;
}

}  // namespace

BackgroundWork& Background() {
  if (gBackground == nullptr) std::abort();
  return *gBackground;
}

void InstallBackground(BackgroundWork& work) { gBackground = &work; }

TimerId SetTimer(int64_t dueMs, void (*action)(), TimerPlace place) {
  for (auto& timer : gTimers.slots) {
    if (timer.action != nullptr) continue;
    timer = {dueMs, action, place, gTimers.nextId++};
    ++gTimers.pending;
    return timer.id;
  }
  return kNoTimer;
}

void CancelTimer(TimerId id) {
  if (Timer* timer = Find(id)) Free(*timer);
}

bool TimerPending(TimerId id) { return Find(id) != nullptr; }

void RunDueTimers(LoopKind loop) {
  if (gTimers.pending == 0) return;
  const int64_t now = Current().MonotonicMs();
  for (auto& timer : gTimers.slots) {
    if (timer.action == nullptr || timer.dueMs > now || !MayFire(timer, loop)) continue;
    // The slot is freed before the action runs, so that the action may set a timer again.
    void (*action)() = timer.action;
    // The first timer the action sets lands in this slot or an earlier one, already passed, so
    // even one due at once waits for the next pass.
    Free(timer);
    action();
  }
}

int64_t NextTimerDue(LoopKind loop) {
  int64_t nearest = kNoWake;
  if (gTimers.pending == 0) return nearest;
  for (const auto& timer : gTimers.slots) {
    // Timers this loop may not fire are left out; otherwise an overdue main-loop timer would keep
    // waking a dialog that cannot run it.
    if (timer.action != nullptr && MayFire(timer, loop) && timer.dueMs < nearest) nearest = timer.dueMs;
  }
  return nearest;
}

void IdleStep(LoopKind loop) { Current().Idle(NextTimerDue(loop)); }

void ResetTimers() { gTimers = {}; }

void ResetBackground() {
  ResetTimers();
  gBackground = nullptr;
}

}  // namespace platform
