// NETWORKS.INI, the per-network settings the user writes (the client never writes it), and
// STS.INI, the strict-transport policies the client remembers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "platform/ascii.hpp"
#include "platform/cp437.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace settings {

// Reads two settings files into memory and answers questions about one host at a time.
// LoadNetworks resets Networks and has ParseNetworks fill it, section by section, with values plus
// a bit for each key given. NetworkFor then lays the default section and the host's section over
// built-in settings, reading memory only, so LoadNetworks must have run before it. Sts needs no
// such call: StsPolicyFor and RememberSts both load it on first use, and RememberSts writes the
// whole list back after changing it.
NetworksState Networks;
StsState Sts;

namespace {

using screen::operator""_cc;

// NETWORKS.INI and STS.INI are read whole; anything longer is no file of settings.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr int kMaxSendBurst = 1000;
constexpr int kMaxSendIntervalMs = 600000;
constexpr char kCommentStart = ';';

// Each value serves both as an index into kKeyNames and as a bit number in a section's `given`
// mask. A new key therefore needs its name at the same position there, a case in SetKey and a line
// in Overlay.
enum Key : int {
  kSasl, kAccount, kPassword, kCertificate, kEcdsaKey, kFingerprint, kServerPassword, kJoin,
  kReconnect, kSendBurst, kSendIntervalMs,
};

constexpr std::string_view kKeyNames[] = {
    "sasl", "account", "password", "certificate", "ecdsa_key", "fingerprint", "server_password", "join",
    "reconnect", "send_burst", "send_interval_ms",
};

struct MechanismName {
  std::string_view name;
  SaslMechanism mechanism;
};
constexpr MechanismName kMechanisms[] = {
    {"none", SaslMechanism::None},
    {"plain", SaslMechanism::Plain},
    {"external", SaslMechanism::External},
    {"scram-sha-256", SaslMechanism::ScramSha256},
    {"ecdsa-nist256p-challenge", SaslMechanism::EcdsaNist256pChallenge},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return platform::EqualsIgnoringCaseAZ(a, b); }

// The whole text must be a number from 0 to `highest`: "12x" stops short of the end and is
// refused, as are an empty text, a leading "+" and a value too big for int.
std::optional<int> Number(std::string_view text, int highest) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > highest) return std::nullopt;
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits in pairs, with colons allowed between them: the fingerprint's bytes.
std::optional<std::string> FingerprintBytes(std::string_view text) {
  std::string bytes;
  // Holds the first digit of a pair until its second arrives, and -1 between pairs. For "A1", 'A'
  // stores 10 and '1' then makes 10 * 16 + 1 = 161.
  int high = -1;
  for (char c : text) {
    // A colon inside a pair, as in "A:1", is not skipped here; it reaches HexValue, which refuses
    // it.
    if (c == ':' && high < 0) continue;
    int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  // A digit still held means an odd number of digits.
  if (high >= 0 || bytes.size() != kFingerprintBytes) return std::nullopt;
  return bytes;
}

// Channels separated by commas: none empty, no blank, comma or control byte inside one.
bool ValidChannelList(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // With no comma left, substr takes the rest. After "#a," the start equals the size, which
    // substr allows, and the empty piece is refused just below.
    std::string_view channel = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (channel.empty()) return false;
    for (char c : channel) {
      // Plain char may be signed, so without the cast the bytes of a UTF-8 name would be negative
      // and count as control bytes.
      if (static_cast<unsigned char>(c) <= ' ') return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Sets one key from its value; the reason when the value is not one the key takes.
std::optional<std::string> SetKey(Key key, std::string_view value, NetworkSettings& into) {
  // Names the key but not the value, so a refused password does not appear in the line
  // LoadNetworks prints.
  const std::string bad = "bad value for " + std::string(kKeyNames[key]);
  // No value may hold a NUL: it would end a field of the login, or cut a line on the wire.
  if (value.find('\0') != std::string_view::npos) return bad;
  switch (key) {
    case kSasl:
      for (const MechanismName& m : kMechanisms) {
        if (EqualsIgnoringCase(value, m.name)) {
          into.sasl = m.mechanism;
          return std::nullopt;
        }
      }
      return bad;
    // An empty value is accepted here, for the password and for the server password, and counts as
    // given: a host's section can blank out what the default section set.
    case kAccount: into.account = value; return std::nullopt;
    case kPassword: into.password = value; return std::nullopt;
    case kCertificate:
      if (value.empty()) return bad;
      into.certificate = value;
      return std::nullopt;
    case kEcdsaKey:
      if (value.empty()) return bad;
      into.ecdsaKey = value;
      return std::nullopt;
    case kFingerprint:
      if (auto bytes = FingerprintBytes(value)) {
        into.fingerprint = *bytes;
        return std::nullopt;
      }
      return bad;
    case kServerPassword: into.serverPassword = value; return std::nullopt;
    case kJoin:
      if (!ValidChannelList(value)) return bad;
      into.join = value;
      return std::nullopt;
    case kReconnect:
      if (EqualsIgnoringCase(value, "yes") || EqualsIgnoringCase(value, "no")) {
        into.reconnect = EqualsIgnoringCase(value, "yes");
        return std::nullopt;
      }
      return bad;
    case kSendBurst:
      // A burst must be 1 to 1000, so zero is refused here, whereas the interval below accepts 0.
      if (auto n = Number(value, kMaxSendBurst); n && *n > 0) {
        into.sendBurst = *n;
        return std::nullopt;
      }
      return bad;
    case kSendIntervalMs:
      if (auto n = Number(value, kMaxSendIntervalMs)) {
        into.sendIntervalMs = *n;
        return std::nullopt;
      }
      return bad;
  }
  return bad;
}

// Copies the keys `from` sets into `into`.
void Overlay(const NetworksState::Section& from, NetworkSettings& into) {
  const NetworkSettings& v = from.values;
  // Tests whether the key was written, not what it holds, so "reconnect = no" or an empty account
  // still overrides. kFingerprint, for one, is 5 and tests bit value 32.
  auto given = [&](Key key) { return (from.given & (1u << key)) != 0; };
  if (given(kSasl)) into.sasl = v.sasl;
  if (given(kAccount)) into.account = v.account;
  if (given(kPassword)) into.password = v.password;
  if (given(kCertificate)) into.certificate = v.certificate;
  if (given(kEcdsaKey)) into.ecdsaKey = v.ecdsaKey;
  if (given(kFingerprint)) into.fingerprint = v.fingerprint;
  if (given(kServerPassword)) into.serverPassword = v.serverPassword;
  if (given(kJoin)) into.join = v.join;
  if (given(kReconnect)) into.reconnect = v.reconnect;
  if (given(kSendBurst)) into.sendBurst = v.sendBurst;
  if (given(kSendIntervalMs)) into.sendIntervalMs = v.sendIntervalMs;
}

// The whole file, or nothing when it is missing, unreadable or too long.
std::optional<std::string> ReadSmallFile(const char* name) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[8192];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    // Checked after each chunk, so an oversized file is given up at most one chunk past the limit;
    // exactly kMaxFileBytes still passes.
    if (text.size() > kMaxFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// Calls `line` with each line of `text` and its number; lines end at LF, a CR before it goes too.
template <typename LineFn>
void ForEachLine(std::string_view text, LineFn line) {
  // Blank lines are counted too, so the numbers match what an editor shows. The pieces are views
  // into the caller's text, which must outlive their use.
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    line(++number, piece);
    // Needed for a last line without LF: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool StsReadable(std::string_view host) {
  return !host.empty() && host.find_first_of(" \t\r\n") == std::string_view::npos;
}

// Writes the fields in the order ParseSts reads them: host, port, expiry.
std::string StsContent(const std::vector<StsPolicy>& policies) {
  std::string content;
  for (const StsPolicy& p : policies) {
    content += p.host + " " + std::to_string(p.port) + " " + std::to_string(p.expiry) + "\r\n";
  }
  return content;
}

void LoadStsOnce() {
  if (Sts.Loaded) return;
  // Set before reading, so a missing file is not tried again at each look-up.
  Sts.Loaded = true;
  if (auto text = ReadSmallFile(kStsFile)) Sts.Policies = ParseSts(*text);
}

}  // namespace

void ParseNetworks(std::string_view text, NetworksState& into, std::vector<NetworksProblem>& problems) {
  // Null until the first section header. Adding a section can move the others in memory, so the
  // pointer is taken again after each header.
  NetworksState::Section* current = nullptr;
  ForEachLine(text, [&](int number, std::string_view raw) {
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == kCommentStart) return;
    auto skip = [&](std::string reason) { problems.push_back({number, std::move(reason)}); };
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return skip("a section is written [name]");
      const std::string_view name = Trimmed(line.substr(1, line.size() - 2));
      if (name.empty()) return skip("a section is written [name]");
      // A name seen before, in whatever case, continues its earlier section, and a key repeated
      // there replaces the first value.
      auto found = std::find_if(into.Sections.begin(), into.Sections.end(),
                                [&](const auto& s) { return EqualsIgnoringCase(s.name, name); });
      if (found == into.Sections.end()) {
        into.Sections.push_back({std::string(name), {}, 0});
        found = into.Sections.end() - 1;
      }
      current = &*found;
      return;
    }
    // Only the first "=" splits the line: "password = a=b" gives "a=b". A ";" within a value is
    // kept as well, since comments are recognised only at the start of a line.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return skip("no \"=\"");
    const std::string_view keyText = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const auto* key = std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                                   [&](std::string_view name) { return EqualsIgnoringCase(name, keyText); });
    if (key == std::end(kKeyNames)) return skip("unknown key " + std::string(keyText));
    if (current == nullptr) return skip("no [section] before it");
    const auto k = static_cast<Key>(key - std::begin(kKeyNames));
    // A refused value leaves both the setting and its bit as they were, so an earlier good value
    // for the key stands.
    if (auto reason = SetKey(k, value, current->values)) return skip(*reason);
    current->given |= 1u << k;
  });
}

