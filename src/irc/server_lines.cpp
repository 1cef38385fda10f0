// Server lines: the prepared line, the PING reply, the table of numerics and commands, and
// the generic display of everything else.
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "irc/members.hpp"
#include "irc/words.hpp"
#include "platform/ascii.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace irc {

PreparedLineState Prepared;

namespace {

using screen::operator""_cc;
using screen::AppendLine;

// A leading ":" marks the sender of a line and the trailing text or name of a parameter.
bool StartsWithColon(std::string_view text) { return !text.empty() && text.front() == ':'; }

// An empty sender (a line without one) is never the user's own.
bool SenderIsOwn() { return !Prepared.SenderNick.empty() && IsOwnNickname(Prepared.SenderNick); }

// The last middle parameter of a line without a trailing one: its last word when that comes
// after the command; empty text when the line has no parameter.
std::string_view LastMiddleParameter() {
  std::string_view line = Prepared.Line;
  if (!line.empty() && line.back() == ' ') line.remove_suffix(1);  // a blank at the very end starts no word
  const std::size_t blank = line.rfind(' ');
  const std::size_t last = blank == std::string_view::npos ? 0 : blank + 1;
  return last > Prepared.CommandEnd ? line.substr(last) : std::string_view();
}

// Everything derived from the line in Prepared.Line, which has no leading ":" by now;
// `hasSender` tells whether it had one.
void Prepare(bool hasSender) {
  auto& p = Prepared;
  // The sender, the command and the trailing " :" lie within the first 64 bytes of nearly
  // every line: where the blanks, "!" and the ":" after a blank are among them is found in
  // one pass.
  const HeadMarks marks = MarksOf(p.Line);
  // Each field is assigned in place, so that its storage is reused from line to line. The
  // words are read from Prepared.Line itself, which stays as it is until the next line.
  Words.SplitInPlace(p.Line, marks.blanks, hasSender ? 1 : 2);
  const std::string_view sender = Words.View(1);
  // The first "!" of the line is in word 1 when it comes before word 1's end.
  CopyInto(p.SenderNick, sender.substr(0, FirstMarked(marks.bangs, p.Line, '!')));
  p.CommandEnd = (hasSender ? sender.size() + 1 : 0) + Words.View(2).size();
  // The trailing parameter begins at the first " :" from the blank after the sender on.
  p.TrailingColon = FirstColonAfterBlank(marks, p.Line, sender.size());
  if (p.TrailingColon != std::string::npos) {
    CopyInto(p.TrailingText, std::string_view(p.Line).substr(p.TrailingColon + 1));
  } else {
    CopyInto(p.TrailingText, LastMiddleParameter());
  }
}

// TrailingText without a leading ":".
std::string TrailingName() {
  const std::string& text = Prepared.TrailingText;
  return text.substr(StartsWithColon(text) ? 1 : 0);
}

// The reply carries the PING's parameters exactly as they came, after the command word.
void AnswerPing() {
  SendLineAhead("PONG" + Prepared.Line.substr(std::min(Prepared.CommandEnd, Prepared.Line.size())));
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
void OnWelcome() {
  AppendLine("001^C0 "_cc + Prepared.Line);
  NoteRegistered();
  TakeOwnNickname(Parameter(3));
  RejoinChannels();
  JoinLinkChannels();
  FinishLogin();
}

void OnTopicReply() {
  AppendLine("- ^C3The current topic in^C4 "_cc + Parameter(4) + "^C3 is^C0:^C15 "_cc +
             Prepared.TrailingText);
}

void OnTopicSetBy() {
  AppendLine("- ^C3The topic in^C4 "_cc + Parameter(4) + "^C3 was set by^C11 "_cc + Parameter(5));
}

// The channel of 353: word 5 after a "=", "@" or "*" (public, secret, private) in word 4,
// otherwise word 4 itself.
void OnNames() {
  const std::string_view kind = Words.View(4);
  const bool kindGiven = kind == "=" || kind == "@" || kind == "*";
  const std::string channel = Parameter(kindGiven ? 5 : 4);
  AppendLine("- ^C3The following users are in^C4 "_cc + channel + "^C0:^C11 "_cc + Prepared.TrailingText);
  NamesListed(channel, Prepared.TrailingText);
}

// The channel of 366: word 5 after a "=" in word 4, otherwise word 4 itself.
void OnEndOfNames() {
  AppendLine("- ^C3End of^C4 "_cc + Parameter(Words.View(4) == "=" ? 5 : 4) + "^C3 user list."_cc);
}

void OnNicknameInUse() {
  // After a time-out the old connection may still hold the nickname.
  if (!Connection.Registered() && RetryNickname()) return;
  AppendLine("- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc);
  // Once registered, a refused /NICK leaves the user with the nickname the server still has.
  if (!Connection.Registered()) settings::Config.Nickname.clear();
}

void OnTopic() {
  AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3changes the topic in^C4 "_cc + Parameter(3) +
             "^C3 to^C0:^C15 "_cc + Prepared.TrailingText);
}

void OnQuit() {
  if (SenderIsOwn()) {
    AppendLine("- ^C3You have quit IRC. (Reason^C0:^C15 "_cc + Prepared.TrailingText + "^C3)"_cc);
    EndConnection(EndReason::OwnQuit);
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3has quit IRC. (Reason^C0:^C15 "_cc +
               Prepared.TrailingText + "^C3)"_cc);
    MemberQuit(Prepared.SenderNick);
  }
}

void OnMode() {
  std::string line = "-^C11 "_cc + Prepared.SenderNick + " ^C3has set mode:^C15"_cc;
  for (int n = 3; n <= Words.WordCount(); ++n) line += " " + Parameter(n);
  AppendLine(line);
}

void OnJoin() {
  const std::string channel = TrailingName();
  MemberJoined(channel, Prepared.SenderNick, SenderIsOwn());
  if (SenderIsOwn()) {
    AppendLine("- ^C3You have joined channel^C4 "_cc + channel);
    AppendLine("- ^C3Changing query focus to^C4 "_cc + channel);
    Connection.QueryFocus = channel;
    JoinArrived(channel);
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3has joined channel^C4 "_cc + channel);
  }
}

// The answer to the client's own PING only shows that the server is there.
void OnPong() { TakeOwnPong(TrailingName()); }

void OnPart() {
  MemberLeft(Parameter(3), Prepared.SenderNick, SenderIsOwn());
  if (SenderIsOwn()) {
    AppendLine("- ^C3You have left channel^C4 "_cc + Parameter(3));
    AppendLine("- ^C3Changing query focus to^C4 <none>"_cc);
    Connection.QueryFocus.clear();
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3has left channel^C4 "_cc + Parameter(3));
  }
}

void OnKick() {
  const std::string channel = Parameter(3);
  const std::string kicked = Parameter(4);
  const std::string reason = TrailingName();
  MemberLeft(channel, kicked, IsOwnNickname(kicked));
  if (IsOwnNickname(kicked)) {
    AppendLine("- ^C3You have been kicked from^C4 "_cc + channel + " ^C3by^C11 "_cc +
               Prepared.SenderNick + " ^C3(Reason^C0:^C15 "_cc + reason + "^C3)"_cc);
    AppendLine("- ^C3Changing query focus to^C4 <none>"_cc);
    Connection.QueryFocus.clear();
    if (settings::OptionOn(settings::kAutoRejoin)) {
      AppendLine("- ^C3Attempting to re-join^C4 "_cc + channel);
      SendLine("JOIN " + channel);
    }
  } else {
    AppendLine("-^C11 "_cc + kicked + " ^C3has been kicked from^C4 "_cc + channel +
               " ^C3by^C11 "_cc + Prepared.SenderNick + " ^C3(Reason^C0:^C15 "_cc + reason +
               "^C3)"_cc);
  }
}

void OnNick() {
  const std::string newNick = TrailingName();
  MemberRenamed(Prepared.SenderNick, newNick);
  if (SenderIsOwn()) {
    AppendLine("- ^C3You are now known as^C11 "_cc + newNick);
    TakeOwnNickname(newNick);
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3is now known as^C11 "_cc + newNick);
  }
}

void ShowGeneric();

// The server's names are taken from 005, which is shown as any other line.
void OnServerSupport() {
  TakeServerSupport();
  ShowGeneric();
}

// A refused log-in is shown as any other line; the connection is then not made again.
void OnLoginRefused() {
  NoteLoginRefused();
  ShowGeneric();
}

// 421 for the CAP of the log-in is not shown; any other is.
void OnUnknownCommand() {
  if (!TakeUnknownCap()) ShowGeneric();
}

struct LineHandler {
  std::string_view word2;
  void (*handle)();
};

// PRIVMSG, by far the most frequent, is looked for first.
constexpr LineHandler kLineHandlers[] = {
    {"PRIVMSG", HandlePrivmsg},  {"PING", AnswerPing},
    {"001", OnWelcome},        {"005", OnServerSupport},
    {"332", OnTopicReply},     {"333", OnTopicSetBy},
    {"353", OnNames},          {"366", OnEndOfNames}, {"433", OnNicknameInUse},
    {"TOPIC", OnTopic},        {"QUIT", OnQuit},      {"MODE", OnMode},
    {"NOTICE", HandleNotice},
    {"JOIN", OnJoin},          {"PONG", OnPong},      {"PART", OnPart},
    {"KICK", OnKick},          {"NICK", OnNick},
    // The log-in's lines, none of them shown as they come.
    {"CAP", OnCap},            {"AUTHENTICATE", OnAuthenticate},
    {"900", OnLoggedIn},       {"901", OnSaslQuiet},  {"902", OnSaslFailure},
    {"903", OnSaslSuccess},    {"904", OnSaslFailure}, {"905", OnSaslFailure},
    {"906", OnSaslFailure},    {"907", OnSaslQuiet},  {"908", OnSaslMechanisms},
    {"421", OnUnknownCommand},
    {"464", OnLoginRefused},   {"465", OnLoginRefused},
};

// The parameters after the first one (the target) as the line has them, blanks and all, the
// trailing one without its ":"; a trailing parameter that is the only one is shown itself.
std::string ParametersShown() {
  const auto& p = Prepared;
  const std::size_t target = p.CommandEnd + 1;
  if (p.TrailingColon == target) return p.TrailingText;
  const std::size_t start = target + Words.View(3).size() + 1;
  if (start >= p.Line.size()) return {};
  std::string shown = p.Line.substr(start);
  if (p.TrailingColon != std::string::npos && p.TrailingColon >= start) shown.erase(p.TrailingColon - start, 1);
  return shown;
}

// Every line that no row of the table takes.
void ShowGeneric() {
  const std::string_view command = Words.View(2);
  if (command.empty()) {
    AppendLine(Prepared.Line);
    return;
  }
  AppendLine(std::string(command) + " " + screen::Coloured(0, ParametersShown()));
}

void Dispatch(bool hasSender) {
  Prepare(hasSender);
  const std::string_view word2 = Words.View(2);
  for (const LineHandler& row : kLineHandlers) {
    if (platform::EqualsInUpperCase(word2, row.word2)) {
      row.handle();
      return;
    }
  }
  ShowGeneric();
}

}  // namespace

std::string Parameter(int n) {
  std::string_view word = Words.View(n);
  if (!word.empty() && static_cast<std::size_t>(word.data() - Prepared.Line.data()) == Prepared.TrailingColon) {
    word.remove_prefix(1);
  }
  return std::string(word);
}

void HandleServerLine(std::string_view line) {
  const bool hasSender = StartsWithColon(line);
  CopyInto(Prepared.Line, line.substr(hasSender ? 1 : 0));
  Dispatch(hasSender);
}

void HandleReceivedLine(std::string_view line) {
  // A leading ":" reads the same in both character sets, so it is left out of the copy when
  // it is there to begin with; a line may also begin with one only once it is read.
  std::string& text = Prepared.Line;
  const bool colonFirst = StartsWithColon(line);
  CopyInto(text, line.substr(colonFirst ? 1 : 0));
  platform::ReadUtf8InPlace(text);
  const bool colonOnceRead = !colonFirst && StartsWithColon(text);
  if (colonOnceRead) text.erase(0, 1);
  Dispatch(colonFirst || colonOnceRead);
}

}  // namespace irc
