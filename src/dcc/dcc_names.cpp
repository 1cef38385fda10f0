// The names a received file is saved under, and the acknowledgement bytes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "dcc/dcc.hpp"
#include "platform/ascii.hpp"
#include "platform/cell_text.hpp"
#include "settings/settings.hpp"

namespace dcc {
namespace {

constexpr std::string_view kPathSeparators = "\\/:";
constexpr std::string_view kServerListFile = "SERVERS.INI";

}  // namespace

std::string SavedName(const std::string& shown) {
  const std::size_t separator = shown.find_last_of(kPathSeparators);
  std::string final = separator == std::string::npos ? shown : shown.substr(separator + 1);
  std::replace(final.begin(), final.end(), ' ', '_');
  // The 8.3 parts count characters, and are never cut inside one.
  const std::size_t dot = final.find('.');
  const std::string_view base = platform::CutToCharacters(std::string_view(final).substr(0, dot), kBaseMax);
  if (dot == std::string::npos) return std::string(base);
  const std::string_view extension = platform::CutToCharacters(std::string_view(final).substr(dot + 1), kExtensionMax);
  return extension.empty() ? std::string(base) : std::string(base) + "." + std::string(extension);
}

std::string NumberedName(const std::string& savedName, int number) {
  if (number == 0) return savedName;
  const std::string tail = "~" + std::to_string(number);
  const std::size_t dot = std::min(savedName.find('.'), savedName.size());
  const std::string_view base = std::string_view(savedName).substr(0, dot);
  return std::string(platform::CutToCharacters(base, kBaseMax - tail.size())) + tail + savedName.substr(dot);
}

int FreeNameNumber(const std::string& savedName, int from) { return FreeNameNumber(AT_FDCWD, savedName, from, true); }

int FreeNameNumber(int folder, const std::string& savedName, int from, bool dos) {
  auto absent = [folder](const std::string& diskName) {
    struct stat info {};
    return fstatat(folder, diskName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  };
  for (int number = from; number <= kNumberedNamesMax; ++number) {
    const std::string name = NumberedName(savedName, number, dos);
    if (dos ? !NameAllowed(name) : !DiskNameAllowed(name)) continue;
    const std::string diskName = dos ? DiskFileName(name) : name;
    if (absent(diskName) && (dos || absent(diskName + std::string(kPartSuffix)))) return number;
  }
  return -1;
}

std::string NumberedName(const std::string& savedName, int number, bool dos) {
  return dos ? NumberedName(savedName, number) : WholeNumberedName(savedName, number);
}

namespace {

// The length of the control character that starts at `at`, in bytes; 0 when none does. The
// bidirectional controls would make a name read in another order than it is (U+202E before
// "gpj.exe" shows it as "exe.jpg").
std::size_t ControlLengthAt(std::string_view name, std::size_t at) {
  const auto byte = [&](std::size_t i) { return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u; };
  const unsigned first = byte(at);
  if (first < 0x20 || first == 0x7F) return 1;
  if (first == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;  // U+0080..U+009F
  if (first == 0xE2 && byte(at + 1) == 0x80) {
    const unsigned third = byte(at + 2);
    if (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)) return 3;  // U+200E, U+200F, U+202A..E
  }
  if (first == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) >= 0xA6 && byte(at + 2) <= 0xA9) return 3;  // U+2066..9
  return 0;
}

// `text` cut to at most `limit` bytes without splitting a UTF-8 character: the cut moves back
// over at most the three continuation bytes a character can have; bytes that are no UTF-8
// are cut where the limit falls.
std::string CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::size_t kMostContinuationBytes = 3;
  std::size_t end = limit;
  while (end > 0 && limit - end < kMostContinuationBytes && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = limit;
  return std::string(text.substr(0, end));
}

// Where a whole name's extension begins: its last dot, unless that is its first byte.
std::size_t ExtensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// `base` + `tail` + `extension`, with the base cut so that the whole fits kWholeNameBytesMax;
// an extension too long to leave room for a base counts as part of it.
std::string FitWhole(std::string_view base, std::string_view tail, std::string_view extension) {
  if (tail.size() + extension.size() + 1 > kWholeNameBytesMax / 2) {
    const std::string whole = std::string(base) + std::string(extension);
    return CutAtCharacter(whole, kWholeNameBytesMax - tail.size()) + std::string(tail);
  }
  return CutAtCharacter(base, kWholeNameBytesMax - tail.size() - extension.size()) + std::string(tail) +
         std::string(extension);
}

}  // namespace

std::string WholeName(std::string_view offered) {
  const std::size_t slash = offered.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? offered : offered.substr(slash + 1);
  std::string name;
  name.reserve(last.size() + 1);
  for (std::size_t at = 0; at < last.size();) {
    if (const std::size_t control = ControlLengthAt(last, at); control > 0) {
      name += '_';
      at += control;
    } else {
      name += last[at++];
    }
  }
  if (name.empty() || name.front() == '.') name.insert(0, "_");
  const std::size_t extension = ExtensionStart(name);
  return FitWhole(std::string_view(name).substr(0, extension), "", std::string_view(name).substr(extension));
}

std::string WholeNumberedName(const std::string& name, int number) {
  if (number == 0) return name;
  const std::size_t extension = ExtensionStart(name);
  return FitWhole(std::string_view(name).substr(0, extension), " (" + std::to_string(number) + ")",
                  std::string_view(name).substr(extension));
}

// The client's text is UTF-8, as names on disk and on the wire are: a name's bytes pass as
// they are, and only how they are shown differs (a byte that is not UTF-8 as its glyph).

std::string QuotedName(const std::string& name) {
  return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

// Every on-disk name is made here, from the 8.3 name that the user is shown: the UTF-8 of
// the glyphs the screen shows for it, so that no control byte of a peer lands in a name.
std::string DiskFileName(const std::string& savedName) { return platform::ShownUtf8(savedName); }

bool NameAllowed(const std::string& savedName) {
  // A NUL would cut the name short (and the on-disk form shows it as a blank).
  if (savedName.find('\0') != std::string::npos) return false;
  return DiskNameAllowed(DiskFileName(savedName));
}

bool DiskNameAllowed(const std::string& diskName) {
  if (diskName.find('\0') != std::string::npos) return false;
  if (diskName.empty() || diskName == "." || diskName == ".." || diskName.find('/') != std::string::npos) {
    return false;
  }
  const std::string logFile = DiskFileName(settings::Config.LogFileName);  // as the log opens it
  // NETWORKS.INI and STS.INI too: a peer's file in their place would set how the client logs in;
  // IGNORE.INI, whom it ignores.
  for (std::string_view own : {std::string_view(settings::kSettingsFile), kServerListFile, std::string_view(logFile),
                               std::string_view(settings::kNetworksFile), std::string_view(settings::kStsFile),
                               std::string_view(settings::kIgnoreFile)}) {
    if (platform::EqualsIgnoringCaseAZ(diskName, own)) return false;
  }
  return true;
}

std::string AckBytes(uint32_t total) {
  return {static_cast<char>(total >> 24), static_cast<char>(total >> 16), static_cast<char>(total >> 8),
          static_cast<char>(total)};
}

}  // namespace dcc
