// The controlling terminal: raw mode, its restore on every way out, reading and writing bytes,
// the window size and its changes.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace platform::terminal {

// Puts standard input into raw mode (no echo, no line editing, no signals from keys, reads
// never wait) and arranges that the terminal is restored however the program ends: exit,
// SIGTERM, SIGHUP, SIGINT or SIGQUIT sent by kill, or a fatal error. False, changing nothing,
// when standard input or output is not a terminal.
bool Enter();

// Gives the terminal back its modes, resets colours and shows the cursor. The one restore
// for every way out: async-signal-safe, and does its work only once.
void Restore();

// Writes all of `bytes` to standard output. Once the terminal is gone, output is dropped.
void Write(std::string_view bytes);

// Reads what has been typed, without waiting. The count read; 0 when nothing is waiting.
std::size_t Read(char* buffer, std::size_t size);

// Ends the program as a hang-up does, after restoring: the terminal has gone away.
[[noreturn]] void EndAsHangUp();

inline constexpr int kInputFd = 0;

struct Size {
  int rows = 0, cols = 0;  // 0 when the terminal does not say
};
Size QuerySize();
// The frame's height: the restore puts the cursor on its last row.
void SetFrameRows(int rows);

// True once after the window changed size. The change is only noticed while waiting with
// WaitMask() (window-change signals are held back at other times).
bool TakeResized();
// The signal mask to wait with (ppoll): lets the window-change signal in.
const sigset_t* WaitMask();
// SIGTERM, SIGHUP, SIGINT and SIGQUIT once Enter has set up their handlers (none before): what
// is held back while work that their handlers also do is under way.
const sigset_t* EndingSignals();

}  // namespace platform::terminal
