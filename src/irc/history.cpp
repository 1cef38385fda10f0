// Asking the server for history, and what of it has been shown: the last and oldest message
// of each conversation (for the next request's reference) and the messages shown lately (so
// that none shows twice).
#include "irc/history.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "irc/capabilities.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "platform/ascii.hpp"
#include "screen/screen.hpp"

namespace irc {

namespace {

using screen::operator""_cc;
using Kind = HistoryAnswer::Kind;

// The newest and the oldest message shown of a conversation.
struct Conversation {
  // The msgid and time of a pair are written together from one message, and either may be empty
  // when the server sent only the other tag.
  std::string lastMsgid, lastTime;
  std::string oldestMsgid, oldestTime;
};

// A request sent and not yet answered; its batch is matched to it by target name alone.
struct PendingRequest {
  std::string target;
  HistoryAnswer answer;
};

// conversations and shown outlive a connection, while pending, privates and serverMaximum describe
// the present one and are reset when it ends.
struct HistoryState {
  int serverMaximum = 0;  // 0: no maximum
  // Keyed by the folded target; kept across connections, so that a reconnect knows what
  // was shown last.
  std::unordered_map<std::string, Conversation> conversations;
  // In the order sent: with two requests for one target, the first batch to open takes the earlier
  // entry.
  std::deque<PendingRequest> pending;
  // The private conversations of this connection, and of the dropped one.
  std::vector<std::string> privates, droppedPrivates;
  // The channels a reconnect joins again, whose JOIN asks for what was missed.
  std::vector<std::string> rejoining;
  // Holds the same keys as shownOrder, which gives their age; both must change together or the
  // limit no longer holds.
  std::unordered_set<std::string> shown;
  std::deque<std::string> shownOrder;
};
HistoryState State;

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& known : names) {
    if (SameName(known, name)) return true;
  }
  return false;
}

void RemoveName(std::vector<std::string>& names, std::string_view name) {
  std::erase_if(names, [&](const std::string& known) { return SameName(known, name); });
}

// With a server maximum of 50, a count of 100 becomes 50 and a count of 20 stays 20.
int Capped(int count) { return State.serverMaximum > 0 ? std::min(count, State.serverMaximum) : count; }

// Now, in the form of a time tag, for a request with nothing shown to refer to.
std::string TimeTagOfNow() {
  // One clock reading gives both the seconds and the milliseconds, so the two parts belong to the
  // same instant.
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

// Records the capped count, not the wanted one, because HistoryHeading compares the lines received
// with what was really asked for.
void Ask(std::string_view subcommand, std::string_view target, const std::string& reference, Kind kind, int count) {
  const int asked = Capped(count);
  SendLine("CHATHISTORY " + std::string(subcommand) + " " + std::string(target) + " " + reference + " " +
           std::to_string(asked));
  // At the limit the oldest request gives way; a batch that still answers it finds no entry and
  // counts as Unasked, unless another request for that target waits.
  if (State.pending.size() == kPendingRequestsKept) State.pending.pop_front();
  State.pending.push_back({std::string(target), {kind, asked}});
}

// The reference of the newest message shown of `target`: msgid=, else timestamp=; empty
// when nothing of it was shown.
std::string LastReference(std::string_view target) {
  const auto found = State.conversations.find(FoldName(target));
  if (found == State.conversations.end()) return {};
  if (!found->second.lastMsgid.empty()) return "msgid=" + found->second.lastMsgid;
  if (!found->second.lastTime.empty()) return "timestamp=" + found->second.lastTime;
  return {};
}

// Without a reference there is no point to resume from, so the request falls back to the latest
// messages and is headed as Recent, not Missed.
void AskMissed(std::string_view target) {
  const std::string reference = LastReference(target);
  if (reference.empty()) return Ask("LATEST", target, "*", Kind::Recent, kRecentMessages);
  Ask("LATEST", target, reference, Kind::Missed, kMissedMessages);
}

// The conversation a PRIVMSG or NOTICE belongs to: the channel, or the other party.
std::string ConversationOf(const Message& message) {
  // A message addressed to the user is filed under its sender; one the user sent, or one to a
  // channel, under its target.
  const std::string target = message.Parameter(3);
  if (!IsOwnNickname(target)) return target;
  return message.SenderNick();
}

// The leading "t" keeps these keys apart from the msgid keys, which begin with "m".
std::string ContentKey(std::string_view time, const Message& message) {
  return "t" + std::string(time) + " " + message.SenderNick() + " " + message.TrailingText();
}

// A key already held keeps its place in the order, so seeing a message again doesn't delay its
// removal.
void Remember(std::string key) {
  if (State.shown.contains(key)) return;
  if (State.shownOrder.size() == kShownMessagesKept) {
    // The set entry goes first, as front() is no longer there to look up once the deque is popped.
    State.shown.erase(State.shownOrder.front());
    State.shownOrder.pop_front();
  }
  State.shown.insert(key);
  State.shownOrder.push_back(std::move(key));
}

}  // namespace

bool HistoryAvailable() { return CapEnabled(Cap::Chathistory) && CapEnabled(Cap::Batch); }

void TakeHistorySupport(const Message& support) {
  // The tokens of a 005 line follow the server, the numeric and the nickname, so they start at
  // word 4 and end before the trailing text.
  for (int n = 4; n <= support.WordCount() && !support.StartsTrailing(n); ++n) {
    const std::string_view token = support.Word(n);
    if (token.starts_with("CHATHISTORY=")) State.serverMaximum = static_cast<int>(net::ReadDecimal(token.substr(12)));
  }
}

