// The production platform on a Linux terminal: the presenter draws the text screen, the key
// decoder reads the keyboard, the TCPDRV service answers the driver interrupt, and the idle
// step waits in poll() when a pass of a loop found nothing to do.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/key_decoder.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/platform.hpp"
#include "platform/presenter.hpp"
#include "platform/tcpdrv_service.hpp"
#include "platform/terminal.hpp"

namespace platform {
namespace {

// While a loop is busy, the screen is shown at most this often: a flood of lines then costs a
// bounded amount of terminal output.
constexpr int64_t kPresentIntervalMs = 16;
// The longest the idle step waits when something that can still bring work is not in the
// wait (a terminal or socket that was ready but not read since). Otherwise it waits for the
// terminal, the sockets and the clock's second only: on a virtual machine every wake costs
// tens of microseconds of CPU, and ten wakes a second would break the idle budget alone.
constexpr int64_t kShortIdleWaitMs = 100;
constexpr std::size_t kReadChunk = 4096;
// No more bytes are read from the terminal while this many are still undecoded.
constexpr std::size_t kMaxHeldKeyBytes = 4096;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
// The wait for the clock's second ends this long after the second has turned, so that a
// timer that fires a hair early does not wake the client twice.
constexpr int64_t kSecondTurnMarginNs = kNsPerMs;

class TerminalPlatform final : public Platform {
 public:
  TerminalPlatform()
      : service_([this] {
          RunBeforeWaiting();
          PresentNow();
        }) {
    ApplyTerminalSize();
  }

  std::string ReadKey() override {
    if (!terminalKnownEmpty_ && decoder_.Pending() < kMaxHeldKeyBytes) {
      char bytes[kReadChunk];
      std::size_t count = terminal::Read(bytes, sizeof bytes);
      terminalReadyUnread_ = false;
      if (count > 0) decoder_.Feed({bytes, count}, SteadyClockMs());
      // A short read took everything: nothing more is read until the next pass.
      if (count < sizeof bytes) terminalKnownEmpty_ = true;
    }
    // The clock matters only to bytes that wait (a lone ESC, or a paste whose end mark does not
    // come, becomes a key after a while).
    std::string key = decoder_.Empty() ? std::string() : decoder_.Next(SteadyClockMs());
    if (!key.empty()) keyThisPass_ = true;
    return key;
  }

  // The broken-down local time is worked out only when the second has turned.
  ClockReading Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != clockSecond_) {
      tm local{};
      localtime_r(&now.tv_sec, &local);
      clock_ = {local.tm_hour, local.tm_min, local.tm_sec, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900};
      clockSecond_ = now.tv_sec;
    }
    return clock_;
  }

  int64_t MonotonicMs() override { return SteadyClockMs(); }

  void Bell() override { terminal::Write("\a"); }

  void RaiseInterrupt(uint16_t vector, const RegisterBlock& in, RegisterBlock& out) override {
    if (!service_.Answer(vector, in, out)) out = in;
  }

  void Idle(int64_t wakeAtMs) override {
    int64_t now = SteadyClockMs();
    // Queued sends go out as the sockets take them; bytes OpenSSL holds show in no socket.
    service_.Drain();
    bool busy = keyThisPass_ || service_.TakeDelivered() || decoder_.KeyReady(now) || service_.HoldsBytes();
    keyThisPass_ = false;
    if (busy) {
      if (now - lastPresentMs_ >= kPresentIntervalMs) Present();
      // While the loop stays busy (a bulk transfer keeps it so for a long time), one look
      // without waiting, at most once a millisecond, tells the passes which of the terminal
      // and the sockets are empty, so that they do not read each of them in vain.
      if (now != lastBusyLookMs_) {
        ForgetWhatWasEmpty();
        Wait(now, wakeAtMs, false);
        lastBusyLookMs_ = now;
      }
      return;
    }
    ForgetWhatWasEmpty();
    if (RunBeforeWaiting()) return;  // it added a line: the next pass shows it, then waits
    Present();
    Wait(now, wakeAtMs, true);
  }

  void PresentNow() override { Present(); }

  ScreenSize TerminalSize() override { return size_; }

  bool TakeResized() override {
    const bool resized = resized_;
    resized_ = false;
    return resized;
  }
  void RedrawTerminal() override { presenter_.Forget(); }

