// Reconnecting: a connection the server ended (a close, a reset, an ERROR, the dead-connection
// check) after it had sent at least one line is made again by itself, with waits that double
// from 2 seconds to 300, each varied by up to a fifth so that many clients thrown off at once
// do not all come back in the same second; the waits start again from 2 seconds only once a
// connection has stayed registered for a minute. Once welcomed again, the client joins the
// channels it was on, then the network's own, and sets the query focus back.
#include <algorithm>
#include <cmath>
#include <random>

#include "irc/windows.hpp"
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "irc/members.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace irc {
namespace {

using screen::operator""_cc;
using screen::AppendLine;

constexpr int kMaxNicknameTries = 3;

ReconnectState& Again() { return Connection.Reconnect; }

std::mt19937& Generator() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

std::string PortText(bool secure, uint16_t port) { return (secure ? "+" : "") + std::to_string(port); }

// A try that fails ends as a connection does, which sets the next one.
void ConnectAgain() {
  auto& a = Again();
  a.timer = platform::kNoTimer;
  a.connecting = true;
  const std::string address = a.address;
  OpenServer(address, a.port, a.secure);
}

void RemoveChannel(std::vector<std::string>& list, std::string_view channel) {
  std::erase_if(list, [&](const std::string& c) { return SameName(c, channel); });
}

bool Contains(const std::vector<std::string>& list, std::string_view channel) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& c) { return SameName(c, channel); });
}

}  // namespace

int64_t ReconnectWaitMs(int waits, double spread) {
  const double base = std::min<double>(kMaxReconnectWaitMs, kFirstReconnectWaitMs * std::ldexp(1.0, std::min(waits, 16)));
  return std::llround(base * (1.0 + std::clamp(spread, -1.0, 1.0) / 5.0));
}

void KeepForReconnect() {
  const auto& c = Connection;
  auto& a = Again();
  if (!a.connecting) {
    a.address = c.ServerAddress;
    a.port = c.ServerPort;
    a.secure = c.ServerSecure;
  }
  if (c.Registered()) {
    a.channels = ChannelsJoined();
    a.focus = c.QueryFocus;
    if (platform::Current().MonotonicMs() - c.RegisteredAtMs >= kStayedRegisteredMs) a.waits = 0;
  }
}

void ScheduleReconnect() {
  auto& a = Again();
  a.connecting = false;
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  const int64_t waitMs = ReconnectWaitMs(a.waits++, spread(Generator()));
  AppendLine("- Reconnecting to " + a.address + " " + PortText(a.secure, a.port) + " in " +
             std::to_string((waitMs + 500) / 1000) + " seconds (Escape cancels).");
  platform::CancelTimer(a.timer);
  a.timer = platform::SetTimer(platform::Current().MonotonicMs() + waitMs, ConnectAgain,
                               platform::TimerPlace::MainLoopOnly);
}

bool CancelReconnect() {
  const bool waiting = platform::TimerPending(Again().timer);
  ForgetReconnect();
  if (waiting) AppendLine("- Reconnecting cancelled.");
  return waiting;
}

void ForgetReconnect() {
  platform::CancelTimer(Again().timer);
  Again() = ReconnectState{};
  // No connection is to be made again that the away state could come back on.
  if (Connection.Phase == ConnectionPhase::Closed) ForgetAway();
}

bool ReconnectWaiting() { return platform::TimerPending(Again().timer); }

bool RetryNickname() {
  auto& c = Connection;
  // A reconnect tries only the nickname with "_" added: alt_nick belongs to the user's connect.
  const std::string altNick = Again().connecting ? std::string() : Login.network.altNick;
  const int alternatives = kMaxNicknameTries + (altNick.empty() ? 0 : 1);
  if (c.NicknameTries >= alternatives) return false;
  const int underscores = c.NicknameTries + (altNick.empty() ? 1 : 0);
  ++c.NicknameTries;
  const std::string& nickname = settings::Config.Nickname;
  SendLine("NICK :" + (underscores == 0 ? altNick : nickname + std::string(static_cast<std::size_t>(underscores), '_')));
  return true;
}

void RejoinChannels() {
  auto& a = Again();
  if (!a.connecting) return;
  a.connecting = false;
  // The network's channels are joined next by the log-in: a channel among them is left to
  // it, as a second JOIN for one channel gets no answer.
  std::vector<std::string> networkChannels;
  const std::string& join = Login.network.join;
  for (std::size_t from = 0; from < join.size();) {
    const std::size_t comma = std::min(join.find(',', from), join.size());
    if (comma > from) networkChannels.push_back(join.substr(from, comma - from));
    from = comma + 1;
  }
  a.awaited.clear();
  for (const std::string& channel : a.channels) {
    if (Contains(networkChannels, channel)) continue;
    SendLine("JOIN " + channel);
    a.awaited.push_back(channel);
  }
  for (const std::string& channel : networkChannels) {
    if (!Contains(a.awaited, channel)) a.awaited.push_back(channel);
  }
  a.channels.clear();
  if (a.focus.empty()) a.awaited.clear();
  // The server forgot the away state with the connection that dropped.
  if (Connection.Away) SendLine("AWAY :" + Connection.AwayReason);
}

void JoinArrived(std::string_view channel) {
  auto& a = Again();
  if (a.awaited.empty()) return;
  RemoveChannel(a.awaited, channel);
  if (!a.awaited.empty()) return;
  const std::string focus = std::move(a.focus);
  a.focus.clear();
  FocusOnWithRow(focus);
}

}  // namespace irc
