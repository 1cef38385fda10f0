// The ignore list: its masks, IGNORE.INI (one mask a line, CR LF, UTF-8 as the other files the
// user may edit), and the match of a sender against the masks.
#include "irc/ignore.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "irc/members.hpp"
#include "irc/message.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace irc {
namespace {

using screen::operator""_cc;

struct IgnoreState {
  std::vector<std::string> masks;
  // IGNORE.INI could not be read whole (not a regular file, a read error, too large): it is
  // never written, as what it holds beyond the masks read would be lost.
  bool readInPart = false;
  bool readInPartNoted = false;
};
IgnoreState State;

// Glob match of folded texts: * any run of bytes, ? any one byte. A star that fails to match
// goes back to the last star only, which keeps the match linear in practice.
bool GlobMatches(std::string_view mask, std::string_view text) {
  std::size_t m = 0, t = 0;
  std::size_t starAt = std::string_view::npos, starText = 0;
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == text[t])) {
      ++m;
      ++t;
    } else if (m < mask.size() && mask[m] == '*') {
      starAt = m++;
      starText = t;
    } else if (starAt != std::string_view::npos) {
      m = starAt + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool HoldsMask(const std::string& mask) {
  const std::string folded = FoldName(mask);
  return std::any_of(State.masks.begin(), State.masks.end(),
                     [&](const std::string& kept) { return FoldName(kept) == folded; });
}

std::string FileContent() {
  std::string content;
  for (const std::string& mask : State.masks) content += mask + "\r\n";
  return content;
}

void Save() {
  if (State.readInPart) {
    if (!std::exchange(State.readInPartNoted, true)) {
      screen::AppendLine("- ^C3NOTE^C0:^C3 IGNORE.INI was not read whole; the list holds until Halvane ends."_cc);
    }
    return;
  }
  std::string reason;
  const std::string content = FileContent();
  if (!settings::ReplaceFile(settings::kIgnoreFile, [&](int fd) { return platform::WriteAll(fd, content); }, &reason)) {
    screen::AppendLine(settings::SaveFailedLine(reason));
  }
}

}  // namespace

std::string IgnoreMask(std::string_view word) {
  const std::size_t bang = word.find('!');
  const std::size_t at = word.find('@', bang == std::string_view::npos ? 0 : bang + 1);
  std::string mask(word);
  if (bang == std::string_view::npos) mask.insert(0, at == std::string_view::npos ? "" : "*!");
  if (bang == std::string_view::npos && at == std::string_view::npos) return mask + "!*@*";
  if (at == std::string_view::npos) mask += "@*";
  return mask;
}

bool MaskMatches(std::string_view mask, std::string_view nick, std::string_view user, std::string_view host) {
  std::string subject;
  subject.reserve(nick.size() + user.size() + host.size() + 2);
  subject.append(nick).append("!").append(user).append("@").append(host);
  return GlobMatches(FoldName(mask), FoldName(subject));
}

void LoadIgnoreList() {
  State = IgnoreState{};
  platform::FileText file = platform::ReadRegularFile(settings::kIgnoreFile, kMaxIgnoreFileBytes);
  if (file.open == platform::FileOpen::kMissing) return;
  if (file.open == platform::FileOpen::kNotRegular) {
    State.readInPart = true;
    screen::AppendLine(screen::NotRegularFileLine(settings::kIgnoreFile));
    return;
  }
  if (!file.Read()) {
    State.readInPart = true;
    screen::AppendLine("- ^C4ERROR!^C3 Unable to read^C4 IGNORE.INI^C3: "_cc + std::strerror(file.error));
    return;
  }
  if (file.truncated) {
    State.readInPart = true;
    file.text.erase(std::min(file.text.size(), file.text.find_last_of("\r\n") + 1));
    screen::AppendLine("- ^C4ERROR!^C3 IGNORE.INI is larger than 1 MiB; only its first masks were read."_cc);
  }
  std::string_view text = file.text;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // One word a line: blanks around it are dropped, a line with a blank inside is no mask.
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    const std::string_view word = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    if (word.find_first_of(" \t") != std::string_view::npos) continue;
    const std::string mask = IgnoreMask(std::string(word));
    if (!HoldsMask(mask)) State.masks.push_back(mask);
  }
}

const std::vector<std::string>& IgnoredMasks() { return State.masks; }

bool AddIgnoredMask(const std::string& mask) {
  if (HoldsMask(mask)) return false;
  State.masks.push_back(mask);
  Save();
  return true;
}

bool RemoveIgnoredMask(const std::string& mask) {
  const std::string folded = FoldName(mask);
  const auto kept = std::find_if(State.masks.begin(), State.masks.end(),
                                 [&](const std::string& m) { return FoldName(m) == folded; });
  if (kept == State.masks.end()) return false;
  State.masks.erase(kept);
  Save();
  return true;
}

bool SenderIgnored(const Message& message) {
  if (State.masks.empty() || !message.HasSender()) return false;
  const std::string_view nick = message.SenderNick(), user = message.SenderUser(), host = message.SenderHost();
  return std::any_of(State.masks.begin(), State.masks.end(),
                     [&](const std::string& mask) { return MaskMatches(mask, nick, user, host); });
}

void ForgetIgnoreList() { State = IgnoreState{}; }

}  // namespace irc
