// The server's names, the members of the user's channels, and the completion candidates
// made from them.
#include "irc/members.hpp"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <unordered_map>

#include "irc/irc.hpp"
#include "irc/message.hpp"
#include "platform/ascii.hpp"
#include "settings/settings.hpp"

namespace irc {
namespace {

using ByteSet = std::bitset<256>;

enum class CaseMapping {
  Ascii,          // A to Z are the upper case of a to z
  Rfc1459,        // and [ ] \ ~ of { } | ^
  StrictRfc1459,  // and [ ] \ of { } |
};

constexpr std::string_view kDefaultChannelTypes = "#&";
constexpr std::string_view kDefaultPrefixSymbols = "@+";  // PREFIX=(ov)@+
constexpr std::string_view kDefaultPrefixModes = "ov";
// The channel modes that take a parameter, as CHANMODES lists them before any 005: always
// (lists and keys, "beI" and "k") and only when set ("l").
constexpr std::string_view kDefaultModesWithParameter = "beIk";
constexpr std::string_view kDefaultModesWithParameterWhenSet = "l";

ByteSet SetOf(std::string_view bytes) {
  ByteSet set;
  for (char c : bytes) set.set(static_cast<unsigned char>(c));
  return set;
}

struct Member {
  std::string nickname;  // as currently spelled
  uint64_t spoke = 0;    // the speech count when it last spoke in the channel; 0: not yet
  std::string prefixes;  // its status symbols, all of them with multi-prefix
};
// Keyed by the folded nickname.
using MemberTable = std::unordered_map<std::string, Member>;
using MemberEntry = MemberTable::value_type;

struct Channel {
  std::string name;  // as the user's own JOIN spelled it
  MemberTable members;
};

struct MembersState {
  CaseMapping mapping = CaseMapping::Rfc1459;
  ByteSet channelTypes = SetOf(kDefaultChannelTypes);
  ByteSet prefixSymbols = SetOf(kDefaultPrefixSymbols);
  // PREFIX in its order, highest first: the symbols and the modes that give them.
  std::string prefixOrder = std::string(kDefaultPrefixSymbols);
  std::string prefixModes = std::string(kDefaultPrefixModes);
  std::string modesWithParameter = std::string(kDefaultModesWithParameter);
  std::string modesWithParameterWhenSet = std::string(kDefaultModesWithParameterWhenSet);
  // Moves on at every change of a channel's members, their names or their prefixes.
  uint64_t revision = 1;
  std::vector<Channel> channels;
  // Keyed by the folded nickname, one for each member of any of the channels.
  std::unordered_map<std::string, PersonInfo> people;
  // Counts the channel messages heard, so that a later speaker has a higher count.
  uint64_t speeches = 0;
};
MembersState State;

char FoldByte(char c, CaseMapping mapping) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (mapping == CaseMapping::Ascii) return c;
  switch (c) {
    case '[': return '{';
    case ']': return '}';
    case '\\': return '|';
    case '~': return mapping == CaseMapping::Rfc1459 ? '^' : c;
    default: return c;
  }
}

CaseMapping MappingNamed(std::string_view name) {
  if (name == "ascii") return CaseMapping::Ascii;
  if (name == "strict-rfc1459") return CaseMapping::StrictRfc1459;
  return CaseMapping::Rfc1459;
}

// The symbols of a PREFIX value "(modes)symbols"; none for an empty value, and the default
// for one that is not of that form.
ByteSet PrefixSymbolsOf(std::string_view value) {
  if (value.empty()) return {};
  const std::size_t close = value.find(')');
  if (!value.starts_with('(') || close == std::string_view::npos) return SetOf(kDefaultPrefixSymbols);
  return SetOf(value.substr(close + 1));
}

// The same value's symbols and modes in their order; a symbol without its mode, or a mode
// without its symbol, is left out.
void TakePrefixOrder(std::string_view value) {
  State.prefixOrder.clear();
  State.prefixModes.clear();
  if (value.empty()) return;
  const std::size_t close = value.find(')');
  if (!value.starts_with('(') || close == std::string_view::npos) {
    State.prefixOrder = kDefaultPrefixSymbols;
    State.prefixModes = kDefaultPrefixModes;
    return;
  }
  const std::string_view modes = value.substr(1, close - 1);
  const std::string_view symbols = value.substr(close + 1);
  const std::size_t count = std::min(modes.size(), symbols.size());
  State.prefixModes = modes.substr(0, count);
  State.prefixOrder = symbols.substr(0, count);
}

// CHANMODES=A,B,C,D: A and B always take a parameter, C only when set, D never.
void TakeChannelModes(std::string_view value) {
  std::string_view kinds[4];
  for (std::string_view& kind : kinds) {
    const std::size_t comma = value.find(',');
    kind = value.substr(0, comma);
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
  }
  State.modesWithParameter = std::string(kinds[0]) + std::string(kinds[1]);
  State.modesWithParameterWhenSet = kinds[2];
}

// Members are keyed by their folded names: a new case mapping keys them anew.
void SetCaseMapping(CaseMapping mapping) {
  if (mapping == State.mapping) return;
  State.mapping = mapping;
  ++State.revision;
  std::unordered_map<std::string, PersonInfo> people;
  for (Channel& channel : State.channels) {
    MemberTable rekeyed;
    for (auto& [key, member] : channel.members) {
      std::string folded = FoldName(member.nickname);
      if (const auto person = State.people.find(key); person != State.people.end()) {
        people.try_emplace(folded, person->second);
      }
      rekeyed.try_emplace(std::move(folded), std::move(member));
    }
    channel.members = std::move(rekeyed);
  }
  State.people = std::move(people);
}

// One 005 token: NAME, NAME=VALUE or -NAME.
void TakeToken(std::string_view token) {
  const bool negated = token.starts_with('-');
  if (negated) token.remove_prefix(1);
  const std::size_t equals = token.find('=');
  const std::string_view name = token.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : token.substr(equals + 1);
  if (name == "CASEMAPPING") {
    SetCaseMapping(negated ? CaseMapping::Rfc1459 : MappingNamed(value));
  } else if (name == "CHANTYPES") {
    State.channelTypes = SetOf(negated ? kDefaultChannelTypes : value);
  } else if (name == "PREFIX") {
    State.prefixSymbols = negated ? SetOf(kDefaultPrefixSymbols) : PrefixSymbolsOf(value);
    TakePrefixOrder(negated ? "(ov)@+" : value);
    ++State.revision;
  } else if (name == "CHANMODES") {
    if (negated) {
      State.modesWithParameter = kDefaultModesWithParameter;
      State.modesWithParameterWhenSet = kDefaultModesWithParameterWhenSet;
    } else {
      TakeChannelModes(value);
    }
  }
}

Channel* FindChannel(std::string_view name) {
  if (name.empty()) return nullptr;
  for (Channel& channel : State.channels) {
    if (SameName(channel.name, name)) return &channel;
  }
  return nullptr;
}

std::size_t MembersKept() {
  std::size_t kept = 0;
  for (const Channel& channel : State.channels) kept += channel.members.size();
  return kept;
}

// The member added or found; nullptr when it is not kept.
Member* AddMember(Channel& channel, std::string_view nickname) {
  if (nickname.empty() || nickname.size() > kMaxNicknameBytes || !UsableName(nickname)) return nullptr;
  std::string key = FoldName(nickname);
  const auto found = channel.members.find(key);
  if (found != channel.members.end()) {
    found->second.nickname = nickname;
    return &found->second;
  }
  if (channel.members.size() < kMaxMembersPerChannel && MembersKept() < kMaxMembersKept) {
    State.people.try_emplace(key);
    return &channel.members.emplace(std::move(key), Member{std::string(nickname), 0, {}}).first->second;
  }
  return nullptr;
}

bool InAnyChannel(const std::string& key) {
  for (const Channel& channel : State.channels) {
    if (channel.members.contains(key)) return true;
  }
  return false;
}

// A member gone from a channel is forgotten once it is in none of them.
void ForgetPersonIfGone(const std::string& key) {
  if (!InAnyChannel(key)) State.people.erase(key);
}

// A name of 353: its status prefixes (every one of them with multi-prefix), its nickname, and
// the user and host of the userhost form "nick!user@host".
struct ListedName {
  std::string_view prefixes, nickname, user, host;
};
ListedName ReadListedName(std::string_view name) {
  ListedName listed;
  std::size_t start = 0;
  while (start < name.size() && State.prefixSymbols.test(static_cast<unsigned char>(name[start]))) ++start;
  listed.prefixes = name.substr(0, start);
  name.remove_prefix(start);
  const std::size_t bang = name.find('!');
  listed.nickname = name.substr(0, bang);
  if (bang != std::string_view::npos) {
    const std::string_view mask = name.substr(bang + 1);
    const std::size_t at = mask.find('@');
    listed.user = mask.substr(0, at);
    if (at != std::string_view::npos) listed.host = mask.substr(at + 1);
  }
  return listed;
}

// Case-mapped alphabetical order, the spelling deciding between names that fold alike.
bool InNameOrder(const MemberEntry* a, const MemberEntry* b) {
  if (a->first != b->first) return a->first < b->first;
  return a->second.nickname < b->second.nickname;
}

void AppendNicknames(const std::vector<const MemberEntry*>& entries, std::vector<std::string>& out) {
  for (const MemberEntry* entry : entries) out.push_back(entry->second.nickname);
}

}  // namespace

