// The server's names and the members of the user's channels: how the server compares names
// (its 005 CASEMAPPING), which bytes begin a channel (CHANTYPES) or mark a member's status
// (PREFIX), which channels the user is in and who is in each and spoke there last, and from
// these the channels a reconnect joins again and the candidates that the input line's Tab
// completion offers. This is the one record of the user's channels.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace irc {

// ---- The server's names ---------------------------------------------------------------

class Message;

// Takes CASEMAPPING, CHANTYPES and PREFIX from a 005 line; a "-NAME" puts that one back as it
// is before any 005.
void TakeServerSupport(const Message& support);
// The name in lower case as the case mapping has it: A to Z become a to z (ascii), and
// [ ] \ ~ become { } | ^ too (rfc1459; strict-rfc1459 leaves ~ as it is). Every other byte,
// the CP437 ones above 127 among them, stays as it is.
std::string FoldName(std::string_view name);
// True when `a` and `b` are the same name as the case mapping compares them.
bool SameName(std::string_view a, std::string_view b);
// The other byte that the case mapping takes for the same as `c` (its other case, or the
// partner of [ ] \ ~ and { } | ^ where the mapping pairs them); `c` itself when there is none.
char OtherCaseOf(char c);
// True when a word beginning with `c` names a channel (CHANTYPES, "#&" before any 005).
bool IsChannelPrefix(char c);
// A channel or nickname from the server is taken (as the query focus, a channel to rejoin or
// a member) only when it holds no blank and no byte below 20h: such a byte would reach the
// wire in the lines sent to it. One that does is still shown.
bool UsableName(std::string_view name);

// ---- Members --------------------------------------------------------------------------

// Past these, a hostile or broken server's lines add nothing more: channels the user is in,
// members kept per channel and in all channels together, and the bytes of one kept nickname.
// Together they hold the members' memory to some tens of megabytes.
inline constexpr std::size_t kMaxChannelsKept = 100;
inline constexpr std::size_t kMaxMembersPerChannel = 20000;
inline constexpr std::size_t kMaxMembersKept = 200000;
inline constexpr std::size_t kMaxNicknameBytes = 64;

// The channel that a 353 lists: word 5 after a "=", "@" or "*" (public, secret, private) in
// word 4, otherwise word 4 itself.
std::string ChannelOfNames(const Message& names);
// What the server's lines say about the channels the user is in: the members a 353 lists,
// and who joined, left, was kicked, quit or took another nickname. `own` tells that the user
// is the one who joined, left or was kicked.
void NamesListed(const Message& names);
void MemberJoined(std::string_view channel, std::string_view nickname, bool own);
void MemberLeft(std::string_view channel, std::string_view nickname, bool own);
void MemberQuit(std::string_view nickname);
void MemberRenamed(std::string_view from, std::string_view to);
// A PRIVMSG, NOTICE or ACTION from `nickname` to `channel`.
void MemberSpoke(std::string_view channel, std::string_view nickname);
// What the server has told of a member of the user's channels: from an extended JOIN, a
// 353 of the userhost form, AWAY, ACCOUNT, CHGHOST and SETNAME. Kept while the member is in
// one of the user's channels.
struct PersonInfo {
  std::string user, host;
  std::string account;  // empty: not logged in, or not known
  std::string realName;
  bool away = false;
  std::string awayReason;
};
// The member `nickname` as known; nullptr when the nickname is in none of the user's channels.
const PersonInfo* FindPerson(std::string_view nickname);
// The same, to change; nullptr likewise.
PersonInfo* PersonToChange(std::string_view nickname);
// The status prefixes ("@+") of `nickname` in `channel` as the last 353 listed them.
std::string MemberPrefixes(std::string_view channel, std::string_view nickname);

// A channel's MODE line: the member prefixes it gives and takes (+o, -v and the others of
// PREFIX), each mode taking its parameter as CHANMODES says.
void ChannelModesChanged(const Message& mode);
// Moves on at every change of the members of the user's channels (who is in, their names and
// prefixes, the server's PREFIX and CASEMAPPING).
uint64_t MembersRevision();
bool IsChannelJoined(std::string_view channel);

// A member as the member list shows it: its highest prefix (' ': none) and that prefix's rank
// in PREFIX's order (0: the highest; -1: none).
struct ListedMember {
  std::string nickname;
  char prefix;
  int rank;
};
// The members of `channel`, sorted by their highest prefix in PREFIX's order (those without one
// last) and then by name as the case mapping compares; none when the user is not in it.
std::vector<ListedMember> SortedMembers(std::string_view channel);
// The rank of `symbol` in PREFIX's order; -1 when it is no prefix of the server's.
int PrefixRank(char symbol);
// The channels of the user's that `nickname` is in, spelled as the user's own JOIN spelled them.
std::vector<std::string> ChannelsWith(std::string_view nickname);

// The channels the user is in, spelled as the user's own JOIN spelled them, in the order they
// were joined.
std::vector<std::string> ChannelsJoined();

// The connection has ended (and a fresh process): no channel, and the server's names as
// before any 005.
void ForgetServerNames();

// ---- Completion candidates ------------------------------------------------------------

// The commands of the general help screen ("/JOIN") that begin with `prefix`, the letters A
// to Z in either case, in alphabetical order.
std::vector<std::string> CommandCandidates(std::string_view prefix);
// The channels the user is in that begin with `prefix`, in the case mapping's order.
std::vector<std::string> ChannelCandidates(std::string_view prefix);
// The nicknames that begin with `prefix`: those of the query focus's channel first, the most
// recent speakers there first and the rest in order, then those of the user's other channels
// in order. The user's own nickname is never among them.
std::vector<std::string> NicknameCandidates(std::string_view prefix);

}  // namespace irc
