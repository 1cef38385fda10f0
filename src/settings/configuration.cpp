// HALVANE.INI: the presence test, loading and saving.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cp437.hpp"
#include "platform/files.hpp"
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
constexpr const char* kLineEndBytes = "\r\n";  // either ends a line on reading
constexpr std::string_view kHexPrefixUpper = "&H";
constexpr std::string_view kHexPrefixLower = "&h";
// Added to the name of the file a save replaces, for the temporary file written beside it.
constexpr const char* kTempFileSuffix = ".XXXXXX";
// Symbolic links followed at most from a saved file's name to the file a save replaces.
constexpr int kMaxLinkHops = 40;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, like any file the user creates

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the line at the start of `text`: every byte up to the next line end, which is dropped.
// A line ends at CR (and an LF right after it goes with it) or at a lone LF, as editors on Linux
// leave them; the end of the text also ends a line. Nothing when `text` is empty. `consumed`
// gets the bytes taken, line end included.
std::optional<std::string> ReadWholeLine(std::string_view text, std::size_t& consumed) {
  if (text.empty()) return std::nullopt;
  std::size_t end = text.find_first_of(kLineEndBytes);
  if (end == std::string_view::npos) end = text.size();
  std::string line(text.substr(0, end));
  consumed = end;
  if (consumed < text.size()) {
    bool carriageReturn = text[consumed] == kCarriageReturn;
    ++consumed;  // the CR or the lone LF
    if (carriageReturn && consumed < text.size() && text[consumed] == kLineFeed) ++consumed;
  }
  return line;
}

// HALVANE.INI read only as far as the settings reach: the loader asks for one line at a time,
// so a file with a huge tail (or a huge file of anything) costs no more than its first lines.
class SettingsReader {
 public:
  explicit SettingsReader(const char* fileName) {
    int fd = -1;
    if (platform::OpenRegularFile(fileName, fd) == platform::FileOpen::kOpened) {
      file_ = ::fdopen(fd, "rb");
      if (file_ == nullptr) ::close(fd);
    }
  }
  ~SettingsReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  SettingsReader(const SettingsReader&) = delete;
  SettingsReader& operator=(const SettingsReader&) = delete;

  // The unread text, holding at least the next whole line with its line end and the byte after
  // it (unless the file ends first). Empty at the end of the file, when it cannot be read, or
  // from a line longer than kMaxLineBytes on: such a line and all after it count as missing.
  std::string_view Ahead() {
    while (!ended_ && !LineEndAhead()) {
      if (buffer_.size() - pos_ > kMaxLineBytes) {
        ended_ = true;
        buffer_.clear();
        pos_ = scanned_ = 0;
        break;
      }
      ReadChunk();
    }
    return std::string_view(buffer_).substr(pos_);
  }

  void Consume(std::size_t count) {
    pos_ += count;
    scanned_ = std::max(scanned_, pos_);
  }

 private:
  // Bytes read from the file at a time.
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  // The longest line the loader takes; no setting is anywhere near it.
  static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

  bool LineEndAhead() {
    std::size_t end = buffer_.find_first_of(kLineEndBytes, std::max(scanned_, pos_));
    if (end == std::string::npos) {
      scanned_ = buffer_.size();
      return false;
    }
    scanned_ = end;
    return end + 1 < buffer_.size();  // the byte after a CR says whether an LF goes with it
  }

  void ReadChunk() {
    if (file_ == nullptr) {
      ended_ = true;
      return;
    }
    if (pos_ > 0) {  // what was consumed is dropped, so the buffer holds one line at most
      buffer_.erase(0, pos_);
      scanned_ -= std::min(scanned_, pos_);
      pos_ = 0;
    }
    std::size_t had = buffer_.size();
    buffer_.resize(had + kChunkBytes);
    std::size_t got = std::fread(buffer_.data() + had, 1, kChunkBytes, file_);
    buffer_.resize(had + got);
    if (got == 0) ended_ = true;
  }

  std::FILE* file_;
  std::string buffer_;
  std::size_t pos_ = 0;      // the read position in buffer_
  std::size_t scanned_ = 0;  // buffer_ holds no line end between pos_ and here
  bool ended_ = false;
};

// A switch line: a blank then the digits, or a minus sign then the digits.
std::string SwitchText(int16_t value) {
  return value >= 0 ? " " + std::to_string(value) : std::to_string(value);
}

// The ten lines of HALVANE.INI, each ended by CR LF, in UTF-8.
std::string FileContent() {
  std::string content;
  auto addLine = [&content](const std::string& line) {
    content += line;
    content += kLineEnd;
  };
  addLine(platform::Utf8ForFile(Config.Nickname));
  addLine(platform::Utf8ForFile(Config.UserLine));
  addLine(std::string(kHexPrefixUpper) + HexDigits(Config.TcpdrvVector));
  addLine(platform::Utf8ForFile(Config.LogFileName));
  for (int option = 1; option <= kOptionCount; ++option) addLine(SwitchText(Config.Options[option]));
  return content;
}

// The file a save of `fileName` replaces: that file itself, or, when it is a symbolic link, the
// file the link leads to (through every link on the way), so that the link stays a link and
// what it leads to gets the new content. A link that leads nowhere yet gets its file created.
// Nothing, with errno set, when the links go round in a circle.
std::optional<std::string> SaveTarget(const char* fileName) {
  std::string path = fileName;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    // A relative target is taken from the directory of the link.
    std::size_t slash = path.rfind('/');
    path = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
  }
  errno = ELOOP;
  return std::nullopt;
}

