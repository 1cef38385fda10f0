// Server lines: the prepared line, the PING reply, the table of numerics and commands, and
// the generic display of everything else.
#include "irc/irc.hpp"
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

constexpr int64_t kFirstReplyNumeric = 200;  // 200 to 299 show their trailing text
constexpr int64_t kLastReplyNumeric = 299;

// A leading ":" marks the sender of a line and the trailing text or name of a parameter.
bool StartsWithColon(std::string_view text) { return !text.empty() && text.front() == ':'; }

const std::string& Word(int n) { return Words[n]; }

bool SenderIsOwn() { return IsOwnNickname(Prepared.SenderNick); }

// The channel of 353 and 366: word 5 after a "=" in word 4, otherwise word 4 itself.
const std::string& NamesChannel() { return Word(4) == "=" ? Word(5) : Word(4); }

// Everything derived from the line in Prepared.Line, which has no leading ":" by now.
void Prepare() {
  auto& p = Prepared;
  // The sender, the command and the first ":" lie within the first 64 bytes of nearly every
  // line: where the blanks, "!" and ":" are among them is found in one pass.
  const HeadMarks marks = MarksOf(p.Line);
  // Each field is assigned in place, so that its storage is reused from line to line. The
  // words are read from Prepared.Line itself, which stays as it is until the next line.
  Words.SplitInPlace(p.Line, marks.blanks);
  // The first "!" of the line is in word 1 when it comes before word 1's end.
  CopyInto(p.SenderNick, Words.View(1).substr(0, FirstMarked(marks.bangs, p.Line, '!')));
  std::size_t colon = FirstMarked(marks.colons, p.Line, ':');
  CopyInto(p.TrailingText, std::string_view(p.Line).substr(colon == std::string::npos ? 0 : colon + 1));
}

// TrailingText without a leading ":".
std::string TrailingName() {
  const std::string& text = Prepared.TrailingText;
  return text.substr(StartsWithColon(text) ? 1 : 0);
}

// The reply carries the PING's parameters exactly as they came, after the command word.
void AnswerPing() {
  SendLine("PONG" + Prepared.Line.substr(Word(1).size()));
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
  Connection.Registered = true;
  std::string_view nickname = Word(3);
  if (StartsWithColon(nickname)) nickname.remove_prefix(1);
  TakeOwnNickname(nickname);
}

void OnTopicReply() {
  AppendLine("- ^C3The current topic in^C4 "_cc + Word(4) + "^C3 is^C0:^C15 "_cc +
             Prepared.TrailingText);
}

void OnTopicSetBy() {
  AppendLine("- ^C3The topic in^C4 "_cc + Word(4) + "^C3 was set by^C11 "_cc + Word(5));
}

void OnNames() {
  AppendLine("- ^C3The following users are in^C4 "_cc + NamesChannel() + "^C0:^C11 "_cc +
             Prepared.TrailingText);
}

void OnEndOfNames() {
  AppendLine("- ^C3End of^C4 "_cc + NamesChannel() + "^C3 user list."_cc);
}

void OnNicknameInUse() {
  AppendLine("- ^C3Nickname already in use! You must supply a new one with the ^C0/NICK^C3 command."_cc);
  // Once registered, a refused /NICK leaves the user with the nickname the server still has.
  if (!Connection.Registered) settings::Config.Nickname.clear();
}

void OnTopic() {
  AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3changes the topic in^C4 "_cc + Word(3) +
             "^C3 to^C0:^C15 "_cc + Prepared.TrailingText);
}

void OnQuit() {
  if (SenderIsOwn()) {
    AppendLine("- ^C3You have quit IRC. (Reason^C0:^C15 "_cc + Prepared.TrailingText + "^C3)"_cc);
    Connection.ServerAddress.clear();
    Connection.QueryFocus.clear();
    net::TcpClose(Connection.ServerHandle);
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3has quit IRC. (Reason^C0:^C15 "_cc +
               Prepared.TrailingText + "^C3)"_cc);
  }
}

void OnMode() {
  std::string line = "-^C11 "_cc + Prepared.SenderNick + " ^C3has set mode:^C15"_cc;
  for (int n = 3; n <= Words.WordCount(); ++n) line += " " + Word(n);
  AppendLine(line);
}

void OnJoin() {
  const std::string channel = TrailingName();
  if (SenderIsOwn()) {
    AppendLine("- ^C3You have joined channel^C4 "_cc + channel);
    AppendLine("- ^C3Changing query focus to^C4 "_cc + channel);
    Connection.QueryFocus = channel;
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3has joined channel^C4 "_cc + channel);
  }
}

