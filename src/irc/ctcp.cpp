// CTCP requests other than ACTION and DCC: the few that a peer's client may ask of this one
// are answered by NOTICE (one answer each kCtcpAnswerGapMs at most, so that a flood of requests
// never becomes a flood of answers that trips the server's limit); the user's own requests
// are sent with /CTCP, and their replies shown, a PING reply as the time it took.
#include <algorithm>
#include <deque>
#include <limits>

#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "platform/cp437.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"

namespace irc {

namespace {

using screen::operator""_cc;
using screen::AppendLine;
using screen::Coloured;

constexpr char kCtcpDelimiter = '\x01';
const std::string kPing = "PING";

// The user's PING requests whose replies are still awaited: the newest few, so that a reply
// can be shown as a time only when it carries the token of a request the user made.
constexpr std::size_t kOwnPingsKept = 8;
struct OwnPing {
  std::string target;  // a nickname, or a channel whose every member may reply
  std::string token;   // the monotonic milliseconds the request was sent at, in decimal
  int64_t sentMs = 0;
};

struct CtcpState {
  bool answered = false;  // an answer has been sent, at lastAnswerMs
  int64_t lastAnswerMs = 0;
  std::deque<OwnPing> ownPings;  // oldest first
};
CtcpState State;

std::string Version(const std::string&) { return "Halvane v1.1 (Linux)"; }
std::string ClientInfo(const std::string&) { return "ACTION CLIENTINFO DCC PING TIME VERSION"; }

std::string Time(const std::string&) {
  const platform::ClockReading now = platform::Current().Now();
  return screen::ClockText(now) + " on " + screen::DateText(now);
}

// The peer's own argument, without any byte below 20h: those would end the line or the
// request early, or reach the peer's terminal as controls (ESC, BEL).
std::string PingAnswer(const std::string& argument) {
  std::string answer = argument;
  std::erase_if(answer, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return answer;
}

struct AnswerRow {
  std::string_view request;
  std::string (*answer)(const std::string& argument);
};
constexpr AnswerRow kAnswerTable[] = {
    {"VERSION", Version},
    {"PING", PingAnswer},
    {"TIME", Time},
    {"CLIENTINFO", ClientInfo},
};

const AnswerRow* FindAnswer(std::string_view request) {
  for (const AnswerRow& row : kAnswerTable) {
    if (row.request == request) return &row;
  }
  return nullptr;
}

bool AnswerDue(int64_t now) { return !State.answered || now - State.lastAnswerMs >= kCtcpAnswerGapMs; }

// Sends `command` ("PRIVMSG" or "NOTICE") to `target` with ^A, the request word, the argument
// and ^A; the argument is cut so that the line, as the server relays it, stays one protocol
// line with its closing ^A.
void SendCtcp(std::string_view command, const std::string& target, const std::string& request,
              const std::string& argument) {
  const std::string lead =
      std::string(command) + " " + target + " :" + kCtcpDelimiter + request + (argument.empty() ? "" : " ");
  const std::string trail(1, kCtcpDelimiter);
  const std::size_t length = MessagePieceLength(lead, argument, trail, std::numeric_limits<std::size_t>::max());
  SendLine(lead + argument.substr(0, length) + trail);
}

// The user's PING request that `token` from `nick` answers; ownPings.end() when none.
std::deque<OwnPing>::iterator FindOwnPing(const std::string& nick, std::string_view token) {
  return std::find_if(State.ownPings.begin(), State.ownPings.end(), [&](const OwnPing& ping) {
    return ping.token == token && (SameName(ping.target, nick) || IsChannelPrefix(ping.target.front()));
  });
}

std::string SecondsText(int64_t ms) {
  std::string thousandths = std::to_string(ms % 1000);
  thousandths.insert(0, 3 - thousandths.size(), '0');
  return std::to_string(ms / 1000) + "." + thousandths;
}

}  // namespace

std::optional<CtcpMessage> ParseCtcp(std::string_view text) {
  if (text.empty() || text.front() != kCtcpDelimiter) return std::nullopt;
  text.remove_prefix(1);
  if (!text.empty() && text.back() == kCtcpDelimiter) text.remove_suffix(1);
  const std::size_t wordEnd = std::min(text.find(' '), text.size());
  if (wordEnd == 0) return std::nullopt;
  CtcpMessage message;
  message.request = UpperCaseAZ(std::string(text.substr(0, wordEnd)));
  if (wordEnd < text.size()) message.argument = text.substr(wordEnd + 1);
  return message;
}

void CtcpRequested(const Message& privmsg, const CtcpMessage& request, bool toUser) {
  const std::string& nick = privmsg.SenderNick();
  AppendLine("- " + Coloured(11, nick) + "^C3 asked for your^C0 "_cc + request.request + "^C3."_cc);
  const AnswerRow* row = FindAnswer(request.request);
  if (!toUser || nick.empty() || !row) return;
  const int64_t now = platform::Current().MonotonicMs();
  if (!AnswerDue(now)) return;
  State.answered = true;
  State.lastAnswerMs = now;
  SendCtcp("NOTICE", nick, request.request, row->answer(request.argument));
}

void CtcpReplied(const Message& notice, const CtcpMessage& reply) {
  const std::string& nick = NoticeSender(notice);
  if (reply.request == kPing) {
    if (auto ping = FindOwnPing(nick, reply.argument); ping != State.ownPings.end()) {
      const int64_t elapsed = platform::Current().MonotonicMs() - ping->sentMs;
      // A nickname replies once; a channel's request stays for the other members' replies.
      if (!IsChannelPrefix(ping->target.front())) State.ownPings.erase(ping);
      AppendLine("- " + Coloured(11, nick) + "^C3's PING reply^C0: "_cc + SecondsText(elapsed) + " seconds");
      return;
    }
  }
  AppendLine("- " + Coloured(11, nick) + "^C3's "_cc + reply.request + " reply^C0: "_cc + reply.argument);
}

void SendCtcpRequest(const std::string& target, const std::string& request, const std::string& text) {
  const bool connected = ServerEstablished();
  const int64_t now = platform::Current().MonotonicMs();
  const std::string argument = request == kPing ? std::to_string(now) : text;
  SendCtcp("PRIVMSG", target, request, argument);  // tells the user when there is no connection
  if (!connected) return;
  if (request == kPing) {
    if (State.ownPings.size() == kOwnPingsKept) State.ownPings.pop_front();
    State.ownPings.push_back({target, argument, now});
  }
  AppendLine("- ^C3Asked^C11 "_cc + std::string(target) + "^C3 for^C0 "_cc +
             std::string(request));
}

void ResetCtcpState() { State = CtcpState{}; }

}  // namespace irc
