// The server connection: opening and registering, sending lines, the receive pump that cuts
// what arrives into lines, QUIT, and the one end that every way of closing it goes through.
#include <algorithm>
#include <random>

#include "irc/windows.hpp"
#include "irc/history.hpp"
#include "irc/ignore.hpp"
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "irc/own_lines.hpp"
#include "irc/state_lines.hpp"
#include "irc/tagged_lines.hpp"
#include "platform/ascii.hpp"
#include "platform/cell_text.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace irc {

ConnectionState Connection;

namespace {

using screen::operator""_cc;
using screen::AppendLine;

constexpr std::string_view kLineEnd = "\r\n";
// The protocol's limit for one line, its CR LF included.
constexpr std::size_t kProtocolLineMax = 512;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
// A server that closes a plain connection this soon, before a whole line, may expect TLS.
constexpr int64_t kTlsHintWindowMs = 5000;

const std::array<std::string, kQuitMessageCount>& QuitMessages() {
  static const std::array<std::string, kQuitMessageCount> kQuitMessages = {
      "Halvane v1.1 final - All the great taste, with half the carbs!",
      "I'm too lazy to give a quit message.",
      "Off to find a faster modem. Back in a jiffy!",
      "Halvane: Now with 40% more colour codes!",
      "Connection reset by head injury.",
      "Halvane: It's better than getting hit with a sledgehammer!",
  };
  return kQuitMessages;
}

std::size_t ChooseQuitMessage() {
  platform::ClockReading now = platform::Current().Now();
  auto secondsSinceMidnight = static_cast<unsigned>(now.hour * kSecondsPerHour +
                                                    now.minute * kSecondsPerMinute + now.second);
  std::mt19937 generator(secondsSinceMidnight);
  std::uniform_int_distribution<std::size_t> row(0, kQuitMessageCount - 1);
  return row(generator);
}

// Adds received bytes to LineBuffer, honouring an LF that completes the CR of the last read
// and the rest of an over-long line that is being dropped. A line ends at CR, at LF, or at
// CR LF, which is one end.
void TakeReceived(std::string_view received) {
  auto& c = Connection;
  if (received.empty()) return;
  if (c.LfMayFollow && received.front() == '\n') received.remove_prefix(1);
  c.LfMayFollow = false;
  if (c.DroppingLongLine) {
    const std::size_t end = platform::FindLineEnd(received);
    if (end == received.size()) return;
    c.DroppingLongLine = false;
    const bool cr = received[end] == '\r';
    received.remove_prefix(end + 1);
    if (cr && received.empty()) c.LfMayFollow = true;
    else if (cr && received.front() == '\n') received.remove_prefix(1);
  }
  c.LineBuffer.append(received);
}

// Takes the next complete line of LineBuffer from `start` on and moves `start` past it; false
// when none is complete. A line without an end that fills the whole buffer is handed on as it
// is, and the rest of it is dropped as it arrives. `line` reads LineBuffer itself, so it is
// handed on before anything changes LineBuffer; the caller removes what was taken at once.
bool TakeLine(std::size_t& start, std::string_view& line) {
  auto& c = Connection;
  const std::string_view buffer = c.LineBuffer;
  const std::size_t end = platform::FindLineEnd(buffer, start);
  if (end == buffer.size()) {
    if (buffer.size() - start < kLineBufferCap) return false;
    line = buffer.substr(start, kLineBufferCap);
    start = buffer.size();
    c.DroppingLongLine = true;
    return true;
  }
  line = buffer.substr(start, std::min(end - start, kLineBufferCap));
  std::size_t next = end + 1;
  if (buffer[end] == '\r') {
    if (next < buffer.size() && buffer[next] == '\n') ++next;
    else if (next == buffer.size()) c.LfMayFollow = true;
  }
  start = next;
  return true;
}

void SecureConnectionFailed(const std::string& reason) {
  AppendLine("- ^C4ERROR!^C3 Secure connection to^C4 "_cc + Connection.ServerAddress + "^C3 failed: "_cc + reason);
}

// After a certificate failure or a pin mismatch: the fingerprint of the certificate the
// server showed, and where it goes to be trusted.
void ShowCertificateFingerprint() {
  const std::string& digest = net::Driver.LastPeerFingerprint;
  if (digest.empty()) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string plain;
  std::string colons;
  for (char byte : digest) {
    const auto b = static_cast<unsigned char>(byte);
    if (!colons.empty()) colons += ':';
    for (char digit : {kHex[b >> 4], kHex[b & 15]}) {
      plain += digit;
      colons += digit;
    }
  }
  AppendLine("- The server's certificate has the SHA-256 fingerprint^C0 "_cc + colons + "^C; if you trust it, put^C0 fingerprint = "_cc +
             plain + "^C under^C0 ["_cc + Connection.ServerAddress + "]^C in NETWORKS.INI."_cc);
}

// One call sends one protocol line: a CR or LF inside the text would end it early on the
// wire and make the rest a line of its own, so the text stops there. The text goes out as
// UTF-8, shortened on a character boundary so that the line with its CR LF stays within the
// protocol's limit.
std::string WireText(const std::string& line) {
  std::string_view text = line;
  text = text.substr(0, text.find_first_of(kLineEnd));
  return std::string(platform::CutToCharacters(text, std::string_view::npos, kProtocolLineMax - kLineEnd.size()));
}

// The line as the wire has it, CR LF included; false when there is no connection to send it
// on, which is then at its end (and the user told).
bool ToWire(std::string_view bytes, std::string& wire) {
  if (!ServerEstablished()) {
    EndConnection(EndReason::SendFailed);
    return false;
  }
  wire = bytes.substr(0, std::min(bytes.find_first_of(kLineEnd), kProtocolLineMax - kLineEnd.size()));
  wire += kLineEnd;
  return true;
}

}  // namespace