void LoadNetworks() {
  Networks = NetworksState{};
  struct stat info {};
  // The file is optional: without it the settings stay empty and nothing is reported.
  if (::stat(kNetworksFile, &info) != 0) return;
  std::optional<std::string> text = ReadSmallFile(kNetworksFile);
  if (!text) {
    screen::AppendLine("- ^C4ERROR!^C3 NETWORKS.INI cannot be read: "_cc +
                       std::string(S_ISREG(info.st_mode) ? std::strerror(errno) : "it is no file"));
    return;
  }
  // Only a warning; the settings are still loaded.
  if (info.st_mode & (S_IRGRP | S_IROTH)) {
    screen::AppendLine("- ^C4NETWORKS.INI^C3 can be read by other users; it holds passwords."_cc);
  }
  std::vector<NetworksProblem> problems;
  ParseNetworks(*text, Networks, problems);
  // Reasons can quote key text from the file, hence the conversion to the screen's character set.
  for (const NetworksProblem& p : problems) {
    screen::AppendLine("- ^C4ERROR!^C3 NETWORKS.INI line "_cc + std::to_string(p.line) + ": " +
                       platform::Cp437FromUtf8(p.reason) + "; skipped.");
  }
}

NetworkSettings NetworkFor(std::string_view host) {
  NetworkSettings settings;
  // Two passes make the default section apply first wherever it stands in the file. If it sets
  // send_burst to 5 and the host's section gives only an account, the burst stays 5.
  for (const auto& s : Networks.Sections) {
    if (s.name == kDefaultSection) Overlay(s, settings);
  }
  for (const auto& s : Networks.Sections) {
    if (s.name != kDefaultSection && EqualsIgnoringCase(s.name, host)) Overlay(s, settings);
  }
  return settings;
}