// ---- The server's names ---------------------------------------------------------------

void TakeServerSupport(const Message& support) {
  // Word 3 is the user's nickname; the tokens follow, up to the trailing text.
  for (int n = 4; n <= support.WordCount(); ++n) {
    if (support.StartsTrailing(n)) break;
    TakeToken(support.Word(n));
  }
}

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldByte(c, State.mapping);
  return folded;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldByte(a[i], State.mapping) != FoldByte(b[i], State.mapping)) return false;
  }
  return true;
}

char OtherCaseOf(char c) {
  const char folded = FoldByte(c, State.mapping);
  if (folded != c) return folded;
  // `c` is in folded form already: the byte that folds to it, if any.
  constexpr std::string_view kUpperForms = "ABCDEFGHIJKLMNOPQRSTUVWXYZ[]\\~";
  for (char upper : kUpperForms) {
    if (upper != c && FoldByte(upper, State.mapping) == c) return upper;
  }
  return c;
}

bool IsChannelPrefix(char c) { return State.channelTypes.test(static_cast<unsigned char>(c)); }

// ---- Members --------------------------------------------------------------------------

bool UsableName(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string ChannelOfNames(const Message& names) {
  const std::string_view kind = names.Word(4);
  const bool kindGiven = kind == "=" || kind == "@" || kind == "*";
  return names.Parameter(kindGiven ? 5 : 4);
}

void NamesListed(const Message& reply) {
  Channel* listed = FindChannel(ChannelOfNames(reply));
  if (listed == nullptr) return;
  ++State.revision;
  std::string_view names = reply.TrailingText();
  while (!names.empty()) {
    const std::size_t blank = names.find(' ');
    const ListedName name = ReadListedName(names.substr(0, blank));
    if (Member* member = AddMember(*listed, name.nickname)) {
      member->prefixes = name.prefixes;
      if (!name.host.empty()) {
        PersonInfo& person = State.people[FoldName(name.nickname)];
        person.user = name.user;
        person.host = name.host;
      }
    }
    names.remove_prefix(blank == std::string_view::npos ? names.size() : blank + 1);
  }
}

void MemberJoined(std::string_view channel, std::string_view nickname, bool own) {
  ++State.revision;
  if (!own) {
    if (Channel* joined = FindChannel(channel)) AddMember(*joined, nickname);
    return;
  }
  // The user's own JOIN: the names that follow list the channel afresh.
  if (Channel* again = FindChannel(channel)) {
    again->name = channel;
    again->members.clear();
  } else if (!channel.empty() && UsableName(channel) && State.channels.size() < kMaxChannelsKept) {
    State.channels.push_back(Channel{std::string(channel), {}});
  }
}

void MemberLeft(std::string_view channel, std::string_view nickname, bool own) {
  ++State.revision;
  if (own) {
    std::vector<std::string> keys;
    if (Channel* left = FindChannel(channel)) {
      for (const auto& entry : left->members) keys.push_back(entry.first);
    }
    std::erase_if(State.channels, [&](const Channel& c) { return SameName(c.name, channel); });
    for (const std::string& key : keys) ForgetPersonIfGone(key);
  } else if (Channel* left = FindChannel(channel)) {
    const std::string key = FoldName(nickname);
    left->members.erase(key);
    ForgetPersonIfGone(key);
  }
}

void MemberQuit(std::string_view nickname) {
  ++State.revision;
  const std::string key = FoldName(nickname);
  for (Channel& channel : State.channels) channel.members.erase(key);
  State.people.erase(key);
}

void MemberRenamed(std::string_view from, std::string_view to) {
  ++State.revision;
  const std::string oldKey = FoldName(from);
  const std::string newKey = FoldName(to);
  const bool keepable = !to.empty() && to.size() <= kMaxNicknameBytes && UsableName(to);
  for (Channel& channel : State.channels) {
    auto node = channel.members.extract(oldKey);
    if (node.empty() || !keepable) continue;
    // The node keeps the member's speech count; a name already there stays as it is.
    node.key() = newKey;
    node.mapped().nickname = to;
    channel.members.insert(std::move(node));
  }
  if (oldKey == newKey) return;
  auto person = State.people.extract(oldKey);
  if (!person.empty() && keepable && InAnyChannel(newKey)) {
    person.key() = newKey;
    State.people.insert(std::move(person));
  }
}

const PersonInfo* FindPerson(std::string_view nickname) { return PersonToChange(nickname); }

PersonInfo* PersonToChange(std::string_view nickname) {
  const auto found = State.people.find(FoldName(nickname));
  return found == State.people.end() ? nullptr : &found->second;
}

std::string MemberPrefixes(std::string_view channel, std::string_view nickname) {
  const Channel* in = FindChannel(channel);
  if (in == nullptr) return {};
  const auto found = in->members.find(FoldName(nickname));
  return found == in->members.end() ? std::string() : found->second.prefixes;
}

void MemberSpoke(std::string_view channel, std::string_view nickname) {
  Channel* heard = FindChannel(channel);
  if (heard == nullptr) return;
  const auto found = heard->members.find(FoldName(nickname));
  if (found != heard->members.end()) found->second.spoke = ++State.speeches;
}

std::vector<std::string> ChannelsWith(std::string_view nickname) {
  std::vector<std::string> with;
  const std::string key = FoldName(nickname);
  for (const Channel& channel : State.channels) {
    if (channel.members.contains(key)) with.push_back(channel.name);
  }
  return with;
}

std::vector<std::string> ChannelsJoined() {
  std::vector<std::string> names;
  names.reserve(State.channels.size());
  for (const Channel& channel : State.channels) names.push_back(channel.name);
  return names;
}

void ChannelModesChanged(const Message& mode) {
  Channel* channel = FindChannel(mode.Parameter(3));
  if (channel == nullptr) return;
  const std::string modes = mode.Parameter(4);
  int parameter = 5;
  bool adding = true;
  for (char letter : modes) {
    if (letter == '+' || letter == '-') {
      adding = letter == '+';
      continue;
    }
    const std::size_t rank = State.prefixModes.find(letter);
    if (rank != std::string::npos) {
      if (parameter > mode.WordCount()) break;
      const std::string nickname = mode.Parameter(parameter++);
      const auto found = channel->members.find(FoldName(nickname));
      if (found == channel->members.end()) continue;
      std::string& prefixes = found->second.prefixes;
      const char symbol = State.prefixOrder[rank];
      std::erase(prefixes, symbol);
      if (adding) {
        // Kept in PREFIX's order, the highest first.
        const auto before = std::find_if(prefixes.begin(), prefixes.end(), [&](char held) {
          return State.prefixOrder.find(held) > rank;
        });
        prefixes.insert(before, symbol);
      }
      ++State.revision;
    } else if (State.modesWithParameter.find(letter) != std::string::npos ||
               (adding && State.modesWithParameterWhenSet.find(letter) != std::string::npos)) {
      ++parameter;
    }
  }
}

uint64_t MembersRevision() { return State.revision; }

bool IsChannelJoined(std::string_view channel) { return FindChannel(channel) != nullptr; }

std::vector<ListedMember> SortedMembers(std::string_view channelName) {
  std::vector<ListedMember> listed;
  const Channel* channel = FindChannel(channelName);
  if (channel == nullptr) return listed;
  std::vector<std::pair<std::size_t, const MemberEntry*>> ranked;  // rank, member
  ranked.reserve(channel->members.size());
  const std::size_t unranked = State.prefixOrder.size();
  for (const MemberEntry& entry : channel->members) {
    std::size_t rank = unranked;
    for (char held : entry.second.prefixes) rank = std::min(rank, State.prefixOrder.find(held));
    ranked.emplace_back(rank, &entry);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return InNameOrder(a.second, b.second);
  });
  listed.reserve(ranked.size());
  for (const auto& [rank, entry] : ranked) {
    listed.push_back({entry->second.nickname, rank < unranked ? State.prefixOrder[rank] : ' ',
                      rank < unranked ? static_cast<int>(rank) : -1});
  }
  return listed;
}