const std::string& QuitMessage(std::size_t row) { return QuitMessages().at(row); }

bool ServerEstablished() {
  return net::TcpStatus(Connection.ServerHandle).state == net::ConnState::Established;
}

void ConnectServer(const std::string& address, uint16_t port, bool secure) {
  CancelReconnect();
  OpenServer(address, port, secure);
}

void OpenServer(const std::string& address, uint16_t port, bool secure) {
  auto& c = Connection;
  EndConnection(EndReason::Replaced);
  const uint16_t askedPort = port;
  ApplyStsPolicy(address, port, secure);
  c.ServerAddress = address;
  c.ServerPort = port;
  c.ServerSecure = secure;
  c.LineBuffer.clear();
  c.LfMayFollow = false;
  c.DroppingLongLine = false;
  c.LineReceived = false;
  c.LoginRefused = false;
  c.LinkChannels.clear();
  c.NicknameTries = 0;
  c.Phase = ConnectionPhase::Connecting;
  AppendLine("- Attempting to connect to^C0 "_cc + std::string(c.ServerAddress) + " " + (c.ServerSecure ? "+" : "") +
             std::to_string(c.ServerPort) + "^C..."_cc);
  screen::RedrawWindow(false);
  std::string refusal;
  const net::Credentials credentials = PrepareLogin(c.ServerAddress, askedPort, c.ServerPort, c.ServerSecure, refusal);
  const net::Proxy proxy = NetworkProxy();
  if (refusal.empty() && !proxy.user.empty() && !net::IsLoopbackName(proxy.host)) {
    AppendLine("- ^C3NOTE^C0:^C3 The proxy password for "_cc + c.ServerAddress + " goes over a plain connection.");
  }
  c.ServerHandle = refusal.empty() ? net::TcpOpen(c.ServerAddress, c.ServerPort, c.ServerSecure, credentials, proxy)
                                   : net::kNoConnection;
  c.OpenedAtMs = platform::Current().MonotonicMs();
  if (ServerEstablished()) {
    c.Phase = ConnectionPhase::Registering;
    AppendLine("- Connection established!");
    AppendLine("-");
    screen::RedrawWindow(false);
    WatchServer();
    StartLogin();
  } else {
    // The driver says why a name was not found, a connect failed or a secure connection
    // failed; the log-in, why the connection was not made.
    const std::string& reason = net::Driver.LastOpenReason;
    if (!refusal.empty()) {
      AppendLine(refusal);
    } else {
      switch (net::Driver.LastOpenError) {
        case net::OpenError::NameNotFound:
          // Through a proxy the name looked up, and the address connected to, are the proxy's.
          AppendLine("- ^C4ERROR!^C3 Unable to find^C4 "_cc + (proxy.host.empty() ? c.ServerAddress : proxy.host) +
                     "^C3: "_cc + reason);
          break;
        case net::OpenError::TlsFailed:
          SecureConnectionFailed(reason);
          ShowCertificateFingerprint();
          break;
        case net::OpenError::ConnectFailed:
        case net::OpenError::TimedOut:
          AppendLine(screen::ConnectFailedLine(proxy.host.empty() ? c.ServerAddress : proxy.host, reason));
          break;
        case net::OpenError::ProxyRefused:
          // The same user name and methods would only be refused again.
          NoteLoginRefused();
          [[fallthrough]];
        case net::OpenError::ProxyFailed:
          AppendLine("- ^C4ERROR!^C3 Unable to connect to "_cc + c.ServerAddress + " through the proxy: " + reason + ".");
          break;
        case net::OpenError::None:
          break;
      }
    }
    AppendLine("- Unable to connect.");
    EndConnection(EndReason::ConnectFailed);
  }
}