  [[noreturn]] void EndProgram(int status) override {
    Present();
    terminal::Restore();
    std::exit(status);
  }

 private:
  // Only a present that drew cells holds back the next one: a pass that changed no cell (one
  // that took lines without showing them, say) must not delay the frame of the lines behind.
  void Present() {
    if (Video().rows != frameRows_) {
      frameRows_ = Video().rows;
      terminal::SetFrameRows(frameRows_);
    }
    frame_.clear();
    const bool drewCells = presenter_.Present(Video(), frame_);
    if (!frame_.empty()) terminal::Write(frame_);
    if (drewCells) lastPresentMs_ = SteadyClockMs();
  }

  void ForgetWhatWasEmpty() {
    terminalKnownEmpty_ = false;
    service_.ForgetWaitResults();
  }

  void ApplyTerminalSize() {
    terminal::Size size = terminal::QuerySize();
    presenter_.SetTerminalSize(size.rows, size.cols);
    size_ = {size.rows, size.cols};
  }

  // Until the terminal or a socket has something, the clock's second turns, a held escape
  // sequence is due to be decided, or the loop's wake-up time comes; at most kShortIdleWaitMs
  // when something was left out; not at all when the pass was busy.
  void Wait(int64_t nowMs, int64_t wakeAtMs, bool mayWait) {
    waits_.clear();
    // A terminal that the last wait found ready and that no loop has read since is left out:
    // waiting on it again would return at once, again and again.
    bool watchTerminal = !terminalReadyUnread_;
    waits_.push_back({watchTerminal ? terminal::kInputFd : -1, POLLIN, 0});
    bool allWaitedOn = service_.AddWaits(waits_) && watchTerminal;

    timespec realNow{};
    clock_gettime(CLOCK_REALTIME, &realNow);
    int64_t timeoutNs = kNsPerSecond - realNow.tv_nsec + kSecondTurnMarginNs;
    if (!allWaitedOn) timeoutNs = std::min(timeoutNs, kShortIdleWaitMs * kNsPerMs);
    if (auto deadline = decoder_.Deadline(); deadline && static_cast<int64_t>(*deadline) > nowMs) {
      timeoutNs = std::min(timeoutNs, (static_cast<int64_t>(*deadline) - nowMs) * kNsPerMs);
    }
    if (wakeAtMs != kNoWake) timeoutNs = std::min(timeoutNs, std::max<int64_t>(0, wakeAtMs - nowMs) * kNsPerMs);
    if (!mayWait) timeoutNs = 0;
    timespec timeout{static_cast<time_t>(timeoutNs / kNsPerSecond), static_cast<long>(timeoutNs % kNsPerSecond)};

    int ready = ppoll(waits_.data(), waits_.size(), &timeout, terminal::WaitMask());
    if (ready < 0) {
      // Interrupted; the window may have changed size: draw it all again, and tell the loop,
      // which lays the frame out again at the new size.
      if (terminal::TakeResized()) {
        ApplyTerminalSize();
        presenter_.Forget();
        Present();
        resized_ = true;
      }
      return;
    }
    if (watchTerminal) {
      short events = waits_[0].revents;
      if (!(events & POLLIN) && (events & (POLLHUP | POLLERR | POLLNVAL))) terminal::EndAsHangUp();
      terminalKnownEmpty_ = !(events & POLLIN);
      terminalReadyUnread_ = (events & POLLIN) != 0;
    }
    service_.NoteWaitResults(waits_, 1);
  }

  Presenter presenter_;
  KeyDecoder decoder_;
  TcpdrvService service_;
  std::string frame_;
  std::vector<pollfd> waits_;
  int64_t lastPresentMs_ = 0;
  int64_t lastBusyLookMs_ = -1;
  bool keyThisPass_ = false;
  // The last wait or read found no byte from the terminal; no read is tried until the next pass.
  bool terminalKnownEmpty_ = false;
  bool terminalReadyUnread_ = false;
  time_t clockSecond_ = -1;
  ScreenSize size_;
  bool resized_ = false;
  int frameRows_ = kScreenRows;
  ClockReading clock_;
};

}  // namespace

bool InstallTerminalPlatform() {
  if (!terminal::Enter()) return false;
  // Lives for the whole run; never destroyed, so that EndProgram can exit from inside it.
  static TerminalPlatform* const instance = new TerminalPlatform;
  Install(*instance);
  return true;
}

}  // namespace platform
