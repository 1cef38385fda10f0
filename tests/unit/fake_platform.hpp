// The fake platform for in-process tests: scripted keys, a settable clock, a counted bell,
// a recording interrupt, and loops that stop once the scripted keys have run out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/background.hpp"
#include "platform/cell_text.hpp"
#include "platform/platform.hpp"
#include "reset_all_state.hpp"

namespace fake {

// Thrown by Idle when a polling loop keeps running with no scripted key left, so that a test
// of a loop that never returns can end.
struct LoopStopped {};
// Thrown by EndProgram.
struct ProgramEnded {
  int status;
};

struct InterruptCall {
  uint16_t vector;
  platform::RegisterBlock in;
};

class FakePlatform : public platform::Platform {
 public:
  std::deque<std::string> keys;
  platform::ClockReading clock{12, 0, 0, 12, 22, 2026};
  // The monotonic clock; it moves only when a test moves it, or when the idle step sleeps
  // until its wake-up time (sleepsUntilWake).
  int64_t monotonicMs = 0;
  bool sleepsUntilWake = false;
  // The wake-up time of each idle step, in order.
  std::vector<int64_t> wakeTimes;
  int bells = 0;
  int idlePasses = 0;
  int idleLimitWithoutKeys = 50;  // passes allowed after the last key before LoopStopped
  int presents = 0;
  std::vector<InterruptCall> interrupts;
  // Answers an interrupt; by default nothing answers (the output is the input).
  std::function<void(uint16_t, const platform::RegisterBlock&, platform::RegisterBlock&)> onInterrupt;
  // Called at every idle pass (a test can feed keys or advance the clock from here).
  std::function<void(FakePlatform&)> onIdle;
  // Called after each reading of the clock (a test can move the clock between two readings).
  std::function<void(FakePlatform&)> onNow;
  // The terminal's size (0: it does not say, taken as 80x25), and whether it changed since the
  // loop last asked (ResizeTo sets both).
  platform::ScreenSize terminalSize;
  bool resized = false;

  std::string ReadKey() override {
    if (keys.empty()) return {};
    std::string key = keys.front();
    keys.pop_front();
    return key;
  }
  platform::ClockReading Now() override {
    const platform::ClockReading reading = clock;
    if (onNow) onNow(*this);
    return reading;
  }
  int64_t MonotonicMs() override { return monotonicMs; }
  void Bell() override { ++bells; }
  void RaiseInterrupt(uint16_t vector, const platform::RegisterBlock& in,
                      platform::RegisterBlock& out) override {
    interrupts.push_back({vector, in});
    out = in;
    if (onInterrupt) onInterrupt(vector, in, out);
  }
  // Each idle step counts as a wait: the work set to be done before waiting runs first.
  void Idle(int64_t wakeAtMs) override {
    platform::RunBeforeWaiting();
    ++idlePasses;
    wakeTimes.push_back(wakeAtMs);
    if (sleepsUntilWake && keys.empty() && wakeAtMs != platform::kNoWake) monotonicMs = std::max(monotonicMs, wakeAtMs);
    if (onIdle) onIdle(*this);
    if (keys.empty() && ++passesWithoutKeys_ > idleLimitWithoutKeys) throw LoopStopped{};
    if (!keys.empty()) passesWithoutKeys_ = 0;
  }
  void PresentNow() override { ++presents; }
  platform::ScreenSize TerminalSize() override { return terminalSize; }
  bool TakeResized() override { return std::exchange(resized, false); }
  void ResizeTo(int rows, int cols) {
    terminalSize = {rows, cols};
    resized = true;
  }
  // Each time the whole terminal was asked to be drawn again.
  int terminalRedraws = 0;
  void RedrawTerminal() override { ++terminalRedraws; }
  [[noreturn]] void EndProgram(int status) override { throw ProgramEnded{status}; }

  // Queue helpers: an ordinary key, a text typed key by key, an extended key.
  void Type(const std::string& text) {
    for (char c : text) keys.push_back(std::string(1, c));
  }
  void Press(char byte) { keys.push_back(std::string(1, byte)); }
  void PressExtended(uint8_t scanCode) { keys.push_back(std::string{'\0', static_cast<char>(scanCode)}); }
  void AdvanceSeconds(int seconds) {
    int total = clock.hour * 3600 + clock.minute * 60 + clock.second + seconds;
    clock.hour = (total / 3600) % 24;
    clock.minute = (total / 60) % 60;
    clock.second = total % 60;
  }

 private:
  int passesWithoutKeys_ = 0;
};

// The CP437 character whose glyph a cell shows: an empty cell reads as a blank, and a
// character CP437 has no glyph for as '?'.
inline char Cp437OfCell(const platform::Cell& cell) {
  if (cell.ch == 0) return ' ';
  if (cell.ch < 0x100) return static_cast<char>(cell.ch);
  for (int ch = 1; ch < 256; ++ch) {
    if (platform::GlyphCode(static_cast<uint8_t>(ch)) == cell.ch) return static_cast<char>(ch);
  }
  return '?';
}

// Text of screen row `row`, columns from..to (0: the frame's last), as CP437 bytes
// (character 0 reads as a blank).
inline std::string RowText(int row, int from = 1, int to = 0) {
  if (to == 0) to = platform::Video().cols;
  std::string text;
  for (int col = from; col <= to; ++col) text.push_back(Cp437OfCell(platform::Video().At(row, col)));
  return text;
}

// Text of screen row `row`, columns from..to, as the UTF-8 the cells hold (an empty cell
// reads as a blank; the second half of a wide character adds nothing).
inline std::string RowUtf8(int row, int from = 1, int to = 0) {
  if (to == 0) to = platform::Video().cols;
  std::string text;
  for (int col = from; col <= to; ++col) {
    const platform::Cell& cell = platform::Video().At(row, col);
    if (cell.ch == 0 && cell.flags == 0) {
      text += ' ';
    } else {
      platform::AppendCellText(cell, text);
    }
  }
  return text;
}

inline uint8_t AttrAt(int row, int col) { return platform::Video().At(row, col).attr; }

// A test fixture with the fake platform installed over state as a fresh process has it; the
// state goes back so again when the test ends, before the fake platform goes.
class PlatformTest : public ::testing::Test {
 protected:
  ~PlatformTest() override { support::ResetAllState(); }
  void SetUp() override { support::StartFresh(fake_); }
  FakePlatform fake_;
};

// A scrollback row's cells as they are now, to compare with the row later.
inline std::vector<platform::Cell> CopyOfRow(std::span<const platform::Cell> row) { return {row.begin(), row.end()}; }

}  // namespace fake
