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
#include <utility>

#include "platform/ascii.hpp"
#include "platform/cp437.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace settings {

// LoadNetworks replaces this state as a whole and NetworkFor reads it anew on each call, so a
// reloaded file takes effect with the next NetworkFor. The stamp kept inside lets a load of an
// unchanged file return at once, and the problems kept inside stop the same message from being
// shown twice.
NetworksState Networks;
// LoadStsOnce fills this at the first question about a host. From then on the copy in memory
// answers, and RememberSts changes it first and writes STS.INI from it.
StsState Sts;

namespace {

using screen::operator""_cc;

// NETWORKS.INI is read whole; anything longer is no file of settings.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr int kMaxSendBurst = 1000;
// Ten minutes. Zero is accepted here, while a burst has to be at least 1.
constexpr int kMaxSendIntervalMs = 600000;
constexpr char kCommentStart = ';';

// A key's value is its index in kKeyNames and in NetworkSettings::skipped, and its bit number in
// Section::given. A new key therefore needs the same place in both lists, and the values have to
// stay below the bit width of an unsigned.
enum Key : int {
  kSasl, kAccount, kPassword, kCertificate, kEcdsaKey, kFingerprint, kServerPassword, kJoin,
  kReconnect, kSendBurst, kSendIntervalMs, kSaslRequired, kProxy, kProxyUser, kProxyPassword,
  kAltNick, kQuitMessage, kWrap,
  kDccFolder, kDccNames, kDccPorts, kDccAddress,
};

// In the order of Key: ParseNetworks turns the position of a name found here straight into a Key.
constexpr std::string_view kKeyNames[] = {
    "sasl", "account", "password", "certificate", "ecdsa_key", "fingerprint", "server_password", "join",
    "reconnect", "send_burst", "send_interval_ms", "sasl_required", "proxy", "proxy_user", "proxy_password",
    "alt_nick", "quit_message", "wrap",
    "dcc_folder", "dcc_names", "dcc_ports", "dcc_address",
};
// Catches a name added or left out, but not two names in the wrong order.
static_assert(std::size(kKeyNames) == kNetworkKeyCount);

// The keys a connection cannot do without: a line for them that cannot be read keeps the
// connection from being made (a pin, a client certificate, or a proxy that the connection must
// never go around) or the log-in from being tried.
constexpr bool IsConnectionKey(Key key) { return key == kCertificate || key == kFingerprint || key == kProxy; }
// ParseNetworks records a rejected line for one of these only when its value holds a byte that
// HoldsLineBreakOrNul finds; other bad values are just reported.
constexpr bool IsLoginKey(Key key) { return key == kSasl || key == kAccount || key == kPassword || key == kEcdsaKey; }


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

// The result is a view into the caller's text, so it lives no longer than that text. A text of
// blanks alone gives an empty view.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return platform::EqualsIgnoringCaseAZ(a, b); }

// The whole text has to be the number: from_chars takes no leading blank or plus sign and stops at
// the first other character, which the comparison with the end then rejects. "12x", an empty text
// and a number too big for an int all give nothing, as does 70000 when `highest` is 65535.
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
  // The first digit of a pair waits here; -1 means that no pair is open.
  int high = -1;
  for (char c : text) {
    // A colon inside a pair falls through to HexValue and fails: "AB:CD" passes this loop, "A:BCD"
    // does not.
    if (c == ':' && high < 0) continue;
    int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      // For "4F", 4 * 16 + 15 gives the byte 79.
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  // A digit without its partner, or any length but that of a whole fingerprint, is refused.
  if (high >= 0 || bytes.size() != kFingerprintBytes) return std::nullopt;
  return bytes;
}

// Channels separated by commas: none empty, no blank, comma or control byte inside one.
bool ValidChannelList(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // With no comma left, npos as the length takes the rest of the text. After a trailing comma,
    // as in "#a,", the rest is empty and the list is refused.
    std::string_view channel = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (channel.empty()) return false;
    for (char c : channel) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and channel
      // names in UTF-8 would be refused.
      if (static_cast<unsigned char>(c) <= ' ') return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// `socks5://host:port`, the scheme in any case, an IPv6 host in brackets, a port from 1 to
// 65535; false for anything else.
bool ParseProxy(std::string_view text, std::string& host, uint16_t& port) {
  constexpr std::string_view kScheme = "socks5://";
  if (text.size() <= kScheme.size() || !EqualsIgnoringCase(text.substr(0, kScheme.size()), kScheme)) return false;
  text.remove_prefix(kScheme.size());
  // The last colon is the one before the port: "[::1]:1080" splits into "[::1]" and "1080".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = text.substr(0, colon);
  const std::optional<int> number = Number(text.substr(colon + 1), 65535);
  if (!number || *number == 0) return false;
  if (!name.empty() && name.front() == '[') {
    // Three characters are the least that leave something between the brackets.
    if (name.size() < 3 || name.back() != ']') return false;
    name = name.substr(1, name.size() - 2);
    // Brackets are for IPv6 addresses only, so "[example]:1080" is refused.
    if (name.find(':') == std::string_view::npos) return false;
  } else if (name.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address without brackets: its last group cannot be told from a port
  }
  // SOCKS5 sends the length of a host name in a single byte.
  constexpr std::size_t kLongestProxyName = 255;
  if (name.empty() || name.size() > kLongestProxyName) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == '/' || c == '@' || c == '[' || c == ']') return false;
  }
  // The outputs are written only after every check has passed, so a bad value leaves an earlier
  // proxy setting untouched.
  host = name;
  port = static_cast<uint16_t>(*number);
  return true;
}

