// The dead-connection check: a connection can die without a FIN or a reset (a laptop's sleep,
// a NAT that forgot it) and then stays up as far as the driver knows. After a long silence
// the client asks the server for a word with a PING of its own; when none comes, the
// connection is given up as dropped. The watch is the connection's own, stopped by its end.
#include <string>

#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"

namespace irc {
namespace {

WatchState& Watch() { return Connection.Watch; }

void CheckSilence();

void ArmAt(int64_t dueMs) {
  platform::CancelTimer(Watch().timer);
  Watch().timer = platform::SetTimer(dueMs, CheckSilence, platform::TimerPlace::AnyLoop);
}

// Each line from the server would move the check on; instead the timer, when it fires,
// looks at when the last line came and sets itself again from there.
void CheckSilence() {
  auto& w = Watch();
  w.timer = platform::kNoTimer;
  if (!w.watching) return;
  const int64_t now = platform::Current().MonotonicMs();
  if (w.pingToken.empty() || w.heardAtMs >= w.pingedAtMs) {
    w.pingToken.clear();
    if (now - w.heardAtMs < kSilenceBeforePingMs) return ArmAt(w.heardAtMs + kSilenceBeforePingMs);
    w.pingToken = "halvane-" + std::to_string(now);
    w.pingedAtMs = now;
    SendLineAhead("PING :" + w.pingToken);
    if (!w.watching) return;  // the PING found the connection gone, which ended it
    return ArmAt(now + kSilenceAfterPingMs);
  }
  screen::AppendLine("- No answer from the server for " +
                     std::to_string((kSilenceBeforePingMs + kSilenceAfterPingMs) / 1000) + " seconds.");
  EndConnection(EndReason::Silence);
}

}  // namespace

void WatchServer() {
  auto& w = Watch();
  w.watching = true;
  w.heardAtMs = platform::Current().MonotonicMs();
  w.pingToken.clear();
  ArmAt(w.heardAtMs + kSilenceBeforePingMs);
}

void HeardFromServer() {
  if (Watch().watching) Watch().heardAtMs = platform::Current().MonotonicMs();
}

void TakeOwnPong(std::string_view token) {
  if (!Watch().pingToken.empty() && token == Watch().pingToken) Watch().pingToken.clear();
}

void StopWatchingServer() {
  platform::CancelTimer(Watch().timer);
  Watch() = WatchState{};
}

}  // namespace irc
