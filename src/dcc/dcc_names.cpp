// The names a received file is saved under, and the acknowledgement bytes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "dcc/dcc.hpp"
#include "platform/ascii.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"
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
  const std::size_t dot = final.find('.');
  if (dot == std::string::npos) return final.substr(0, kBaseMax);
  const std::string base = final.substr(0, std::min(dot, kBaseMax));
  const std::string extension = final.substr(dot + 1, kExtensionMax);
  return extension.empty() ? base : base + "." + extension;
}

std::string NumberedName(const std::string& savedName, int number) {
  if (number == 0) return savedName;
  const std::string tail = "~" + std::to_string(number);
  const std::size_t dot = std::min(savedName.find('.'), savedName.size());
  return savedName.substr(0, std::min(dot, kBaseMax - tail.size())) + tail + savedName.substr(dot);
}

int FreeNameNumber(const std::string& savedName, int from) {
  for (int number = from; number <= kNumberedNamesMax; ++number) {
    const std::string name = NumberedName(savedName, number);
    if (!NameAllowed(name)) continue;
    struct stat info {};
    if (fstatat(AT_FDCWD, DiskFileName(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return number;
    }
  }
  return -1;
}

// Every on-disk name is made here, from the 8.3 name that the user is shown: the UTF-8 of
// the glyphs the screen shows for it, so that no control byte of a peer lands in a name.
std::string DiskFileName(const std::string& savedName) { return platform::Utf8GlyphsFromCp437(savedName); }

bool NameAllowed(const std::string& savedName) {
  // A NUL would cut the name short (and the on-disk form shows it as a blank).
  if (savedName.find('\0') != std::string::npos) return false;
  const std::string diskName = DiskFileName(savedName);
  if (diskName.empty() || diskName == "." || diskName == ".." || diskName.find('/') != std::string::npos) {
    return false;
  }
  const std::string logFile = screen::LogFileNameOnDisk(settings::Config.LogFileName);  // as the log opens it
  // NETWORKS.INI and STS.INI too: a peer's file in their place would set how the client logs in.
  for (std::string_view own : {std::string_view(settings::kSettingsFile), kServerListFile, std::string_view(logFile),
                               std::string_view(settings::kNetworksFile), std::string_view(settings::kStsFile)}) {
    if (platform::EqualsIgnoringCaseAZ(diskName, own)) return false;
  }
  return true;
}

std::string AckBytes(uint32_t total) {
  return {static_cast<char>(total >> 24), static_cast<char>(total >> 16), static_cast<char>(total >> 8),
          static_cast<char>(total)};
}

}  // namespace dcc