// `low-high` or a single port, each from 1 to 65535, low not above high.
bool ParsePortRange(std::string_view text, uint16_t& low, uint16_t& high) {
  const std::size_t dash = text.find('-');
  const std::optional<int> first = Number(Trimmed(text.substr(0, dash)), 65535);
  // Without a dash `first` stands for both ends: "5000" gives 5000 to 5000, and "5000-5010" gives
  // the two numbers.
  const std::optional<int> last = dash == std::string_view::npos ? first : Number(Trimmed(text.substr(dash + 1)), 65535);
  // A zero for `last` needs no test of its own, as it is below any `first` that is allowed.
  if (!first || !last || *first == 0 || *last < *first) return false;
  low = static_cast<uint16_t>(*first);
  high = static_cast<uint16_t>(*last);
  return true;
}

// Sets one key from its value; the reason when the value is not one the key takes.
std::optional<std::string> SetKey(Key key, std::string_view value, NetworkSettings& into) {
  // The reason names the key but not the value, so a rejected password is not repeated in the
  // message on the screen. Every path that returns this reason leaves `into` as it was.
  const std::string bad = "bad value for " + std::string(kKeyNames[key]);
  // A NUL would end a field of the log-in; a CR or LF would cut a line on the wire.
  if (HoldsLineBreakOrNul(value)) return bad;
  switch (key) {
    case kSasl:
      for (const MechanismName& m : kMechanisms) {
        if (EqualsIgnoringCase(value, m.name)) {
          into.sasl = m.mechanism;
          return std::nullopt;
        }
      }
      return bad;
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
    case kSaslRequired:
      if (EqualsIgnoringCase(value, "yes") || EqualsIgnoringCase(value, "no")) {
        (key == kReconnect ? into.reconnect : into.saslRequired) = EqualsIgnoringCase(value, "yes");
        return std::nullopt;
      }
      return bad;
    case kSendBurst:
      // A burst of 0 is refused here, since Number itself lets 0 through.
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
    case kProxy:
      // ParseProxy writes directly into the settings, which is sound only because it touches them
      // on success alone.
      if (ParseProxy(value, into.proxyHost, into.proxyPort)) return std::nullopt;
      return bad;
    case kProxyUser: into.proxyUser = value; return std::nullopt;
    case kProxyPassword: into.proxyPassword = value; return std::nullopt;
    case kAltNick:
      // One word: it goes out as the parameter of a NICK.
      if (value.empty() || value.find_first_of(" \t:") != std::string_view::npos) return bad;
      into.altNick = value;
      return std::nullopt;
    case kQuitMessage: into.quitMessage = value; return std::nullopt;
    case kWrap:
      if (EqualsIgnoringCase(value, "words") || EqualsIgnoringCase(value, "cells")) {
        into.wrapAtBlanks = EqualsIgnoringCase(value, "words");
        return std::nullopt;
      }
      return bad;
    case kDccFolder:
      if (value.empty()) return bad;
      into.dccFolder = value;
      return std::nullopt;
    case kDccNames:
      if (EqualsIgnoringCase(value, "dos") || EqualsIgnoringCase(value, "whole")) {
        into.dccDosNames = EqualsIgnoringCase(value, "dos");
        return std::nullopt;
      }
      return bad;
    case kDccPorts:
      if (ParsePortRange(value, into.dccPortLow, into.dccPortHigh)) return std::nullopt;
      return bad;
    case kDccAddress:
      if (value.empty() || value.find_first_of(" \t") != std::string_view::npos) return bad;
      into.dccAddress = value;
      return std::nullopt;
  }
  // Each case above returns; this serves a value outside the enumeration.
  return bad;
}

