// SERVERS.INI: loading the list and saving it whole, with the lines kept after the list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/cp437.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace settings {

ServerListState Servers;

namespace {

using screen::operator""_cc;
using screen::AppendLine;

constexpr char kComma = ',';
constexpr char kBlank = ' ';
constexpr std::string_view kBlanksAndTabs = " \t";
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr std::string_view kLineEnd = "\r\n";

// ---- Reading ------------------------------------------------------------------------------

// The bytes of a line that are read and kept; the rest of a longer line is skipped.
constexpr std::size_t kLineKept = 1024;

// One line of the file: its first kLineKept bytes.
struct FileLine {
  std::string text;
  bool longer = false;  // bytes past `text` were skipped
  bool ended = false;   // a line end followed it; otherwise the file ended
};

// Reads a file line by line through a buffer of its own: a line ends at CR (an LF right after
// it belongs to it) or at a lone LF. Any length of line reads in the memory of one buffer.
// Every byte read, kept or skipped, tells whether the file is UTF-8 as a whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Whether every byte read so far makes well-formed UTF-8.
  bool WellFormedUtf8() const { return utf8_.WellFormed(); }

  // The next line; false when the file has ended.
  bool Next(FileLine& line) {
    line = {};
    if (!Fill()) return false;
    for (;;) {
      const std::string_view waiting(buffer_, filled_);
      const std::size_t end = platform::FindLineEnd(waiting, next_);
      const std::size_t room = kLineKept - line.text.size();
      const std::size_t length = end - next_;
      line.text.append(buffer_ + next_, std::min(length, room));
      if (length > room) line.longer = true;
      next_ = end;
      if (end == filled_) {
        if (!Fill()) return true;
        continue;
      }
      const bool carriageReturn = buffer_[next_++] == kCarriageReturn;
      if (carriageReturn && Fill() && buffer_[next_] == kLineFeed) ++next_;
      line.ended = true;
      return true;
    }
  }

 private:
  // True when a byte is waiting, reading more when none is.
  bool Fill() {
    if (next_ < filled_) return true;
    if (ended_) return false;
    next_ = filled_ = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0 && errno == EINTR) continue;
      // A read that fails ends the file like its end does: what was read so far counts.
      if (got <= 0) {
        ended_ = true;
        return false;
      }
      filled_ = static_cast<std::size_t>(got);
      utf8_.Feed(std::string_view(buffer_, filled_));
      return true;
    }
  }

  int fd_;
  char buffer_[64 * 1024];
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  platform::Utf8Check utf8_;
};

// The lines of the file with their text as UTF-8: a file that is UTF-8 as a whole is read as
// it is, any other as code page 437. Either way a line keeps the whole characters of its first
// kLineKept bytes of UTF-8, the bytes it is saved in, so that what is saved loads back the same
// (a code page 437 line grows when its letters above 7Fh become UTF-8).
std::vector<FileLine> ReadLines(int fd) {
  std::vector<FileLine> lines;
  LineReader reader(fd);
  FileLine line;
  while (reader.Next(line)) lines.push_back(std::move(line));
  const bool utf8 = reader.WellFormedUtf8();
  for (FileLine& each : lines) {
    if (!utf8) each.text = platform::Utf8FromCp437(each.text);
    each.text.resize(platform::Utf8Prefix(each.text, kLineKept).size());
  }
  return lines;
}

// Reads the entry that starts at lines[at] into `entry` (which may be null: the entry is only
// counted). The address item: leading blanks and tabs skipped, then everything up to the first
// comma or the line's end, without its trailing blanks. The description: the rest of the line
// after the comma, or, for a line without one, the next line. Returns the lines taken;
// 0 when the file ended before a whole entry: that last address does not count.
std::size_t ReadEntry(const std::vector<FileLine>& lines, std::size_t at, ServerEntry* entry) {
  if (at >= lines.size()) return 0;
  const FileLine& line = lines[at];
  const std::string_view text = line.text;
  const std::size_t first = std::min(text.find_first_not_of(kBlanksAndTabs), text.size());
  const std::size_t comma = text.find(kComma, first);
  const std::size_t addressEnd = comma == std::string_view::npos ? text.size() : comma;
  auto withoutTrailingBlanks = [](std::string_view item) { return item.substr(0, item.find_last_not_of(kBlank) + 1); };
  std::string_view address = withoutTrailingBlanks(text.substr(first, addressEnd - first));
  std::string_view description;
  std::size_t taken = 1;
  if (comma != std::string_view::npos) {
    // The comma was the file's last byte.
    if (comma + 1 == text.size() && !line.longer && !line.ended) return 0;
    description = text.substr(comma + 1);
  } else {
    if (at + 1 >= lines.size()) return 0;
    // The entry is saved as one line, which must read back whole: the address, the comma and
    // the description together are cut to the bytes a line keeps.
    address = withoutTrailingBlanks(platform::Utf8Prefix(address, kLineKept - 1));
    description = platform::Utf8Prefix(lines[at + 1].text, kLineKept - 1 - address.size());
    taken = 2;
  }
  if (entry != nullptr) *entry = {std::string(description), std::string(address)};
  return taken;
}