void AskHistoryAfterJoin(std::string_view channel) {
  if (!HistoryAvailable()) return;
  if (Contains(State.rejoining, channel)) {
    // Taken out once used, so that a later JOIN of the channel on this connection asks for recent
    // messages again.
    RemoveName(State.rejoining, channel);
    return AskMissed(channel);
  }
  Ask("LATEST", channel, "*", Kind::Recent, kRecentMessages);
}

void AskHistoryOfConversation(std::string_view nickname) {
  // The empty check must stay ahead of nickname[0].
  if (nickname.empty() || State.privates.size() >= kPrivateConversationsKept || Contains(State.privates, nickname) ||
      IsChannelPrefix(nickname[0])) {
    return;
  }
  // Noted even when history is unavailable: this stops a second request, and a reconnect may then
  // ask for what was missed.
  State.privates.emplace_back(nickname);
  if (HistoryAvailable()) Ask("LATEST", nickname, "*", Kind::Recent, kRecentMessages);
}

// Must run before the JOINs of a reconnect come back, since AskHistoryAfterJoin reads the
// rejoining list filled here.
void HistoryAfterWelcome(bool reconnected, const std::vector<std::string>& rejoined) {
  State.pending.clear();
  State.privates.clear();
  State.rejoining.clear();
  std::vector<std::string> dropped = std::move(State.droppedPrivates);
  State.droppedPrivates.clear();
  if (!reconnected) return;
  State.rejoining = rejoined;
  for (const std::string& nickname : dropped) {
    // Listed directly, so the next private message with this nickname doesn't ask for recent lines
    // on top of the missed ones.
    State.privates.push_back(nickname);
    if (HistoryAvailable()) AskMissed(nickname);
  }
}

void AskOlderHistory(std::string_view target, int count) {
  std::string reference;
  const auto found = State.conversations.find(FoldName(target));
  if (found != State.conversations.end() && !found->second.oldestMsgid.empty()) {
    reference = "msgid=" + found->second.oldestMsgid;
  } else if (found != State.conversations.end() && !found->second.oldestTime.empty()) {
    reference = "timestamp=" + found->second.oldestTime;
  } else {
    reference = "timestamp=" + TimeTagOfNow();
  }
  Ask("BEFORE", target, reference, Kind::Older, count);
}

void NoteMessageShown(const Message& message, std::string_view msgid, std::string_view time) {
  if (!HistoryAvailable() || (msgid.empty() && time.empty())) return;
  std::string key = FoldName(ConversationOf(message));
  // A full table still updates the conversations it holds; only new ones are turned away.
  if (State.conversations.size() >= kConversationsKept && !State.conversations.contains(key)) return;
  Conversation& conversation = State.conversations[std::move(key)];
  // Time tags of one form compare as text.
  if (conversation.lastTime.empty() || time.empty() || time >= conversation.lastTime) {
    conversation.lastMsgid = msgid;
    conversation.lastTime = time;
  }
  if (conversation.oldestTime.empty() || (!time.empty() && time < conversation.oldestTime)) {
    conversation.oldestMsgid = msgid;
    conversation.oldestTime = time;
  }
  // The key must be built exactly as AlreadyShown builds it, or repeats go unnoticed.
  Remember(msgid.empty() ? ContentKey(time, message) : "m" + std::string(msgid));
}

bool AlreadyShown(std::string_view msgid, std::string_view time, const Message& message) {
  return State.shown.contains(msgid.empty() ? ContentKey(time, message) : "m" + std::string(msgid));
}

HistoryAnswer TakeHistoryRequest(std::string_view target) {
  for (auto it = State.pending.begin(); it != State.pending.end(); ++it) {
    if (SameName(it->target, target)) {
      // Copied before the erase, which destroys the entry.
      const HistoryAnswer answer = it->answer;
      State.pending.erase(it);
      return answer;
    }
  }
  return {};
}

std::string HistoryHeading(const HistoryAnswer& answer, std::string_view target, std::size_t received,
                           std::size_t fresh) {
  if (fresh == 0) return {};
  const std::string name(target);
  switch (answer.kind) {
    case Kind::Recent: return "- ^C3Recent in^C4 "_cc + name;
    case Kind::Older: return "- ^C3Older in^C4 "_cc + name;
    case Kind::Missed: {
      std::string heading = "- ^C3Missed in^C4 "_cc + name + "^C3 while away: "_cc + std::to_string(fresh) +
                            (fresh == 1 ? " line" : " lines");
      // Compares received, not fresh: if 100 were asked for and 100 came, 3 of them already shown,
      // the limit was still reached and older lines may remain.
      if (answer.asked > 0 && received >= static_cast<std::size_t>(answer.asked)) heading += " (older lines not fetched)";
      return heading;
    }
    case Kind::Unasked: break;
  }
  return {};
}

// Adds to droppedPrivates instead of replacing it, so that a reconnect that fails before its
// welcome loses none of the names saved earlier.
void HistoryConnectionEnded() {
  for (std::string& nickname : State.privates) {
    if (!Contains(State.droppedPrivates, nickname)) State.droppedPrivates.push_back(std::move(nickname));
  }
  State.privates.clear();
  State.pending.clear();
  State.serverMaximum = 0;  // the next server says its own
}

void ForgetHistory() { State = HistoryState{}; }

}  // namespace irc
