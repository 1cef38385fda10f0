// Capability negotiation beyond the log-in's own: the list of capabilities asked for, REQ
// lines that the server's ACK of them fits one line, and the answers each REQ gets.
#include "irc/capabilities.hpp"

#include <array>
#include <bitset>
#include <deque>
#include <optional>

#include "irc/irc.hpp"
#include "platform/ascii.hpp"

namespace irc {

namespace {

constexpr std::size_t kCapCount = static_cast<std::size_t>(Cap::Count);
// A line of the server's is 512 bytes with its CR LF.
constexpr std::size_t kLineBytes = 510;
// Before the server has named itself, its name is taken to be as long as a host name may be.
constexpr std::size_t kUnknownServerNameBytes = 63;

// The names of each capability: the final name, and the draft one a server may offer instead.
struct CapNames {
  std::string_view name;
  std::string_view draft;
};
constexpr std::array<CapNames, kCapCount> kCapNames = {{
    {"message-tags", ""},
    {"server-time", ""},
    {"echo-message", ""},
    {"batch", ""},
    {"labeled-response", ""},
    {"multi-prefix", ""},
    {"userhost-in-names", ""},
    {"extended-join", ""},
    {"away-notify", ""},
    {"account-notify", ""},
    {"chghost", ""},
    {"setname", ""},
    {"invite-notify", ""},
    {"cap-notify", ""},
    {"account-tag", ""},
    {"znc.in/self-message", ""},
    {"chathistory", "draft/chathistory"},
    {"event-playback", "draft/event-playback"},
    {"sasl", ""},
}};

struct CapsState {
  std::bitset<kCapCount> enabled;
  // The lists of the REQ lines sent and not yet answered, oldest first.
  std::deque<std::vector<std::string>> pending;
};
CapsState State;

bool Same(std::string_view a, std::string_view b) { return platform::EqualsIgnoringCaseAZ(a, b); }

// The capability a name stands for, final or draft.
std::optional<Cap> CapNamed(std::string_view name) {
  for (std::size_t i = 0; i < kCapCount; ++i) {
    const CapNames& names = kCapNames[i];
    if (Same(name, names.name) || (!names.draft.empty() && Same(name, names.draft))) return static_cast<Cap>(i);
  }
  return std::nullopt;
}

bool IsOffered(const std::vector<sasl::CapToken>& offered, std::string_view name) {
  for (const auto& cap : offered) {
    if (Same(cap.name, name)) return true;
  }
  return false;
}

// The names of a CAP list, without values and without the "-" of a dropped one.
std::vector<std::string> NamesOf(std::string_view list) {
  std::vector<std::string> names;
  for (auto& cap : sasl::ParseCapList(list)) names.push_back(std::move(cap.name));
  return names;
}

bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (const std::string& name : a) {
    bool found = false;
    for (const std::string& other : b) found = found || Same(name, other);
    if (!found) return false;
  }
  return true;
}

// The unanswered request whose list is `names`; end() when none is.
std::deque<std::vector<std::string>>::iterator PendingFor(const std::vector<std::string>& names) {
  for (auto it = State.pending.begin(); it != State.pending.end(); ++it) {
    if (SameNames(*it, names)) return it;
  }
  return State.pending.end();
}

void SendRequest(std::vector<std::string> names) {
  std::string line = "CAP REQ :";
  for (std::size_t i = 0; i < names.size(); ++i) line += (i == 0 ? "" : " ") + names[i];
  SendLine(line);
  State.pending.push_back(std::move(names));
}

}  // namespace

bool CapEnabled(Cap cap) { return State.enabled.test(static_cast<std::size_t>(cap)); }

std::size_t CapListRoom(std::string_view server, std::string_view target) {
  const std::size_t serverBytes = server.empty() ? kUnknownServerNameBytes : server.size();
  const std::size_t lead = 1 + serverBytes + 5 + target.size() + 6;  // ":" server " CAP " target " ACK :"
  return lead < kLineBytes ? kLineBytes - lead : 0;
}

std::vector<std::string> WantedCaps(const std::vector<sasl::CapToken>& offered, bool withSasl) {
  std::vector<std::string> wanted;
  for (std::size_t i = 0; i < kCapCount; ++i) {
    const Cap cap = static_cast<Cap>(i);
    const CapNames& names = kCapNames[i];
    if (cap == Cap::Sasl && !withSasl) continue;
    if (cap == Cap::LabeledResponse && !IsOffered(offered, "batch")) continue;
    for (const auto& token : offered) {
      const bool final = Same(token.name, names.name);
      const bool draft = !names.draft.empty() && Same(token.name, names.draft) && !IsOffered(offered, names.name);
      if (final || draft) {
        wanted.push_back(token.name);
        break;
      }
    }
  }
  return wanted;
}

std::vector<std::string> CapRequestLists(const std::vector<std::string>& names, std::size_t room) {
  std::vector<std::string> lists;
  for (const std::string& name : names) {
    if (!lists.empty() && lists.back().size() + 1 + name.size() <= room) {
      lists.back() += " " + name;
    } else {
      lists.push_back(name);  // a name longer than the room goes alone all the same
    }
  }
  return lists;
}

std::size_t RequestCaps(const std::vector<std::string>& names, std::size_t room) {
  const std::vector<std::string> lists = CapRequestLists(names, room);
  for (const std::string& list : lists) SendRequest(NamesOf(list));
  return lists.size();
}

bool CapRequestsPending() { return !State.pending.empty(); }

void ForgetPendingCapRequests() { State.pending.clear(); }

CapAnswer TakeCapAck(std::string_view list) {
  CapAnswer answer;
  const auto request = PendingFor(NamesOf(list));
  if (request == State.pending.end()) return answer;
  State.pending.erase(request);
  answer.asked = true;
  for (const auto& token : sasl::ParseCapList(list)) {
    const std::optional<Cap> cap = CapNamed(token.name);
    if (!cap) continue;
    State.enabled.set(static_cast<std::size_t>(*cap), !token.removed);
    if (*cap == Cap::Sasl && !token.removed) answer.saslGranted = true;
  }
  return answer;
}

CapAnswer TakeCapNak(std::string_view list, std::size_t room) {
  CapAnswer answer;
  const auto request = PendingFor(NamesOf(list));
  if (request == State.pending.end()) return answer;
  std::vector<std::string> refused = std::move(*request);
  State.pending.erase(request);
  answer.asked = true;
  if (refused.size() == 1) {
    answer.saslRefused = Same(refused.front(), "sasl");
    return answer;
  }
  for (const std::string& name : refused) RequestCaps({name}, room);
  return answer;
}

void TakeCapNew(std::string_view list, std::size_t room) {
  std::vector<std::string> fresh;
  for (const std::string& name : WantedCaps(sasl::ParseCapList(list), false)) {
    const std::optional<Cap> cap = CapNamed(name);
    if (cap && !CapEnabled(*cap)) fresh.push_back(name);
  }
  RequestCaps(fresh, room);
}

void TakeCapDel(std::string_view list) {
  for (const std::string& name : NamesOf(list)) {
    if (const std::optional<Cap> cap = CapNamed(name)) State.enabled.reset(static_cast<std::size_t>(*cap));
  }
}

void ForgetCaps() { State = CapsState{}; }

}  // namespace irc