// Copies the keys `from` sets into `into`.
void Overlay(const NetworksState::Section& from, NetworkSettings& into) {
  const NetworkSettings& v = from.values;
  // Tests the key's bit: kSendBurst is 9, so its bit is 512. The bit is what tells a value the
  // user wrote from a default, for example an empty password given on purpose.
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
  if (given(kSaslRequired)) into.saslRequired = v.saslRequired;
  // One line sets host and port, so they are copied together and never mixed from two sections.
  if (given(kProxy)) {
    into.proxyHost = v.proxyHost;
    into.proxyPort = v.proxyPort;
  }
  if (given(kProxyUser)) into.proxyUser = v.proxyUser;
  if (given(kProxyPassword)) into.proxyPassword = v.proxyPassword;
  if (given(kAltNick)) into.altNick = v.altNick;
  if (given(kQuitMessage)) into.quitMessage = v.quitMessage;
  if (given(kWrap)) into.wrapAtBlanks = v.wrapAtBlanks;
  if (given(kDccFolder)) into.dccFolder = v.dccFolder;
  if (given(kDccNames)) into.dccDosNames = v.dccDosNames;
  if (given(kDccPorts)) {
    into.dccPortLow = v.dccPortLow;
    into.dccPortHigh = v.dccPortHigh;
  }
  if (given(kDccAddress)) into.dccAddress = v.dccAddress;
  // The last word on a key is its line in the section that takes precedence: a skipped line
  // there stands, and a line read there clears one skipped before.
  for (std::size_t k = 0; k < kNetworkKeyCount; ++k) {
    // A line number of 0 means no skipped line, which works because ForEachLine counts from 1.
    if (given(static_cast<Key>(k))) into.skipped[k] = {};
    else if (v.skipped[k].line != 0) into.skipped[k] = v.skipped[k];
  }
}

// Calls `line` with each line of `text` and its number; a line ends at CR LF, LF or a lone CR,
// as in HALVANE.INI.
template <typename LineFn>
void ForEachLine(std::string_view text, LineFn line) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    line(++number, text.substr(0, end));
    // A last line without a line end is still passed on, but a line end at the very end of the
    // text adds no empty line.
    if (end == std::string_view::npos) break;
    // CR and LF together count as one line end. In "a\r\nb" `end` is 1 and three bytes are
    // dropped, leaving "b"; taking only the CR would report an extra empty line and shift the
    // numbers shown to the user.
    const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crLf ? 2 : 1));
  }
}

// ParseSts reads fields separated by white space, so a host with a blank or line end in it would
// come back as something else, and an empty one would shift the fields.
bool StsReadable(std::string_view host) {
  return !host.empty() && host.find_first_of(" \t\r\n") == std::string_view::npos;
}

// One line for each policy: host, port and expiry, in the order ParseSts reads them.
std::string StsContent(const std::vector<StsPolicy>& policies) {
  std::string content;
  for (const StsPolicy& p : policies) {
    content += p.host + " " + std::to_string(p.port) + " " + std::to_string(p.expiry) + "\r\n";
  }
  return content;
}

