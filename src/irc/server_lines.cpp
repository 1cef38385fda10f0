// Server lines: the PING reply, the table of numerics and commands that each parsed line is
// handed to, and the generic display of everything else.
#include "irc/history.hpp"
#include "irc/ignore.hpp"
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "irc/own_lines.hpp"
#include "irc/state_lines.hpp"
#include "irc/tagged_lines.hpp"
#include "irc/windows.hpp"
#include "platform/ascii.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace irc {

namespace {

using screen::operator""_cc;
using screen::AppendLine;

// An empty sender (a line without one) is never the user's own.
bool SenderIsOwn(const Message& msg) { return !msg.SenderNick().empty() && IsOwnNickname(msg.SenderNick()); }

// The reply carries the PING's parameters exactly as they came, after the command word.
void AnswerPing(const Message& msg) {
  const std::string_view line = msg.Line();
  SendLineAhead("PONG" + std::string(line.substr(std::min(msg.CommandEnd(), line.size()))));
  if (settings::OptionOn(settings::kNotifyPing)) {
    AppendLine("- ^C3Replied to server ^C11PING ^C3request."_cc);
  }
}

// A nickname the server names for the user is taken only when it is one word of printable
// bytes: it goes into HALVANE.INI as a line of its own.
void TakeOwnNickname(std::string_view nickname) {
  if (nickname.empty()) return;
  for (char c : nickname) {
    if (static_cast<unsigned char>(c) <= static_cast<unsigned char>(' ')) return;
  }
  settings::Config.Nickname = nickname;
}

// The welcome's first parameter is the nickname the server registered.
void OnWelcome(const Message& msg) {
  AppendLine("001^C0 "_cc + std::string(msg.Line()));
  if (WelcomedWithoutLogin()) return;
  NoteRegistered();
  TakeOwnNickname(msg.Parameter(3));
  HistoryAfterWelcome(Connection.Reconnect.connecting, Connection.Reconnect.channels);
  RejoinChannels();
  JoinLinkChannels();
  FinishLogin();
}

void OnTopicReply(const Message& msg) {
  AppendLine("- ^C3The current topic in^C4 "_cc + msg.Parameter(4) + "^C3 is^C0:^C15 "_cc +
             msg.TrailingText());
}

void OnTopicSetBy(const Message& msg) {
  AppendLine("- ^C3The topic in^C4 "_cc + msg.Parameter(4) + "^C3 was set by^C11 "_cc + msg.Parameter(5));
}

void OnNames(const Message& msg) {
  AppendLine("- ^C3The following users are in^C4 "_cc + ChannelOfNames(msg) + "^C0:^C11 "_cc + msg.TrailingText());
  NamesListed(msg);
}

// The channel of 366: word 5 after a "=" in word 4, otherwise word 4 itself.
void OnEndOfNames(const Message& msg) {
  AppendLine("- ^C3End of^C4 "_cc + msg.Parameter(msg.Word(4) == "=" ? 5 : 4) + "^C3 user list."_cc);
}

void OnNicknameInUse(const Message&) {
  // After a time-out the old connection may still hold the nickname.
  if (!Connection.Registered() && RetryNickname()) return;
  AppendLine("- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc);
  // Once registered, a refused /NICK leaves the user with the nickname the server still has.
  if (!Connection.Registered()) settings::Config.Nickname.clear();
}

void ShowGeneric(const Message& msg);

// 437, a nickname the server holds for now, is refused as one in use while registering; once
// registered it may be about a channel too, and is shown as it comes.
void OnNicknameHeld(const Message& msg) {
  if (Connection.Registered()) return ShowGeneric(msg);
  OnNicknameInUse(msg);
}

// 432: the nickname is not one the server takes; it is shown, with what to do about it.
void OnErroneousNickname(const Message& msg) {
  ShowGeneric(msg);
  AppendLine("- Choose another with^C0 /NICK^C."_cc);
}

void OnTopic(const Message& msg) {
  AppendLine("-^C11 "_cc + msg.SenderNick() + " ^C3changes the topic in^C4 "_cc + msg.Parameter(3) +
             "^C3 to^C0:^C15 "_cc + msg.TrailingText());
}

void OnQuit(const Message& msg) {
  if (SenderIsOwn(msg) && !ReplayingHistory()) {
    AppendLine("- ^C3You have quit IRC. (Reason^C0:^C15 "_cc + msg.TrailingText() + "^C3)"_cc);
    EndConnection(EndReason::OwnQuit);
  } else {
    AppendLine("-^C11 "_cc + msg.SenderNick() + " ^C3has quit IRC. (Reason^C0:^C15 "_cc +
               msg.TrailingText() + "^C3)"_cc);
    if (!ReplayingHistory()) MemberQuit(msg.SenderNick());
  }
}

void OnMode(const Message& msg) {
  if (!ReplayingHistory()) ChannelModesChanged(msg);
  std::string line = "-^C11 "_cc + msg.SenderNick() + " ^C3has set mode:^C15"_cc;
  for (int n = 3; n <= msg.WordCount(); ++n) line += " " + msg.Parameter(n);
  AppendLine(line);
}

// The channel is the first parameter; with extended-join an account and the real name follow
// it.
void OnJoin(const Message& msg) {
  const std::string channel = msg.StartsTrailing(3) ? msg.TrailingName() : msg.Parameter(3);
  if (ReplayingHistory()) {
    const std::string who = SenderIsOwn(msg) ? "- ^C3You have"_cc : "-^C11 "_cc + msg.SenderNick() + " ^C3has"_cc;
    return AppendLine(who + " joined channel^C4 "_cc + channel);
  }
  MemberJoined(channel, msg.SenderNick(), SenderIsOwn(msg));
  NoteJoinedPerson(msg);
  if (SenderIsOwn(msg)) {
    const bool usable = UsableName(channel);
    if (usable) {
      OpenChannelWindow(channel);
      LineBelongsTo(channel);
    }
    AppendLine("- ^C3You have joined channel^C4 "_cc + channel);
    if (!usable) return;
    // A reconnect sets the focus back once its channels are joined again.
    if (Connection.Reconnect.awaited.empty()) FocusOnWithRow(channel);
    JoinArrived(channel);
    AskHistoryAfterJoin(channel);
  } else {
    AppendLine("-^C11 "_cc + msg.SenderNick() + " ^C3has joined channel^C4 "_cc + channel);
  }
}

// The answer to the client's own PING only shows that the server is there.
void OnPong(const Message& msg) { TakeOwnPong(msg.TrailingName()); }

void OnPart(const Message& msg) {
  if (ReplayingHistory()) {
    return AppendLine("-^C11 "_cc + msg.SenderNick() + " ^C3has left channel^C4 "_cc + msg.Parameter(3));
  }
  MemberLeft(msg.Parameter(3), msg.SenderNick(), SenderIsOwn(msg));
  if (SenderIsOwn(msg)) {
    AppendLine("- ^C3You have left channel^C4 "_cc + msg.Parameter(3));
    CloseWindow(msg.Parameter(3));
  } else {
    AppendLine("-^C11 "_cc + msg.SenderNick() + " ^C3has left channel^C4 "_cc + msg.Parameter(3));
  }
}

void OnKick(const Message& msg) {
  const std::string channel = msg.Parameter(3);
  const std::string kicked = msg.Parameter(4);
  const std::string reason = msg.TrailingName();
  const bool replaying = ReplayingHistory();
  if (!replaying) MemberLeft(channel, kicked, IsOwnNickname(kicked));
  if (IsOwnNickname(kicked) && !replaying) {
    AppendLine("- ^C3You have been kicked from^C4 "_cc + channel + " ^C3by^C11 "_cc +
               msg.SenderNick() + " ^C3(Reason^C0:^C15 "_cc + reason + "^C3)"_cc);
    CloseWindow(channel);
    if (settings::OptionOn(settings::kAutoRejoin)) {
      AppendLine("- ^C3Attempting to re-join^C4 "_cc + channel);
      SendLine("JOIN " + channel);
    }
  } else {
    AppendLine("-^C11 "_cc + kicked + " ^C3has been kicked from^C4 "_cc + channel +
               " ^C3by^C11 "_cc + msg.SenderNick() + " ^C3(Reason^C0:^C15 "_cc + reason +
               "^C3)"_cc);
  }
}

void OnNick(const Message& msg) {
  const std::string newNick = msg.TrailingName();
  if (ReplayingHistory()) {
    return AppendLine("-^C11 "_cc + msg.SenderNick() + " ^C3is now known as^C11 "_cc + newNick);
  }
  MemberRenamed(msg.SenderNick(), newNick);
  if (SenderIsOwn(msg)) {
    AppendLine("- ^C3You are now known as^C11 "_cc + newNick);
    TakeOwnNickname(newNick);
  } else {
    AppendLine("-^C11 "_cc + msg.SenderNick() + " ^C3is now known as^C11 "_cc + newNick);
    RenameQuery(msg.SenderNick(), newNick);
  }
}

// The server's names are taken from 005, which is shown as any other line.
void OnServerSupport(const Message& msg) {
  TakeServerSupport(msg);
  TakeHistorySupport(msg);
  ShowGeneric(msg);
}

// A refused log-in is shown as any other line; the connection is then not made again.
void OnLoginRefused(const Message& msg) {
  NoteLoginRefused();
  ShowGeneric(msg);
}

// 900 outside a log-in's exchange is shown as any other line.
void OnLoggedIn(const Message& msg) {
  if (!TakeLoggedIn(msg)) ShowGeneric(msg);
}

// The server's ACK of a labeled line that has nothing else to answer with.
void OnAck(const Message& msg) {
  if (msg.Tag("label")) OnLabeledAck(msg);
  else ShowGeneric(msg);
}

void OnInvite(const Message& msg) {
  if (SenderIgnored(msg)) return;
  if (!TakeInviteOfOther(msg)) ShowGeneric(msg);
}

// 421 or 451 for the CAP of the log-in is not shown; any other is.
void OnUnknownCommand(const Message& msg) {
  if (!TakeUnknownCap(msg)) ShowGeneric(msg);
}

struct LineHandler {
  std::string_view word2;
  void (*handle)(const Message&);
};

// PRIVMSG, by far the most frequent, is looked for first.
constexpr LineHandler kLineHandlers[] = {
    {"PRIVMSG", HandlePrivmsg},  {"PING", AnswerPing},
    {"001", OnWelcome},        {"005", OnServerSupport},
    {"332", OnTopicReply},     {"333", OnTopicSetBy},
    {"353", OnNames},          {"366", OnEndOfNames}, {"433", OnNicknameInUse},
    {"437", OnNicknameHeld},   {"432", OnErroneousNickname},
    {"TOPIC", OnTopic},        {"QUIT", OnQuit},      {"MODE", OnMode},
    {"NOTICE", HandleNotice},
    {"JOIN", OnJoin},          {"PONG", OnPong},      {"PART", OnPart},
    {"KICK", OnKick},          {"NICK", OnNick},
    // What today's capabilities tell of others, and the standard replies.
    {"AWAY", OnAway},          {"ACCOUNT", OnAccount}, {"CHGHOST", OnChghost},
    {"SETNAME", OnSetname},    {"INVITE", OnInvite},   {"ACK", OnAck},
    {"BATCH", OnBatch},
    {"FAIL", OnStandardReply}, {"WARN", OnStandardReply}, {"NOTE", OnStandardReply},
    // The log-in's lines, none of them shown as they come.
    {"CAP", OnCap},            {"AUTHENTICATE", OnAuthenticate},
    {"900", OnLoggedIn},       {"901", OnSaslQuiet},  {"902", OnSaslFailure},
    {"903", OnSaslSuccess},    {"904", OnSaslFailure}, {"905", OnSaslFailure},
    {"906", OnSaslFailure},    {"907", OnSaslQuiet},  {"908", OnSaslMechanisms},
    {"421", OnUnknownCommand}, {"451", OnUnknownCommand},
    {"464", OnLoginRefused},   {"465", OnLoginRefused},
};

// The parameters after the first one (the target) as the line has them, blanks and all, the
// trailing one without its ":"; a trailing parameter that is the only one is shown itself.
std::string ParametersShown(const Message& msg) {
  const std::string_view line = msg.Line();
  const std::size_t trailingColon = msg.TrailingColon();
  const std::size_t target = msg.CommandEnd() + 1;
  if (trailingColon == target) return msg.TrailingText();
  const std::size_t start = target + msg.Word(3).size() + 1;
  if (start >= line.size()) return {};
  std::string shown(line.substr(start));
  if (trailingColon != std::string::npos && trailingColon >= start) shown.erase(trailingColon - start, 1);
  return shown;
}

// Every line that no row of the table takes.
void ShowGeneric(const Message& msg) {
  const std::string_view command = msg.Word(2);
  if (command.empty()) {
    AppendLine(msg.Line());
    return;
  }
  AppendLine(std::string(command) + " " + screen::Coloured(0, ParametersShown(msg)));
}

// The lines a history batch may hold that are shown in their own form; their handlers change
// nothing while history is replayed.
constexpr std::string_view kReplayedCommands[] = {"PRIVMSG", "NOTICE", "JOIN", "PART", "QUIT",
                                                  "KICK",    "NICK",   "TOPIC", "MODE"};

bool Replayable(std::string_view command) {
  for (std::string_view replayed : kReplayedCommands) {
    if (platform::EqualsInUpperCase(command, replayed)) return true;
  }
  return false;
}

// The handler that the line's command names, or the generic display.
void HandleOrShow(const Message& message) {
  const std::string_view command = message.Command();
  if (ReplayingHistory() && !Replayable(command)) {
    // A replayed INVITE of an ignored sender stays hidden as a live one does.
    if (platform::EqualsInUpperCase(command, "INVITE") && SenderIgnored(message)) return;
    return ShowGeneric(message);
  }
  for (const LineHandler& row : kLineHandlers) {
    if (platform::EqualsInUpperCase(command, row.word2)) {
      row.handle(message);
      return;
    }
  }
  ShowGeneric(message);
}

// The lines of one server line belong to the channels and conversations it names.
void Dispatch(const Message& message) {
  BeginServerLine(message);
  HandleOrShow(message);
  EndServerLine();
}

}  // namespace

void HandleMessage(const Message& message) {
  if (message.TagCount() == 0) return Dispatch(message);
  HandleTaggedMessage(message, Dispatch);
}

void HandleServerLine(std::string_view line) {
  Message message;
  ParseMessage(line, message);
  HandleMessage(message);
}

void HandleReceivedLine(std::string_view line) {
  Message message;
  HandleReceivedLine(line, message);
}

void HandleReceivedLine(std::string_view line, Message& storage) {
  ParseReceivedMessage(line, storage);
  HandleMessage(storage);
}

}  // namespace irc