int PrefixRank(char symbol) {
  const std::size_t rank = State.prefixOrder.find(symbol);
  return rank == std::string::npos ? -1 : static_cast<int>(rank);
}

void ForgetServerNames() {
  const uint64_t revision = State.revision;
  State = MembersState{};
  State.revision = revision + 1;
}

bool IsOwnNickname(std::string_view word) { return SameName(word, settings::Config.Nickname); }

// ---- Completion candidates ------------------------------------------------------------

std::vector<std::string> CommandCandidates(std::string_view prefix) {
  std::vector<std::string> candidates;
  for (std::string_view command : ListedCommands()) {
    if (command.size() >= prefix.size() && platform::EqualsInUpperCase(prefix, command.substr(0, prefix.size()))) {
      candidates.emplace_back(command);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

std::vector<std::string> ChannelCandidates(std::string_view prefix) {
  const std::string foldedPrefix = FoldName(prefix);
  std::vector<std::pair<std::string, std::string>> found;  // folded name, name
  for (const Channel& channel : State.channels) {
    std::string folded = FoldName(channel.name);
    if (folded.starts_with(foldedPrefix)) found.emplace_back(std::move(folded), channel.name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> candidates;
  for (auto& entry : found) candidates.push_back(std::move(entry.second));
  return candidates;
}

std::vector<std::string> NicknameCandidates(std::string_view prefix) {
  const std::string foldedPrefix = FoldName(prefix);
  const std::string own = FoldName(settings::Config.Nickname);
  const auto offered = [&](const MemberEntry& entry) {
    return entry.first.starts_with(foldedPrefix) && entry.first != own;
  };
  std::vector<std::string> candidates;
  const Channel* focus = FindChannel(Connection.QueryFocus);
  if (focus != nullptr) {
    std::vector<const MemberEntry*> speakers, silent;
    for (const MemberEntry& entry : focus->members) {
      if (offered(entry)) (entry.second.spoke > 0 ? speakers : silent).push_back(&entry);
    }
    std::sort(speakers.begin(), speakers.end(),
              [](const MemberEntry* a, const MemberEntry* b) { return a->second.spoke > b->second.spoke; });
    std::sort(silent.begin(), silent.end(), InNameOrder);
    AppendNicknames(speakers, candidates);
    AppendNicknames(silent, candidates);
  }
  std::vector<const MemberEntry*> others;
  for (const Channel& channel : State.channels) {
    if (&channel == focus) continue;
    for (const MemberEntry& entry : channel.members) {
      if (offered(entry) && (focus == nullptr || !focus->members.contains(entry.first))) others.push_back(&entry);
    }
  }
  std::sort(others.begin(), others.end(), InNameOrder);
  // One member of several channels is offered once.
  others.erase(std::unique(others.begin(), others.end(),
                           [](const MemberEntry* a, const MemberEntry* b) { return a->first == b->first; }),
               others.end());
  AppendNicknames(others, candidates);
  return candidates;
}

}  // namespace irc