void SendLine(const std::string& line) { SendWireLine(WireText(line)); }

std::size_t RelayPrefixRoom() {
  constexpr std::size_t kUserMax = 10;  // an ident, with the "~" of one the server did not check
  constexpr std::size_t kHostMax = 63;  // one label of a host name, or a cloak
  return 1 + settings::Config.Nickname.size() + 1 + kUserMax + 1 + kHostMax + 1;
}

std::size_t MessagePieceLength(std::string_view lead, std::string_view text, std::string_view trail,
                               std::size_t maxCharacters) {
  const std::size_t lineRoom = kProtocolLineMax - kLineEnd.size();
  const std::size_t room = lineRoom - std::min(RelayPrefixRoom(), lineRoom / 2);
  std::size_t wireBytes = lead.size() + trail.size();
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size() && characters < maxCharacters; ++characters) {
    const std::size_t length = platform::CharacterLengthAt(text, at);
    if (wireBytes + length > room) break;
    wireBytes += length;
    at += length;
  }
  if (at > 0) return at;
  // A first character longer than the room (a pile of marks) goes out cut between code points.
  const std::size_t cut = platform::CutToCodePoints(text, room > wireBytes ? room - wireBytes : 0).size();
  return cut > 0 ? cut : text.size();
}

void SendLineAhead(const std::string& line) {
  std::string wire;
  if (ToWire(WireText(line), wire)) SendWireNow(wire);
}

void SendWireLine(std::string_view bytes) {
  std::string wire;
  if (!ToWire(bytes, wire)) return;
  NoteOwnMessage(wire);
  // The log-in's lines go out at once: the server's flood limit counts from its welcome.
  if (Connection.Registered()) SendPaced(std::move(wire));
  else SendWireNow(wire);
}

void SendWireNow(std::string_view wire) {
  // The line goes out in as many sends as the driver's buffer needs.
  for (std::size_t at = 0; at < wire.size(); at += net::kTcpOutBufferSize) {
    net::TcpSend(Connection.ServerHandle, std::string(wire.substr(at, net::kTcpOutBufferSize)));
  }
}

void PumpReceive(bool redraw) {
  if (!ServerEstablished()) return;
  const std::string_view received = net::TcpReceive(Connection.ServerHandle);
  bool anyBytes = !received.empty() || !Connection.LineBuffer.empty();
  TakeReceived(received);
  std::string_view line;
  std::size_t start = 0;
  // Each complete line is parsed once, as it is handed on: the parse copies it out of
  // LineBuffer, its bytes as they came (UTF-8 inside), before anything else is done. The
  // message is only storage kept from pass to pass, so that a line costs no allocation; what
  // it holds is read by the handlers each line is handed to, and by no one after them.
  static Message message;
  while (TakeLine(start, line)) {
    Connection.LineReceived = true;
    HandleReceivedLine(line, message);
  }
  if (start > 0) HeardFromServer();
  Connection.LineBuffer.erase(0, start);
  if (redraw && anyBytes) screen::RedrawWindow(false);
}

void Disconnect(const std::string& reason) {
  if (CancelReconnect()) return;
  // The network's quit_message is UTF-8 as NETWORKS.INI has it, and goes out as it is.
  const std::string& quitMessage = Login.network.quitMessage;
  std::string wire;
  if (!reason.empty() || quitMessage.empty()) {
    SendLineAhead("QUIT :" + (reason.empty() ? QuitMessage(ChooseQuitMessage()) : reason));
  } else if (ToWire("QUIT :" + quitMessage, wire)) {
    SendWireNow(wire);
  }
  EndConnection(EndReason::UserDisconnect);
}

void ForgetAway() {
  Connection.Away = false;
  Connection.AwayReason.clear();
}

void CheckServerClosed() {
  auto& c = Connection;
  if (c.ServerAddress.empty()) return;
  net::ConnState state = net::TcpStatus(c.ServerHandle).state;
  if (state != net::ConnState::Closed && state != net::ConnState::CloseWait) return;
  EndConnection(EndReason::ServerClosed);
}

void NoteRegistered() {
  Connection.Phase = ConnectionPhase::Registered;
  Connection.RegisteredAtMs = platform::Current().MonotonicMs();
}

void NoteLoginRefused() { Connection.LoginRefused = true; }

