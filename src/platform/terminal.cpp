#include "platform/terminal.hpp"

#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>

namespace platform::terminal {
namespace {

constexpr int kOutputFd = 1;
constexpr char kRestoreBytes[] = "\x1b[0m\x1b[?25h";

termios gSavedModes;
std::atomic<bool> gRawActive{false};
std::atomic<bool> gOutputGone{false};
volatile sig_atomic_t gResized = 0;
sigset_t gWaitMask;

static_assert(std::atomic<bool>::is_always_lock_free, "the restore runs in signal handlers");

// Signals that end the program; each restores the terminal and then ends it as it would have.
constexpr std::array kEndingSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Signals of a fatal error; the handler restores, and the fault then ends the program.
constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnEndingSignal(int signal) {
  Restore();
  raise(signal);  // SA_RESETHAND has put back the default action: it ends us on return
}

void OnFatalSignal(int) { Restore(); }

void OnWindowChange(int) { gResized = 1; }

void OnTerminate() {
  Restore();
  std::abort();
}

void RestoreAtExit() { Restore(); }

void Handle(int signal, void (*handler)(int), int flags) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  if (current.sa_handler == SIG_IGN && signal != SIGWINCH) return;  // keep what we were told to ignore
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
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
  return true;
}

void Restore() {
  if (!gRawActive.exchange(false)) return;
  if (!gOutputGone) {
    ssize_t ignored = write(kOutputFd, kRestoreBytes, sizeof kRestoreBytes - 1);
    (void)ignored;
  }
  tcsetattr(kInputFd, TCSANOW, &gSavedModes);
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
  Restore();
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  std::_Exit(1);
}

Size QuerySize() {
  winsize size{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

bool TakeResized() {
  if (!gResized) return false;
  gResized = 0;
  return true;
}

const sigset_t* WaitMask() { return &gWaitMask; }

}  // namespace platform::terminal