void ClearList() {
  for (auto& entry : Servers.ServerList) entry = {};
  Servers.ServerCount = 0;
  Servers.KeptLines.clear();
}

// Fills the list from the lines of SERVERS.INI. What follows the last slot's entry is kept as
// lines; true when they hold at least one more entry.
bool TakeEntries(std::vector<FileLine>& lines) {
  std::size_t at = 0;
  while (Servers.ServerCount < kServerSlots) {
    const std::size_t taken = ReadEntry(lines, at, &Servers.ServerList[Servers.ServerCount + 1]);
    if (taken == 0) return false;
    at += taken;
    ++Servers.ServerCount;
  }
  for (std::size_t n = at; n < lines.size(); ++n) Servers.KeptLines.push_back(std::move(lines[n].text));
  return ReadEntry(lines, at, nullptr) > 0;
}

// True for a regular file of no length (not a link, a FIFO or anything else).
bool IsEmptyRegularFile(const char* fileName) {
  struct stat info {};
  return ::lstat(fileName, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// ---- Saving ---------------------------------------------------------------------------

// The list in UTF-8, whatever the file it was read from was.
std::string ListContent() {
  std::string content;
  for (int n = 1; n <= Servers.ServerCount; ++n) {
    const ServerEntry& entry = Servers.ServerList[n];
    content += platform::Utf8ForFile(entry.address);
    content += kComma;
    content += platform::Utf8ForFile(entry.description);
    content += kLineEnd;
  }
  for (const std::string& line : Servers.KeptLines) {
    content += platform::Utf8ForFile(line);
    content += kLineEnd;
  }
  return content;
}

bool AnyValueBreaksLines() {
  for (int n = 1; n <= Servers.ServerCount; ++n) {
    const ServerEntry& entry = Servers.ServerList[n];
    if (HoldsLineBreakOrNul(entry.address) || HoldsLineBreakOrNul(entry.description)) return true;
  }
  return std::any_of(Servers.KeptLines.begin(), Servers.KeptLines.end(), HoldsLineBreakOrNul);
}

}  // namespace

void LoadServerList() {
  ClearList();
  if (IrregularFile(kServersFile)) return;
  if (!FilePresent(kServersFile)) {
    AppendLine("- ^C4SERVERS.INI^C does not exist!"_cc);
    if (IsEmptyRegularFile(kServersFile)) ::unlink(kServersFile);
    return;
  }
  bool moreThanTheList = false;
  int fd = -1;
  // A file that cannot be read loads as an empty list.
  if (platform::OpenRegularFile(kServersFile, fd) == platform::FileOpen::kOpened) {
    std::vector<FileLine> lines = ReadLines(fd);
    ::close(fd);
    moreThanTheList = TakeEntries(lines);
  }
  AppendLine("- Loaded^C0 "_cc + std::to_string(Servers.ServerCount) + "^C server entries."_cc);
  if (moreThanTheList) {
    AppendLine("- ^C4SERVERS.INI^C holds more than 50 entries; only the first 50 are shown."_cc);
  }
}

bool SaveServerList() {
  std::string reason;
  const bool saved =
      !AnyValueBreaksLines() &&
      ReplaceFile(kServersFile, [](int fd) { return platform::WriteAll(fd, ListContent()); }, &reason);
  if (!saved) {
    if (reason.empty()) reason = kLineBreakInValue;
    AppendLine("- ^C4ERROR!^C3 Unable to save^C4 SERVERS.INI^C3: "_cc + reason);
  }
  return saved;
}

}  // namespace settings
