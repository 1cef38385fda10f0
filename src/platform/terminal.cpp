#include "platform/terminal.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/files.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/platform.hpp"

namespace platform::terminal {
namespace {

constexpr int kOutputFd = 1;
// CAN first: a terminal drops an escape sequence in progress at CAN, so a frame that an ending
// signal cut short in the middle of a sequence cannot swallow the restore that follows. The
// cursor goes to the start of the frame's last row, the input line, wherever the program was
// when it ended: the shell's prompt takes that row and leaves the rows above it whole. The
// row's number is put in when the frame's height changes; two buffers take turns, so that a
// signal that comes while one is written restores with the other, whole.
constexpr std::string_view kRestoreBefore = "\x18\x1b[0m\x1b[";
constexpr std::string_view kRestoreAfter = ";1H\x1b[?25h\x1b[?2004l";
constexpr std::size_t kRestoreBytesMax = 48;
struct RestoreBytes {
  char bytes[kRestoreBytesMax] = "\x18\x1b[0m\x1b[25;1H\x1b[?25h\x1b[?2004l";
  std::size_t size = sizeof "\x18\x1b[0m\x1b[25;1H\x1b[?25h\x1b[?2004l" - 1;
};
RestoreBytes gRestoreBytes[2];
std::atomic<int> gRestoreBytesShown{0};
// Bracketed paste, on while the client runs (the restore turns it off): pastes come between
// marks, so that the decoder reads a paste as one key and its line ends never as Enter.
constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
// The longest the restore waits for a terminal that does not take its bytes; the modes are
// put back before, so a terminal that never drains still gets them.
constexpr int64_t kRestoreWriteLimitMs = 250;

termios gSavedModes;
std::atomic<bool> gRawActive{false};
std::atomic<bool> gOutputGone{false};
volatile sig_atomic_t gResized = 0;
sigset_t gWaitMask;
sigset_t gEndingMask;  // the ending signals, held back while the terminal is restored
// The terminal opened a second time, without waiting: the restore writes through it, so that a
// terminal that does not read cannot hold the restore. The shell's own descriptor, shared with
// ours, keeps its flags. -1 when the terminal could not be opened again.
int gRestoreFd = -1;

static_assert(std::atomic<bool>::is_always_lock_free, "the restore runs in signal handlers");

// Signals that end the program; each restores the terminal and then ends it as it would have.
constexpr std::array kEndingSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Signals of a fatal error; the handler restores, and the fault then ends the program.
constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What every way out does: the buffered file (the log) is written out, then the terminal is
// put back. The ending signals are held back meanwhile, so that one that arrives cannot end
// the program half-way through. Async-signal-safe.
void EndCleanly() {
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &gEndingMask, &previous);
  WriteOutBeforeEnding();
  Restore();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void OnEndingSignal(int signal) {
  EndCleanly();
  raise(signal);  // SA_RESETHAND has put back the default action: it ends us on return
}

void OnFatalSignal(int) { EndCleanly(); }

void OnWindowChange(int) { gResized = 1; }

void OnTerminate() {
  EndCleanly();
  std::abort();
}

void RestoreAtExit() { EndCleanly(); }

// Each handler runs with the ending signals held back, so a second one that arrives meanwhile
// waits until the restore is done.
void Handle(int signal, void (*handler)(int), int flags) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  if (current.sa_handler == SIG_IGN && signal != SIGWINCH) return;  // keep what we were told to ignore
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = gEndingMask;
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}


void OpenRestoreChannel() {
  char path[256];
  if (ttyname_r(kOutputFd, path, sizeof path) != 0) return;
  gRestoreFd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes the restore's bytes within kRestoreWriteLimitMs; what does not fit in time is dropped.
// Async-signal-safe.
void WriteRestoreBytes() {
  int fd = gRestoreFd;
  int oldFlags = -1;
  if (fd < 0) {
    // No second descriptor: ours is made non-waiting for the restore and given back its flags.
    fd = kOutputFd;
    oldFlags = fcntl(fd, F_GETFL);
    if (oldFlags < 0 || fcntl(fd, F_SETFL, oldFlags | O_NONBLOCK) != 0) return;
  }
  const RestoreBytes& restore = gRestoreBytes[gRestoreBytesShown.load()];
  const char* bytes = restore.bytes;
  std::size_t left = restore.size;
  int64_t deadline = SteadyClockMs() + kRestoreWriteLimitMs;
  while (left > 0) {
    ssize_t written = write(fd, bytes, left);
    if (written > 0) {
      bytes += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno != EINTR && errno != EAGAIN) break;
    int64_t remaining = deadline - SteadyClockMs();
    if (remaining <= 0) break;
    pollfd entry{fd, POLLOUT, 0};
    poll(&entry, 1, static_cast<int>(remaining));
  }
  if (oldFlags >= 0) fcntl(fd, F_SETFL, oldFlags);
}

termios RawModes(termios modes) {
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  // Reads return at once with what is there: the client never waits for a key.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

}  // namespace

bool Enter() {
  if (!isatty(kInputFd) || !isatty(kOutputFd)) return false;
  if (tcgetattr(kInputFd, &gSavedModes) != 0) return false;

  sigemptyset(&gEndingMask);
  for (int signal : kEndingSignals) sigaddset(&gEndingMask, signal);
  OpenRestoreChannel();
  // A write past a file-size limit then fails with EFBIG, which the log and the saves report,
  // instead of ending the program with the terminal raw.
  signal(SIGXFSZ, SIG_IGN);

  // The window-change signal is held back except while the idle step waits, where it wakes
  // the wait; so a resize is noticed at one known place.
  sigset_t windowChange;
  sigemptyset(&windowChange);
  sigaddset(&windowChange, SIGWINCH);
  sigprocmask(SIG_BLOCK, &windowChange, &gWaitMask);
  sigdelset(&gWaitMask, SIGWINCH);
  Handle(SIGWINCH, OnWindowChange, 0);

  for (int signal : kEndingSignals) Handle(signal, OnEndingSignal, SA_RESETHAND);
  for (int signal : kFatalSignals) Handle(signal, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  std::set_terminate(OnTerminate);
  std::atexit(RestoreAtExit);

  termios raw = RawModes(gSavedModes);
  gRawActive = true;
  if (tcsetattr(kInputFd, TCSANOW, &raw) != 0) {
    gRawActive = false;
    return false;
  }
  Write(kBracketedPasteOn);
  return true;
}

// The ending signals are held back throughout, so one that arrives during the restore cannot
// end the program half-way; it takes effect once the terminal is right again. The modes go
// first: they do not depend on the terminal reading what is written.
void Restore() {
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &gEndingMask, &previous);
  if (gRawActive.exchange(false)) {
    tcsetattr(kInputFd, TCSANOW, &gSavedModes);
    if (!gOutputGone) WriteRestoreBytes();
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void Write(std::string_view bytes) {
  while (!bytes.empty() && !gOutputGone) {
    ssize_t written = write(kOutputFd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EINTR && errno != EAGAIN) {
      gOutputGone = true;
    }
  }
}

std::size_t Read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t count = read(kInputFd, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    EndAsHangUp();  // EIO: the terminal is gone
  }
}

void EndAsHangUp() {
  EndCleanly();
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  std::_Exit(1);
}

Size QuerySize() {
  winsize size{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

void SetFrameRows(int rows) {
  const int next = 1 - gRestoreBytesShown.load();
  RestoreBytes& restore = gRestoreBytes[next];
  std::string text(kRestoreBefore);
  text += std::to_string(rows);
  text += kRestoreAfter;
  if (text.size() >= kRestoreBytesMax) return;
  std::memcpy(restore.bytes, text.data(), text.size());
  restore.size = text.size();
  gRestoreBytesShown.store(next);
}

bool TakeResized() {
  if (!gResized) return false;
  gResized = 0;
  return true;
}

const sigset_t* WaitMask() { return &gWaitMask; }

const sigset_t* EndingSignals() { return &gEndingMask; }

}  // namespace platform::terminal