std::vector<StsPolicy> ParseSts(std::string_view text) {
  std::vector<StsPolicy> policies;
  ForEachLine(text, [&](int, std::string_view line) {
    std::istringstream fields{std::string(line)};
    StsPolicy p;
    long long port = 0;
    // The range is tested before the cast, which would turn 70000 into 4464. A line that fails is
    // dropped without a message.
    if (!(fields >> p.host >> port >> p.expiry) || port < 1 || port > 65535 || p.expiry <= 0) return;
    p.port = static_cast<uint16_t>(port);
    // A later line for the same host takes the earlier one's place, keeping one policy per host.
    auto same = std::find_if(policies.begin(), policies.end(),
                             [&](const StsPolicy& q) { return EqualsIgnoringCase(q.host, p.host); });
    if (same != policies.end()) *same = p;
    else policies.push_back(p);
  });
  return policies;
}

std::optional<StsPolicy> StsPolicyFor(std::string_view host, int64_t now) {
  LoadStsOnce();
  for (const StsPolicy& p : Sts.Policies) {
    // A policy whose expiry equals `now` has already lapsed. Lapsed ones are passed over but stay
    // in the list.
    if (EqualsIgnoringCase(p.host, host) && p.expiry > now) return p;
  }
  return std::nullopt;
}

bool RememberSts(std::string_view host, uint16_t port, int64_t expiry, std::string* failureReason) {
  // Must come first: the file is rewritten whole from memory, so policies not yet loaded would be
  // lost.
  LoadStsOnce();
  if (!StsReadable(host)) return true;  // a name STS.INI could not hold back is not remembered
  auto& policies = Sts.Policies;
  // Removing before adding keeps the host unique, and an expiry of 0 or less simply forgets it.
  // Memory changes even if the save then fails; the result tells only about the file.
  std::erase_if(policies, [&](const StsPolicy& p) { return EqualsIgnoringCase(p.host, host); });
  if (expiry > 0) policies.push_back({std::string(host), port, expiry});
  const std::string content = StsContent(policies);
  return ReplaceFile(kStsFile, [&](int fd) { return platform::WriteAll(fd, content); }, failureReason);
}

}  // namespace settings