// STS.INI is read whole up to kMaxStsBytes. A file read in part keeps the policies of its
// whole lines, and is never written: what it holds beyond them would be lost.
void LoadStsOnce() {
  if (Sts.Loaded) return;
  // Set before the read, so a failed read is reported once and not tried again at each question.
  Sts.Loaded = true;
  platform::FileText file = platform::ReadRegularFile(kStsFile, kMaxStsBytes);
  // ReadInPart stays unset here, so RememberSts may create the file.
  if (file.open == platform::FileOpen::kMissing) return;
  if (file.open == platform::FileOpen::kNotRegular) {
    Sts.ReadInPart = true;
    screen::AppendLine(screen::NotRegularFileLine(kStsFile));
    return;
  }
  if (!file.Read()) {
    Sts.ReadInPart = true;
    screen::AppendLine("- ^C4ERROR!^C3 Unable to read^C4 STS.INI^C3: "_cc + std::strerror(file.error));
    return;
  }
  if (file.truncated) {
    Sts.ReadInPart = true;
    // Cuts the text after its last line end: in "ab\r\ncd" that is at index 3, so everything from
    // 4 on goes. With no line end at all, npos + 1 wraps to 0 and nothing is kept. Otherwise a
    // line cut short could pass for a policy with a shorter expiry.
    file.text.erase(std::min(file.text.size(), file.text.find_last_of("\r\n") + 1));
    screen::AppendLine("- ^C4ERROR!^C3 STS.INI is larger than 16 MiB; only its first policies were read."_cc);
  }
  Sts.Policies = ParseSts(file.text);
}

// The file as it is now, without opening it.
NetworksFileStamp StampOf(const char* name) {
  struct stat info {};
  NetworksFileStamp stamp;
  // Any failure of stat counts as a missing file, not only ENOENT.
  if (::stat(name, &info) != 0) return stamp;
  stamp.present = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.mode = info.st_mode;
  stamp.size = info.st_size;
  // The seconds are widened to 64 bits before the multiplication, so it cannot overflow where
  // time_t is narrower.
  stamp.modifiedNs = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  // The change time also moves on a chmod, and when a program rewrites the file and puts the old
  // modification time back.
  stamp.changedNs = int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

// The settings of [*] that the message window follows.
void ApplyWindowSettings() { screen::Options.wrapAtBlanks = NetworkFor(kDefaultSection, 0).wrapAtBlanks; }

bool SameProblem(const NetworksProblem& a, const NetworksProblem& b) { return a.line == b.line && a.reason == b.reason; }

// The section name that a host reached on a port is written as: an IPv6 address in brackets.
std::string HostAndPort(std::string_view host, uint16_t port) {
  // "::1" on port 6697 becomes "[::1]:6697"; without brackets the port would look like one more
  // group of the address.
  const std::string name = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  return name + ":" + std::to_string(port);
}

}  // namespace

// Adds to `into` without clearing it first. A line that cannot be used goes into `problems` with
// its number and parsing goes on; when a key is repeated in a section, the last good line wins.
void ParseNetworks(std::string_view text, NetworksState& into, std::vector<NetworksProblem>& problems) {
  // Points into into.Sections, whose elements may move when a section is added. The header branch
  // sets it again right after each addition, before another line can use it.
  NetworksState::Section* current = nullptr;
  ForEachLine(text, [&](int number, std::string_view raw) {
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == kCommentStart) return;
    auto skip = [&](std::string reason) { problems.push_back({number, std::move(reason)}); };
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return skip("a section is written [name]");
      const std::string_view name = Trimmed(line.substr(1, line.size() - 2));
      // Catches brackets with only blanks inside, which pass the length test above.
      if (name.empty()) return skip("a section is written [name]");
      // A header that was seen before, in any case, continues the earlier section instead of
      // starting a second one.
      auto found = std::find_if(into.Sections.begin(), into.Sections.end(),
                                [&](const auto& s) { return EqualsIgnoringCase(s.name, name); });
      if (found == into.Sections.end()) {
        into.Sections.push_back({std::string(name), {}, 0});
        found = into.Sections.end() - 1;
      }
      current = &*found;
      return;
    }
    // Only the first equals sign divides the line, so a password may contain others.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return skip("no \"=\"");
    const std::string_view keyText = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const auto* key = std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                                   [&](std::string_view name) { return EqualsIgnoringCase(name, keyText); });
    if (key == std::end(kKeyNames)) return skip("unknown key " + std::string(keyText));
    if (current == nullptr) return skip("no [section] before it");
    const auto k = static_cast<Key>(key - std::begin(kKeyNames));
    // The message window is one for every network.
    if (k == kWrap && current->name != kDefaultSection) return skip("wrap is read only in [*]");
    // On failure the stored value is still that of an earlier good line, if there was one.
    if (auto reason = SetKey(k, value, current->values)) {
      if (IsConnectionKey(k) || (IsLoginKey(k) && HoldsLineBreakOrNul(value))) {
        current->values.skipped[k] = {number, *reason};
        // Clearing the bit keeps Overlay from using the value of an earlier good line, and lets
        // the skipped line just recorded take its place.
        current->given &= ~(1u << k);
      }
      return skip(*reason);
    }
    // A later good line for the same key lifts the block that a skipped one had set.
    current->values.skipped[k] = {};
    current->given |= 1u << k;
  });
}

