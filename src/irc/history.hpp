// The server's history of a channel or private conversation (chathistory): asked for after
// the user's JOIN, a new query and a reconnect, and by /HISTORY; shown under a heading once
// its batch has ended, without the lines already shown. Inside irc/ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace irc {

class Message;

// How many messages are asked for: after a JOIN or a new query, after a reconnect, and the
// most /HISTORY asks for. Each at most the server's CHATHISTORY value.
inline constexpr int kRecentMessages = 20;
inline constexpr int kMissedMessages = 100;
inline constexpr int kMostOlderMessages = 100;
// How many shown messages are remembered so that none shows twice.
inline constexpr std::size_t kShownMessagesKept = 5000;
// Past these, a hostile or broken server's lines add nothing more: the conversations whose
// last message is remembered, the private ones of a connection, the requests unanswered.
inline constexpr std::size_t kConversationsKept = 1000;
inline constexpr std::size_t kPrivateConversationsKept = 200;
inline constexpr std::size_t kPendingRequestsKept = 100;

// True when the server keeps history for this client.
bool HistoryAvailable();
// CHATHISTORY from a 005 line: the most messages one request may ask for (0: no maximum).
void TakeHistorySupport(const Message& support);

// The user's own JOIN of `channel` has arrived: its latest messages are asked for, those
// since the last one shown when the channel is one a reconnect joined again.
void AskHistoryAfterJoin(std::string_view channel);
// A /QUERY of a nickname, or the first private message from or to one on this connection.
void AskHistoryOfConversation(std::string_view nickname);
// The welcome of a connection: after a reconnect, the channels it joins again and the
// private conversations of the dropped connection are those whose missed lines are asked for.
void HistoryAfterWelcome(bool reconnected, const std::vector<std::string>& rejoined);
// /HISTORY: the `count` messages of `target` before the oldest one shown.
void AskOlderHistory(std::string_view target, int count);

// A PRIVMSG or NOTICE has been shown, with its msgid and time tags (empty: none): they are
// the last (or oldest) of its conversation, and it is not to be shown again.
void NoteMessageShown(const Message& message, std::string_view msgid, std::string_view time);
// True when a history line was shown already (by msgid, else by time, sender and text).
bool AlreadyShown(std::string_view msgid, std::string_view time, const Message& message);

// The request a chathistory batch of `target` answers, taken when the batch opens.
struct HistoryAnswer {
  enum class Kind : uint8_t { Unasked, Recent, Missed, Older };
  Kind kind = Kind::Unasked;
  int asked = 0;  // how many messages were asked for
};
HistoryAnswer TakeHistoryRequest(std::string_view target);
// The heading a batch that has ended is shown under, with `received` lines of which `fresh`
// were not shown before; empty for none.
std::string HistoryHeading(const HistoryAnswer& answer, std::string_view target, std::size_t received,
                           std::size_t fresh);

// The connection has ended: its private conversations are kept for a reconnect.
void HistoryConnectionEnded();
// A fresh process.
void ForgetHistory();

}  // namespace irc
