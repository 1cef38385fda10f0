// Paced sending: once the server has welcomed the client, its lines leave through a token
// bucket of the network's send_burst tokens, one more each send_interval_ms, so that a paste
// or a run of commands never trips the server's flood limit. A token is taken by each line
// sent; the queue holds the lines that found none. The queue is the connection's own: the
// end of the connection empties it.
#include <algorithm>

#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"

namespace irc {
namespace {

using screen::operator""_cc;

SendQueueState& Queue() { return Connection.Queue; }

// Gives back the tokens that the time since the last one has earned.
void Refill(int64_t now) {
  auto& q = Queue();
  const int interval = Login.network.sendIntervalMs;
  if (interval <= 0) {
    q.spent = 0;
  } else if (const int64_t earned = (now - q.refilledAtMs) / interval; earned > 0) {
    q.spent = static_cast<int>(std::max<int64_t>(0, q.spent - earned));
    q.refilledAtMs += earned * interval;
  }
  if (q.spent == 0) q.refilledAtMs = now;
}

bool TokenLeft() { return Queue().spent < Login.network.sendBurst; }

void SendWaitingLines();

void ArmTimer() {
  auto& q = Queue();
  if (platform::TimerPending(q.timer)) return;
  q.timer = platform::SetTimer(q.refilledAtMs + Login.network.sendIntervalMs, SendWaitingLines,
                               platform::TimerPlace::AnyLoop);
}

void SendWaitingLines() {
  auto& q = Queue();
  q.timer = platform::kNoTimer;
  Refill(platform::Current().MonotonicMs());
  while (!q.lines.empty() && TokenLeft() && ServerEstablished()) {
    ++q.spent;
    SendWireNow(q.lines.front());
    q.lines.pop_front();
  }
  // A connection that is gone keeps its lines for its end, which tells the user of them.
  if (!q.lines.empty() && ServerEstablished()) ArmTimer();
}

}  // namespace

void SendPaced(std::string wire) {
  auto& q = Queue();
  Refill(platform::Current().MonotonicMs());
  if (q.lines.empty() && TokenLeft()) {
    ++q.spent;
    SendWireNow(wire);
    return;
  }
  if (q.lines.size() >= kMaxLinesWaiting) {
    screen::AppendLine("- ^C4ERROR!^C3 Too many lines waiting; this line was not sent."_cc);
    return;
  }
  q.lines.push_back(std::move(wire));
  ArmTimer();
}

std::size_t LinesWaiting() { return Queue().lines.size(); }

std::size_t EmptySendQueue() {
  const std::size_t dropped = Queue().lines.size();
  platform::CancelTimer(Queue().timer);
  Queue() = SendQueueState{};
  return dropped;
}

}  // namespace irc