void LoadNetworks() {
  // Taken before the file is read: a change made during the read gives a different stamp, so the
  // next call reads again.
  const NetworksFileStamp stamp = StampOf(kNetworksFile);
  if (stamp == Networks.Stamp) return;
  if (!stamp.present) {
    // Settings that were read from a file go with it; none read from one stay as they are.
    if (Networks.Stamp.present) {
      // This also forgets the problems shown and the warning given, so a file that comes back is
      // reported on afresh.
      Networks = NetworksState{};
      ApplyWindowSettings();
    }
    return;
  }
  // Stored even when the read below fails, so the failure is shown once for each state of the
  // file. The settings read earlier stay in force meanwhile.
  Networks.Stamp = stamp;
  // One byte above the limit is enough to tell a file that is too long from one of exactly the
  // limit.
  platform::FileText file = platform::ReadRegularFile(kNetworksFile, kMaxFileBytes + 1);
  if (file.open == platform::FileOpen::kNotRegular) {
    screen::AppendLine(screen::NotRegularFileLine(kNetworksFile));
    return;
  }
  if (!file.Read() || file.text.size() > kMaxFileBytes) {
    // The file may have vanished since the stat, hence ENOENT. A file that was read without an
    // error but is too long gets EFBIG.
    const int error = file.open == platform::FileOpen::kMissing ? ENOENT : file.error != 0 ? file.error : EFBIG;
    screen::AppendLine("- ^C4ERROR!^C3 NETWORKS.INI cannot be read: "_cc + std::string(std::strerror(error)));
    return;
  }
  const bool othersMayRead = (stamp.mode & (S_IRGRP | S_IROTH)) != 0;
  if (othersMayRead && !Networks.ReadableWarned) {
    screen::AppendLine("- ^C4NETWORKS.INI^C3 can be read by other users; it holds passwords."_cc);
  }
  std::vector<NetworksProblem> problems;
  // Parsed into a state of its own, so Networks is replaced only once everything is ready.
  NetworksState read;
  ParseNetworks(file.text, read, problems);
  read.Stamp = stamp;
  // Holds the current state, not whether a warning was ever given: when the file is closed to
  // others and later opened to them again, the warning returns.
  read.ReadableWarned = othersMayRead;
  for (const NetworksProblem& p : problems) {
    // After an edit, only problems with a new line number or reason are shown. A problem that
    // moved to another line counts as new.
    const bool shown = std::any_of(Networks.ShownProblems.begin(), Networks.ShownProblems.end(),
                                   [&](const NetworksProblem& q) { return SameProblem(p, q); });
    if (shown) continue;
    screen::AppendLine("- ^C4ERROR!^C3 NETWORKS.INI line "_cc + std::to_string(p.line) + ": " +
                       p.reason + "; skipped.");
  }
  // Stores the whole list, including problems not shown again this time; otherwise they would
  // reappear at the next reload.
  read.ShownProblems = std::move(problems);
  Networks = std::move(read);
  ApplyWindowSettings();
}

NetworkSettings NetworkFor(std::string_view host, uint16_t port) {
  NetworkSettings settings;
  // The value alone cannot tell a "no" in the file from a key that was never given, and only the
  // latter may be overruled below.
  bool saslRequiredGiven = false;
  auto overlay = [&](const NetworksState::Section& s) {
    Overlay(s, settings);
    if (s.given & (1u << kSaslRequired)) saslRequiredGiven = true;
  };
  // Three passes go from the general to the particular, [*], then the host, then host and port,
  // and a later one overrides. The order of the sections in the file therefore does not matter.
  for (const auto& s : Networks.Sections) {
    if (s.name == kDefaultSection) overlay(s);
  }
  for (const auto& s : Networks.Sections) {
    if (s.name != kDefaultSection && EqualsIgnoringCase(s.name, host)) overlay(s);
  }
  // Port 0 stands for no particular port and leaves out the sections written with one.
  if (port != 0) {
    const std::string withPort = HostAndPort(host, port);
    for (const auto& s : Networks.Sections) {
      if (EqualsIgnoringCase(s.name, withPort)) overlay(s);
    }
  }
  // Through a proxy (Tor, say) a log-in that was asked for and cannot happen ends the
  // connection unless the file says otherwise: a network may let in only users logged in.
  if (!saslRequiredGiven && !settings.proxyHost.empty() && settings.sasl != SaslMechanism::None) {
    settings.saslRequired = true;
  }
  return settings;
}

