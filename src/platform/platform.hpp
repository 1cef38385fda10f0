// The machine the client runs on: colour text memory, keyboard, clock, bell, the software
// interrupt that reaches TCPDRV, and the idle step. Everything that touches the operating
// system lives behind this face; the rest of the client sees only what a DOS program saw.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The smallest frame, and the one a fresh process has: a larger terminal gets a larger frame.
constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

// The looks a cell can have besides its colours, shown with the terminal's own.
namespace look {
inline constexpr uint8_t kUnderline = 1;
inline constexpr uint8_t kItalic = 2;
inline constexpr uint8_t kStrikethrough = 4;
inline constexpr uint8_t kReverse = 8;
}  // namespace look

// How a cell takes its place in a row.
namespace cellflag {
inline constexpr uint8_t kWide = 1;          // the first of the two cells of a wide character
inline constexpr uint8_t kContinuation = 2;  // the second of them: shows nothing of its own
inline constexpr uint8_t kPlaceAfter = 4;    // terminals may count its width differently: the
                                             // cursor is placed anew after it
}  // namespace cellflag

// One cell of the colour text screen: its character, DOS attribute, looks and flags. `ch`
// holds the character's UTF-8 bytes from its lowest byte up when there are two to four, one
// byte as a CP437 character (0: an empty cell, shown blank), or a long character's number in
// the store of platform/cell_text (lowest byte FFh, which UTF-8 never has). Make and read
// cells with platform/cell_text.hpp.
struct Cell {
  uint32_t ch = 0;
  uint8_t attr = 0;
  uint8_t looks = 0;
  uint8_t flags = 0;
  uint8_t spare = 0;  // always 0, so that rows compare as bytes
  bool operator==(const Cell&) const = default;
};

// Stands in for the text memory at B800h, as large as the frame (80x25 or more). Parts write
// cells straight into it; the presenter shows it on the terminal. Rows and columns count from 1.
struct VideoMemory {
  int rows = kScreenRows;
  int cols = kScreenCols;
  std::vector<Cell> cells = std::vector<Cell>(static_cast<std::size_t>(kScreenRows * kScreenCols));
  int cursorRow = 1;
  int cursorCol = 1;
  bool cursorVisible = true;

  Cell& At(int row, int col) { return cells[static_cast<std::size_t>((row - 1) * cols + (col - 1))]; }
  const Cell& At(int row, int col) const { return cells[static_cast<std::size_t>((row - 1) * cols + (col - 1))]; }
  // A blank frame of the new size (what it showed is drawn again by its owners).
  void Resize(int newRows, int newCols) {
    rows = newRows;
    cols = newCols;
    cells.assign(static_cast<std::size_t>(rows * cols), Cell{});
    cursorRow = std::min(cursorRow, rows);
    cursorCol = std::min(cursorCol, cols);
  }
};
// Video memory as it is to be seen: a paint left for later (PaintBeforeUse) is done first,
// so that whoever reads it, or writes over what the paint covers, finds it done.
VideoMemory& Video();
// Video memory as it stands, without that paint: for the paint itself, and for writes that
// leave what the paint covers alone.
VideoMemory& VideoAsItStands();
// Leaves `paint` to be done before video memory is next used through Video() (a frame is
// shown, a test reads a cell, a box is drawn). The message window puts off copying its rows
// while lines arrive faster than frames are shown, so a flood copies them once a frame
// rather than once a receive. A later call replaces an earlier one that is still left.
void PaintBeforeUse(void (*paint)());

// The ten 16-bit registers handed to and returned by a software interrupt.
struct RegisterBlock {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;
  bool operator==(const RegisterBlock&) const = default;
};

// The client's data segment, modelled so that ES:DI is a real segment:offset pair that the
// interrupt's answerer resolves.
constexpr uint16_t kDataSegment = 0x1000;
struct DataSegment {
  std::array<uint8_t, 65536> bytes{};
};
DataSegment& Memory();
// The bytes at segment:offset, or nullptr when the range is not inside the data segment.
uint8_t* Resolve(uint16_t segment, uint16_t offset, std::size_t length);

struct ClockReading {
  int hour = 0, minute = 0, second = 0;  // 24-hour local time
  int month = 1, day = 1, year = 2000;   // local date
};

// A wake-up time of the idle step that never comes.
inline constexpr int64_t kNoWake = INT64_MAX;

struct ScreenSize {
  int rows = 0, cols = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // One key without waiting: "" when none is waiting, one byte for an ordinary key, or the
  // byte 0 followed by the scan code for an extended key.
  virtual std::string ReadKey() = 0;
  // The wall clock the screen shows.
  virtual ClockReading Now() = 0;
  // Milliseconds on a clock that only ever moves forward, unlike the wall clock: what every
  // deadline of the client (its timers) is measured on.
  virtual int64_t MonotonicMs() = 0;
  // The console bell (BEL).
  virtual void Bell() = 0;
  // Raises software interrupt `vector` with the input block; the answer lands in `out`.
  // An interrupt that nothing answers returns the input block unchanged.
  virtual void RaiseInterrupt(uint16_t vector, const RegisterBlock& in, RegisterBlock& out) = 0;
  // Ends one pass of a polling loop: presents the screen when due and, when the pass found
  // no key and no network bytes, waits for the terminal, a socket, the clock's second, or the
  // monotonic time `wakeAtMs` (kNoWake: no such time), whichever comes first.
  virtual void Idle(int64_t wakeAtMs) = 0;
  void Idle() { Idle(kNoWake); }
  // Shows what has been drawn so far at once (before a call that may block, and at the end).
  virtual void PresentNow() = 0;
  // The terminal's size in cells (0 when it does not say).
  virtual ScreenSize TerminalSize() { return {}; }
  // True once after the terminal changed size: the frame is laid out again.
  virtual bool TakeResized() { return false; }
  // Draws the whole screen afresh at the next present, every cell, whatever the terminal is
  // thought to show (the user asks for it when another program has written over the screen).
  // A platform without a terminal has nothing to draw again.
  virtual void RedrawTerminal() {}
  // Ends the program with the terminal restored.
  [[noreturn]] virtual void EndProgram(int status) = 0;
};

Platform& Current();
void Install(Platform& platform);
// Ends the program through the installed platform, the buffered file (files.hpp) written out.
[[noreturn]] void EndProgram(int status);

// Work a layer above sets to be done before the client waits (the log's lines written out):
// the idle step runs it before it waits for the terminal, a socket or the clock, and the
// driver before a call that may wait. It returns true when it added a line to the screen; the
// idle step then does not wait this time, so that the next pass shows the line. nullptr: none.
void SetBeforeWaiting(bool (*work)());
bool RunBeforeWaiting();

// Puts the machine back as a fresh process has it: blank video memory with the cursor home, a
// zeroed data segment, no platform, no background work and no work before waiting installed,
// no buffer written out on ending, and no timer set, the real
// resolver with no lookup remembered, and no TLS context (the next secure open makes one, reading the trusted certificates anew). The
// terminal's modes and the production platform, which last for the whole run once entered, are
// not touched.
void ResetState();

// Sets up the production platform on the controlling terminal. False when stdin or stdout
// is not a terminal.
bool InstallTerminalPlatform();

}  // namespace platform