namespace {

// Whether the connection ending for `reason` is to be made again: one the server dropped, or
// given up as silent, once it had spoken and the network allows it; and each try of a
// reconnect until one is welcomed. A refused log-in would only be refused again.
bool ReconnectWanted(EndReason reason, bool wasOpen) {
  const auto& c = Connection;
  if (c.LoginRefused) return false;
  switch (reason) {
    case EndReason::ServerClosed:
    case EndReason::Silence:
      return c.Reconnect.connecting || (c.LineReceived && Login.network.reconnect);
    case EndReason::ConnectFailed:
      return c.Reconnect.connecting;
    case EndReason::SendFailed:
      // Only a try of a reconnect: a send that finds the user's own connection gone says so
      // and no more.
      return wasOpen && c.Reconnect.connecting;
    case EndReason::UserDisconnect:
    case EndReason::Replaced:
    case EndReason::OwnQuit:
    case EndReason::TlsUpgrade:
    case EndReason::LoginRequired:
    case EndReason::ProgramEnd:
      break;
  }
  return false;
}

// The server closed a plain connection at once, before a whole line: it may expect TLS.
bool ClosedAtOnce(EndReason reason) {
  const auto& c = Connection;
  return reason == EndReason::ServerClosed && !c.ServerSecure && !c.LineReceived &&
         platform::Current().MonotonicMs() - c.OpenedAtMs <= kTlsHintWindowMs;
}

// What the user is told of the end itself; the callers of the other reasons have said it.
void ShowEnd(EndReason reason) {
  const auto& c = Connection;
  switch (reason) {
    case EndReason::ServerClosed:
    case EndReason::Silence:
      AppendLine("- Server connection not established.");
      if (c.LoginRefused) AppendLine("- ^C3Not reconnecting: the server refused the log-in."_cc);
      if (ClosedAtOnce(reason)) {
        AppendLine("- The server closed the connection at once; if it expects TLS, try^C0 /SERVER "_cc + c.ServerAddress +
                   " +" + std::to_string(c.ServerPort) + "^C."_cc);
      }
      break;
    case EndReason::SendFailed:
      AppendLine("- You are not connected to a server.");
      break;
    case EndReason::UserDisconnect:
      AppendLine("- ^C2You are now disconnected from^C0 "_cc + c.ServerAddress);
      break;
    case EndReason::Replaced:
    case EndReason::OwnQuit:
    case EndReason::TlsUpgrade:
    case EndReason::LoginRequired:
    case EndReason::ConnectFailed:
    case EndReason::ProgramEnd:
      break;
  }
}

}  // namespace

void EndConnection(EndReason reason) {
  // The rows of the end belong to no channel, whatever line brought it about.
  const LinesOf connectionRows("");
  auto& c = Connection;
  const bool wasOpen = c.Phase != ConnectionPhase::Closed;
  const bool again = ReconnectWanted(reason, wasOpen);
  // A refused log-in, or the user's own QUIT, ends a reconnect under way too.
  if (reason == EndReason::OwnQuit || (c.LoginRefused && reason != EndReason::Replaced)) ForgetReconnect();
  // What reconnecting needs is taken before the end forgets the channels.
  if (again) KeepForReconnect();
  StopWatchingServer();
  EndLogin();
  const std::size_t unsent = EmptySendQueue();
  // A failed connect leaves no handle of its own to close; a failed send closes a connection
  // only while there was one.
  if (reason != EndReason::ConnectFailed && (reason != EndReason::SendFailed || wasOpen)) net::TcpClose(c.ServerHandle);
  c.Phase = ConnectionPhase::Closed;
  c.EndedBy = reason;
  NoteConnectionEnded();
  ShowEnd(reason);
  if (unsent > 0 && reason != EndReason::ProgramEnd) {
    AppendLine("- ^C4ERROR!^C3 "_cc + std::to_string(unsent) + " waiting lines were not sent.");
    // Row 2 keeps its text once the connection is gone: it no longer counts the lines.
    if (!c.ServerAddress.empty()) screen::Bars.StatusText = screen::FocusStatusText(c.QueryFocus);
  }
  if (again) ScheduleReconnect();
  else if (!c.Reconnect.connecting) ForgetAway();
  if (reason == EndReason::ServerClosed || reason == EndReason::Silence) screen::RedrawWindow(false);
  // The program's last frame still shows the server it was on.
  if (reason == EndReason::ProgramEnd) return;
  CloseChannelWindows();
  FocusOn("");
  c.ServerAddress.clear();
  if (reason == EndReason::UserDisconnect) screen::Bars.StatusText = "Halvane is ready for use";
}

void ResetState() {
  Connection = ConnectionState{};
  ResetLoginState();
  ResetCtcpState();
  ForgetServerNames();
  ResetWindowsState();
  ForgetShownAway();
  ForgetTaggedLines();
  ForgetOwnMessages();
  ForgetHistory();
  ResetMemberListState();
  ForgetIgnoreList();
}

}  // namespace irc