// Covers the proxy and the fingerprint as well as the certificate, and returns the first of them
// in that order. The pointer leads into this object, so the settings have to outlive it.
const NetworksProblem* NetworkSettings::UnreadableCertificateLine() const {
  for (Key key : {kProxy, kFingerprint, kCertificate}) {
    if (skipped[key].line != 0) return &skipped[key];
  }
  return nullptr;
}

// Reports only lines that the chosen mechanism depends on: a skipped password line does not matter
// for External, and without a mechanism nothing does.
const NetworksProblem* NetworkSettings::SkippedLoginLine() const {
  if (sasl == SaslMechanism::None) return nullptr;
  auto needs = [&](Key key) {
    switch (key) {
      case kSasl: return true;
      case kAccount: return sasl != SaslMechanism::External;
      case kPassword: return sasl == SaslMechanism::Plain || sasl == SaslMechanism::ScramSha256;
      case kEcdsaKey: return sasl == SaslMechanism::EcdsaNist256pChallenge;
      default: return false;
    }
  };
  for (Key key : {kSasl, kAccount, kPassword, kEcdsaKey}) {
    if (needs(key) && skipped[key].line != 0) return &skipped[key];
  }
  return nullptr;
}

// Lines that do not hold a host, a port and an expiry above 0 are dropped without a message. Of
// two lines for the same host the later one counts.
std::vector<StsPolicy> ParseSts(std::string_view text) {
  std::vector<StsPolicy> policies;
  ForEachLine(text, [&](int, std::string_view line) {
    std::istringstream fields{std::string(line)};
    StsPolicy p;
    // Wider than the stored port so that the range test sees the real number; 70000 narrowed first
    // would pass as 4464.
    long long port = 0;
    if (!(fields >> p.host >> port >> p.expiry) || port < 1 || port > 65535 || p.expiry <= 0) return;
    p.port = static_cast<uint16_t>(port);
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
    // A policy has ended once `now` reaches its expiry. It is passed over here but stays in the
    // list.
    if (EqualsIgnoringCase(p.host, host) && p.expiry > now) return p;
  }
  return std::nullopt;
}

// Unlike StsPolicyFor this ignores the expiry, so a policy that has ended still gives its port. 0
// means that no policy is kept for the host.
uint16_t StsPortFor(std::string_view host) {
  LoadStsOnce();
  for (const StsPolicy& p : Sts.Policies) {
    if (EqualsIgnoringCase(p.host, host)) return p.port;
  }
  return 0;
}

// An expiry of 0 or less removes the host's policy. The list in memory changes before the file is
// written, so when false is returned the new policy already holds for this run.
bool RememberSts(std::string_view host, uint16_t port, int64_t expiry, std::string* failureReason) {
  LoadStsOnce();
  if (!StsReadable(host)) return true;  // a name STS.INI could not hold back is not remembered
  auto& policies = Sts.Policies;
  std::erase_if(policies, [&](const StsPolicy& p) { return EqualsIgnoringCase(p.host, host); });
  if (expiry > 0) policies.push_back({std::string(host), port, expiry});
  if (Sts.ReadInPart) {
    // The test of the expiry comes first, so a removal neither shows the note nor uses up its one
    // showing.
    if (expiry > 0 && !std::exchange(Sts.ReadInPartNoted, true)) {
      screen::AppendLine("- ^C3NOTE^C0:^C3 STS.INI was read only in part; the new policy holds until Halvane ends."_cc);
    }
    return true;
  }
  // Built from all policies, since the file is replaced as a whole.
  const std::string content = StsContent(policies);
  return ReplaceFile(kStsFile, [&](int fd) { return platform::WriteAll(fd, content); }, failureReason);
}

}  // namespace settings