void OnPong() {}

void OnPart() {
  if (SenderIsOwn()) {
    AppendLine("- ^C3You have left channel^C4 "_cc + Word(3));
    AppendLine("- ^C3Changing query focus to^C4 <none>"_cc);
    Connection.QueryFocus.clear();
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3has left channel^C4 "_cc + Word(3));
  }
}

void OnKick() {
  const std::string channel = Word(3);
  const std::string reason = TrailingName();
  if (IsOwnNickname(Word(4))) {
    AppendLine("- ^C3You have been kicked from^C4 "_cc + channel + " ^C3by^C11 "_cc +
               Prepared.SenderNick + " ^C3(Reason^C0:^C15 "_cc + reason + "^C3)"_cc);
    AppendLine("- ^C3Changing query focus to^C4 <none>"_cc);
    Connection.QueryFocus.clear();
    if (settings::OptionOn(settings::kAutoRejoin)) {
      AppendLine("- ^C3Attempting to re-join^C4 "_cc + channel);
      SendLine("JOIN " + channel);
    }
  } else {
    AppendLine("-^C11 "_cc + Word(4) + " ^C3has been kicked from^C4 "_cc + channel +
               " ^C3by^C11 "_cc + Prepared.SenderNick + " ^C3(Reason^C0:^C15 "_cc + reason +
               "^C3)"_cc);
  }
}

void OnNick() {
  const std::string newNick = TrailingName();
  if (SenderIsOwn()) {
    AppendLine("- ^C3You are now known as^C11 "_cc + newNick);
    TakeOwnNickname(newNick);
  } else {
    AppendLine("-^C11 "_cc + Prepared.SenderNick + " ^C3is now known as^C11 "_cc + newNick);
  }
}

struct LineHandler {
  std::string_view word2;
  void (*handle)();
};

// PRIVMSG, by far the most frequent, is looked for first.
constexpr LineHandler kLineHandlers[] = {
    {"PRIVMSG", HandlePrivmsg},
    {"001", OnWelcome},        {"332", OnTopicReply}, {"333", OnTopicSetBy},
    {"353", OnNames},          {"366", OnEndOfNames}, {"433", OnNicknameInUse},
    {"TOPIC", OnTopic},        {"QUIT", OnQuit},      {"MODE", OnMode},
    {"NOTICE", HandleNotice},
    {"JOIN", OnJoin},          {"PONG", OnPong},      {"PART", OnPart},
    {"KICK", OnKick},          {"NICK", OnNick},
};

// Every line that no row of the table takes.
void ShowGeneric() {
  const std::string& word2 = Word(2);
  if (word2.empty()) {
    AppendLine(Prepared.Line);
    return;
  }
  int64_t number = net::ReadDecimal(word2);
  if (number >= kFirstReplyNumeric && number <= kLastReplyNumeric) {
    AppendLine(word2 + " ^C0"_cc + Prepared.TrailingText);
    return;
  }
  // The text after the first three words and the single blank that follows each.
  std::size_t start = Word(1).size() + word2.size() + Word(3).size() + 3;
  std::string rest = start < Prepared.Line.size() ? Prepared.Line.substr(start) : std::string();
  std::size_t colon = rest.find(':');
  if (colon != std::string::npos) rest.erase(colon, 1);
  AppendLine(word2 + " ^C0"_cc + rest);
}

void Dispatch() {
  Prepare();
  if (platform::EqualsInUpperCase(Words.View(1), "PING")) {
    AnswerPing();
    return;
  }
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

bool IsOwnNickname(std::string_view word) {
  return platform::EqualsIgnoringCaseAZ(word, settings::Config.Nickname);
}

void HandleServerLine(std::string_view line) {
  CopyInto(Prepared.Line, line.substr(StartsWithColon(line) ? 1 : 0));
  Dispatch();
}

void HandleReceivedLine(std::string_view line) {
  // A leading ":" reads the same in both character sets, so it is left out of the copy when
  // it is there to begin with; a line may also begin with one only once it is read.
  std::string& text = Prepared.Line;
  const bool colonFirst = StartsWithColon(line);
  CopyInto(text, line.substr(colonFirst ? 1 : 0));
  platform::ReadUtf8InPlace(text);
  if (!colonFirst && StartsWithColon(text)) text.erase(0, 1);
  Dispatch();
}

}  // namespace irc
