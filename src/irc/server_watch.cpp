// The dead-connection check: a connection can die without a FIN or a reset (a laptop's sleep,
// a NAT that forgot it) and then stays up as far as the driver knows. After a long silence
// the client asks the server for a word with a PING of its own; when none comes, the
// connection is given up as dropped.
#include <string>

#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"

namespace irc {
namespace {

struct WatchState {
  bool watching = false;
  int64_t heardAtMs = 0;  // when the server last sent a line
  int64_t pingedAtMs = 0;
  std::string pingToken;  // empty: no PING of the client's own is unanswered
  platform::TimerId timer = platform::kNoTimer;
};
WatchState Watch;

void CheckSilence();

void ArmAt(int64_t dueMs) {
  platform::CancelTimer(Watch.timer);
  Watch.timer = platform::SetTimer(dueMs, CheckSilence, platform::TimerPlace::AnyLoop);
}

// Each line from the server would move the check on; instead the timer, when it fires,
// looks at when the last line came and sets itself again from there.
void CheckSilence() {
  auto& w = Watch;
  w.timer = platform::kNoTimer;
  if (!w.watching) return;
  const int64_t now = platform::Current().MonotonicMs();
  if (w.pingToken.empty() || w.heardAtMs >= w.pingedAtMs) {
    w.pingToken.clear();
    if (now - w.heardAtMs < kSilenceBeforePingMs) return ArmAt(w.heardAtMs + kSilenceBeforePingMs);
    w.pingToken = "halvane-" + std::to_string(now);
    w.pingedAtMs = now;
    SendLineAhead("PING :" + w.pingToken);
    return ArmAt(now + kSilenceAfterPingMs);
  }
  screen::AppendLine("- No answer from the server for " +
                     std::to_string((kSilenceBeforePingMs + kSilenceAfterPingMs) / 1000) + " seconds.");
  net::TcpClose(Connection.ServerHandle);
  ServerConnectionLost();
}

}  // namespace

void WatchServer() {
  auto& w = Watch;
  w.watching = true;
  w.heardAtMs = platform::Current().MonotonicMs();
  w.pingToken.clear();
  ArmAt(w.heardAtMs + kSilenceBeforePingMs);
}

void HeardFromServer() {
  if (Watch.watching) Watch.heardAtMs = platform::Current().MonotonicMs();
}

void TakeOwnPong(std::string_view token) {
  if (!Watch.pingToken.empty() && token == Watch.pingToken) Watch.pingToken.clear();
}

void StopWatchingServer() {
  platform::CancelTimer(Watch.timer);
  Watch = WatchState{};
}

void ResetWatchState() { Watch = WatchState{}; }

}  // namespace irc
