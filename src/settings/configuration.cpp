// HALVANE.INI: the presence test, loading and saving.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace settings {

Settings Config;

namespace {

using screen::operator""_cc;

constexpr char kBlank = ' ';
constexpr char kComma = ',';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHexPrefixUpper = "&H";
constexpr std::string_view kHexPrefixLower = "&h";
// Added to a file's name for the file a save writes before it takes the old one's place.
constexpr const char* kTempFileSuffix = ".XXXXXX";
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, like any file the user creates

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the line starting at `pos`: every byte up to the next CR, which is dropped, as is an LF
// right after it; the end of the text also ends a line. Nothing when `pos` is at the end.
std::optional<std::string> ReadWholeLine(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  std::size_t end = text.find(kCarriageReturn, pos);
  if (end == std::string_view::npos) end = text.size();
  std::string line(text.substr(pos, end - pos));
  pos = end;
  if (pos < text.size()) {
    ++pos;  // the CR
    if (pos < text.size() && text[pos] == kLineFeed) ++pos;
  }
  return line;
}

// A switch line: a blank then the digits, or a minus sign then the digits.
std::string SwitchText(int16_t value) {
  return value >= 0 ? " " + std::to_string(value) : std::to_string(value);
}

// The ten lines of HALVANE.INI, each ended by CR LF.
std::string FileContent() {
  std::string content;
  auto addLine = [&content](const std::string& line) {
    content += line;
    content += kLineEnd;
  };
  addLine(Config.Nickname);
  addLine(Config.UserLine);
  addLine(std::string(kHexPrefixUpper) + HexDigits(Config.TcpdrvVector));
  addLine(Config.LogFileName);
  for (int option = 1; option <= kOptionCount; ++option) addLine(SwitchText(Config.Options[option]));
  return content;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const char* fileName) {
  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return std::nullopt;
  std::string content;
  char chunk[64 * 1024];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return content;
}

// The permissions the saved file gets: those of the file it replaces, else the usual ones.
mode_t SavedFileMode(const char* fileName) {
  struct stat old {};
  if (::stat(fileName, &old) == 0) return old.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return kNewFileMode & ~mask;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string HexDigits(int16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<uint16_t>(value)));
  return text;
}

std::string SaveFailedLine(const std::string& reason) {
  return "- ^C4ERROR!^C3 Unable to save^C4 HALVANE.INI^C3: "_cc + reason;
}

NumberReading ReadNumber(std::string_view text) {
  NumberReading reading;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == kBlank) ++pos;
  std::size_t end = text.find_first_of(" ,\r", pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view number = text.substr(pos, end - pos);

  // Digits accumulate modulo 2^16, which keeps exactly the low 16 bits of any length of number.
  uint16_t value = 0;
  std::size_t used = 0;
  std::size_t digits = 0;
  if (number.starts_with(kHexPrefixUpper) || number.starts_with(kHexPrefixLower)) {
    used = kHexPrefixUpper.size();
    for (; used < number.size() && HexDigitValue(number[used]) >= 0; ++used, ++digits) {
      value = static_cast<uint16_t>(value * 16u + static_cast<unsigned>(HexDigitValue(number[used])));
    }
  } else {
    bool negative = !number.empty() && number[0] == '-';
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) used = 1;
    for (; used < number.size() && number[used] >= '0' && number[used] <= '9'; ++used, ++digits) {
      value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(number[used] - '0'));
    }
    if (negative) value = static_cast<uint16_t>(0u - value);
  }
  reading.value = static_cast<int16_t>(value);
  reading.wellFormed = digits > 0 && used == number.size();

  // Blanks after the number belong to its field; a comma or a line end (CR and an LF after it)
  // closes the field and is taken too, so the next read starts at the next field.
  pos = end;
  while (pos < text.size() && text[pos] == kBlank) ++pos;
  if (pos < text.size() && text[pos] == kComma) {
    ++pos;
  } else if (pos < text.size() && text[pos] == kCarriageReturn) {
    ++pos;
    if (pos < text.size() && text[pos] == kLineFeed) ++pos;
  }
  reading.consumed = pos;
  return reading;
}

bool FilePresent(const std::string& fileName) {
  struct stat info {};
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT, kNewFileMode);
  if (fd >= 0) {
    bool gotLength = ::fstat(fd, &info) == 0;
    ::close(fd);
    return gotLength && info.st_size > 0;
  }
  // A file that exists but may not be written to still counts by its length.
  return ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

void LoadConfiguration() {
  // A file that cannot be read loads like an empty one: every setting keeps its value.
  std::string content = ReadFile(kSettingsFile).value_or(std::string());
  std::string_view text = content;
  std::size_t pos = 0;
  bool incomplete = false;

  auto readText = [&](std::string& setting) {
    if (auto line = ReadWholeLine(text, pos)) {
      setting = std::move(*line);
    } else {
      incomplete = true;
    }
  };
  auto readNumber = [&](int16_t& setting) {
    NumberReading reading = ReadNumber(text.substr(pos));
    pos += reading.consumed;
    if (reading.wellFormed) {
      setting = reading.value;
    } else {
      incomplete = true;
    }
  };

  std::size_t firstLineStart = pos;
  readText(Config.Nickname);
  if (pos > firstLineStart && Config.Nickname.empty()) Config.Nickname = kFallbackNickname;
  readText(Config.UserLine);
  readNumber(Config.TcpdrvVector);
  readText(Config.LogFileName);
  for (int option = 1; option <= kOptionCount; ++option) readNumber(Config.Options[option]);

  if (OptionOn(kLogToFile)) screen::OpenLog();
  screen::AppendLine("- ^C4HALVANE.INI^C was successfully loaded."_cc);
  if (incomplete) {
    screen::AppendLine("- ^C4HALVANE.INI^C is incomplete; the settings it lacks keep their current values."_cc);
  }
}

// The new content goes to a temporary file in the same directory, which then takes the old
// file's place in one rename: the file is always either the old one or the new one whole.
bool ReplaceFile(const char* fileName, const std::function<bool(int fd)>& writeContent,
                 std::string* failureReason) {
  auto fail = [&](const std::string* tempName) {
    int error = errno;
    if (tempName != nullptr) ::unlink(tempName->c_str());
    if (failureReason != nullptr) *failureReason = std::strerror(error);
    return false;
  };

  std::string tempName = std::string(fileName) + kTempFileSuffix;
  mode_t mode = SavedFileMode(fileName);
  int fd = ::mkstemp(tempName.data());
  if (fd < 0) return fail(nullptr);
  if (::fchmod(fd, mode) != 0 || !writeContent(fd) || ::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return fail(&tempName);
  }
  if (::close(fd) != 0) return fail(&tempName);
  if (::rename(tempName.c_str(), fileName) != 0) return fail(&tempName);
  return true;
}

bool SaveConfiguration(std::string* failureReason) {
  return ReplaceFile(kSettingsFile, [](int fd) { return WriteAll(fd, FileContent()); }, failureReason);
}

}  // namespace settings
