// AWAY, ACCOUNT, CHGHOST and SETNAME change what the member lists keep and show nothing, but
// for the away state of the query focus's nickname; INVITE of others and the standard
// replies show one line each.
#include "irc/state_lines.hpp"

#include <string>

#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "platform/ascii.hpp"
#include "screen/screen.hpp"

namespace irc {

namespace {

using screen::operator""_cc;
using screen::AppendLine;

// The away state last shown for the query focus's nickname, so that it shows once a change.
struct ShownAway {
  std::string nickname;
  bool away = false;
  std::string reason;
};
ShownAway Shown;

// The account "*" says the user is logged out.
std::string AccountOf(std::string_view word) { return word == "*" ? std::string() : std::string(word); }

// The colour code of a standard reply's word.
std::string_view ReplyColour(std::string_view command) {
  if (platform::EqualsInUpperCase(command, "FAIL")) return "\x03" "4";
  if (platform::EqualsInUpperCase(command, "WARN")) return "\x03" "8";
  return "\x03" "3";
}

}  // namespace

// :nick!user@host AWAY [:reason]; without a reason the user is back.
void OnAway(const Message& away) {
  const std::string& nickname = away.SenderNick();
  const bool isAway = away.WordCount() >= 3;
  const std::string reason = isAway ? away.TrailingName() : std::string();
  if (PersonInfo* person = PersonToChange(nickname)) {
    person->away = isAway;
    person->awayReason = reason;
  }
  if (nickname.empty() || !SameName(nickname, Connection.QueryFocus)) return;
  if (SameName(Shown.nickname, nickname) && Shown.away == isAway && Shown.reason == reason) return;
  Shown = {nickname, isAway, reason};
  if (isAway) AppendLine("- ^C11"_cc + nickname + "^C3 is away^C0: "_cc + reason);
  else AppendLine("- ^C11"_cc + nickname + "^C3 is back"_cc);
}

// :nick!user@host ACCOUNT <account or *>
void OnAccount(const Message& account) {
  if (PersonInfo* person = PersonToChange(account.SenderNick())) person->account = AccountOf(account.Parameter(3));
}

// :nick!user@host CHGHOST <new user> <new host>
void OnChghost(const Message& chghost) {
  if (PersonInfo* person = PersonToChange(chghost.SenderNick())) {
    person->user = chghost.Parameter(3);
    person->host = chghost.Parameter(4);
  }
}

// :nick!user@host SETNAME :<real name>
void OnSetname(const Message& setname) {
  if (PersonInfo* person = PersonToChange(setname.SenderNick())) person->realName = setname.TrailingName();
}

// :inviter!user@host INVITE <nick> <channel>
bool TakeInviteOfOther(const Message& invite) {
  const std::string invited = invite.Parameter(3);
  if (IsOwnNickname(invited)) return false;
  AppendLine("- ^C11"_cc + invite.SenderNick() + "^C3 invited^C11 "_cc + invited + "^C3 to^C4 "_cc +
             invite.Parameter(4));
  return true;
}

// FAIL <command> <code> [<context>...] :<description>: the context follows the code.
void OnStandardReply(const Message& reply) {
  std::string line = "- " + std::string(ReplyColour(reply.Command())) + platform::UpperCaseAZ(std::string(reply.Command())) +
                     "\x03" "3 " + reply.Parameter(3) + " " + reply.Parameter(4);
  // Without a ":", the last parameter is the description all the same.
  const bool colon = reply.TrailingColon() != std::string::npos;
  const int lastContext = colon ? reply.WordCount() : reply.WordCount() - 1;
  for (int n = 5; n <= lastContext && !reply.StartsTrailing(n); ++n) line += " " + reply.Parameter(n);
  line += "^C0: "_cc + (reply.WordCount() >= 5 ? reply.TrailingName() : std::string());
  AppendLine(line);
}

// :nick!user@host JOIN <channel> [<account> :<real name>]
void NoteJoinedPerson(const Message& join) {
  PersonInfo* person = PersonToChange(join.SenderNick());
  if (person == nullptr) return;
  person->user = join.SenderUser();
  person->host = join.SenderHost();
  if (join.WordCount() >= 5) {
    person->account = AccountOf(join.Parameter(4));
    person->realName = join.TrailingName();
  }
}

void ForgetShownAway() { Shown = ShownAway{}; }

}  // namespace irc