// The permissions the saved file gets: those of the file it replaces, else the usual ones.
mode_t SavedFileMode(const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) return old.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return kNewFileMode & ~mask;
}

}  // namespace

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
  std::size_t end = text.find_first_of(" ,\r\n", pos);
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

  // Blanks after the number belong to its field; a comma or a line end (CR and an LF after it,
  // or a lone LF) closes the field and is taken too, so the next read starts at the next field.
  pos = end;
  while (pos < text.size() && text[pos] == kBlank) ++pos;
  if (pos < text.size() && (text[pos] == kComma || text[pos] == kLineFeed)) {
    ++pos;
  } else if (pos < text.size() && text[pos] == kCarriageReturn) {
    ++pos;
    if (pos < text.size() && text[pos] == kLineFeed) ++pos;
  }
  reading.consumed = pos;
  return reading;
}

void HandOptionsToScreen() {
  auto& shown = screen::Options;
  shown.beeps = OptionOn(kBeeps);
  shown.decodeColours = OptionOn(kDecodeColours);
  shown.logToFile = OptionOn(kLogToFile);
  shown.timestamps = OptionOn(kTimestamps);
  shown.logFileName = Config.LogFileName;
}

bool IrregularFile(const char* fileName) {
  struct stat info {};
  if (::stat(fileName, &info) != 0 || S_ISREG(info.st_mode)) return false;
  screen::AppendLine(screen::NotRegularFileLine(fileName));
  return true;
}

bool FilePresent(const std::string& fileName) {
  struct stat info {};
  // Without waiting: a FIFO or a device would hold the open.
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, kNewFileMode);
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
  SettingsReader reader(kSettingsFile);
  bool incomplete = false;
  // The lines the settings are read from are UTF-8 when they are well-formed UTF-8 as a
  // whole, and code page 437 otherwise; the texts are kept as the file's bytes until that is
  // known. The rest of the file, which no setting comes from, is never read.
  platform::Utf8Check utf8;
  auto take = [&](std::size_t count) {
    utf8.Feed(reader.Ahead().substr(0, count));
    reader.Consume(count);
  };
  auto readText = [&](std::optional<std::string>& text) {
    std::size_t consumed = 0;
    if (auto line = ReadWholeLine(reader.Ahead(), consumed)) {
      take(consumed);
      text = std::move(*line);
    } else {
      incomplete = true;
    }
  };
  auto readNumber = [&](int16_t& setting) {
    NumberReading reading = ReadNumber(reader.Ahead());
    take(reading.consumed);
    if (reading.wellFormed) {
      setting = reading.value;
    } else {
      incomplete = true;
    }
  };

  std::optional<std::string> nickname, userLine, logFileName;
  readText(nickname);
  readText(userLine);
  readNumber(Config.TcpdrvVector);
  readText(logFileName);
  for (int option = 1; option <= kOptionCount; ++option) readNumber(Config.Options[option]);

  const bool readAsUtf8 = utf8.WellFormed();
  auto keep = [readAsUtf8](std::string& setting, std::optional<std::string>& text) {
    if (text) setting = readAsUtf8 ? std::move(*text) : platform::Utf8FromCp437(*text);
  };
  keep(Config.Nickname, nickname);
  if (nickname && Config.Nickname.empty()) Config.Nickname = kFallbackNickname;
  keep(Config.UserLine, userLine);
  keep(Config.LogFileName, logFileName);

  HandOptionsToScreen();
  if (OptionOn(kLogToFile)) screen::OpenLog();
  screen::AppendLine("- ^C4HALVANE.INI^C was successfully loaded."_cc);
  if (incomplete) {
    screen::AppendLine("- ^C4HALVANE.INI^C is incomplete; the settings it lacks keep their current values."_cc);
  }
}

// The new content goes to a temporary file in the same directory as the file it replaces, which
// then takes the old file's place in one rename: the file (or the file a link of that name
// leads to) is always either the old one or the new one whole.
bool ReplaceFile(const char* fileName, const std::function<bool(int fd)>& writeContent,
                 std::string* failureReason) {
  auto fail = [&](const std::string* tempName) {
    int error = errno;
    if (tempName != nullptr) ::unlink(tempName->c_str());
    if (failureReason != nullptr) *failureReason = std::strerror(error);
    return false;
  };

  std::optional<std::string> target = SaveTarget(fileName);
  if (!target) return fail(nullptr);
  std::string tempName = *target + kTempFileSuffix;
  mode_t mode = SavedFileMode(*target);
  int fd = ::mkstemp(tempName.data());
  if (fd < 0) return fail(nullptr);
  if (::fchmod(fd, mode) != 0 || !writeContent(fd) || ::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return fail(&tempName);
  }
  if (::close(fd) != 0) return fail(&tempName);
  if (::rename(tempName.c_str(), target->c_str()) != 0) return fail(&tempName);
  return true;
}

bool HoldsLineBreakOrNul(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool SaveConfiguration(std::string* failureReason) {
  for (const std::string* value : {&Config.Nickname, &Config.UserLine, &Config.LogFileName}) {
    if (!HoldsLineBreakOrNul(*value)) continue;
    if (failureReason != nullptr) *failureReason = kLineBreakInValue;
    return false;
  }
  return ReplaceFile(kSettingsFile, [](int fd) { return platform::WriteAll(fd, FileContent()); }, failureReason);
}

void ResetState() {
  Config = Settings{};
  Servers = ServerListState{};
  Networks = NetworksState{};
  Sts = StsState{};
}

}  // namespace settings
