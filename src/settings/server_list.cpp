// SERVERS.INI: loading the list and saving it whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
constexpr char kTab = '\t';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr std::string_view kLineEnd = "\r\n";

// ---- Reading --------------------------------------------------------------------------

// Reads a file byte by byte through a buffer of its own, so that a file of any size is read
// in bounded memory; counts the bytes taken.
class FileReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}

  bool AtEnd() {
    Fill();
    return next_ == filled_;
  }
  // The next byte (call only when not AtEnd).
  char Peek() { return buffer_[next_]; }
  void Take() {
    ++next_;
    ++offset_;
  }
  int64_t Offset() const { return offset_; }

 private:
  void Fill() {
    if (next_ < filled_ || ended_) return;
    next_ = filled_ = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0 && errno == EINTR) continue;
      // A read that fails ends the file like its end does: what was read so far counts.
      if (got <= 0) {
        ended_ = true;
        return;
      }
      filled_ = static_cast<std::size_t>(got);
      return;
    }
  }

  int fd_;
  char buffer_[64 * 1024];
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  int64_t offset_ = 0;
  bool ended_ = false;
};

// A line ends at CR (an LF right after it belongs to it) or at a lone LF; takes the end.
bool TakeLineEnd(FileReader& reader) {
  const char c = reader.Peek();
  if (c == kLineFeed) {
    reader.Take();
    return true;
  }
  if (c != kCarriageReturn) return false;
  reader.Take();
  if (!reader.AtEnd() && reader.Peek() == kLineFeed) reader.Take();
  return true;
}

// The address item: leading blanks and tabs skipped, then everything up to the first comma
// or the line's end (either taken, and not part of the item), without its trailing blanks.
// `item` may be null: the item is then read and dropped.
void ReadAddressItem(FileReader& reader, std::string* item) {
  while (!reader.AtEnd() && (reader.Peek() == kBlank || reader.Peek() == kTab)) reader.Take();
  while (!reader.AtEnd()) {
    if (reader.Peek() == kComma) {
      reader.Take();
      break;
    }
    if (TakeLineEnd(reader)) break;
    if (item != nullptr) item->push_back(reader.Peek());
    reader.Take();
  }
  if (item != nullptr) {
    const std::size_t kept = item->find_last_not_of(kBlank);
    item->resize(kept == std::string::npos ? 0 : kept + 1);
  }
}

// The rest of the line whole, up to its end (taken). `text` may be null, as above.
void ReadRestOfLine(FileReader& reader, std::string* text) {
  while (!reader.AtEnd() && !TakeLineEnd(reader)) {
    if (text != nullptr) text->push_back(reader.Peek());
    reader.Take();
  }
}

// One entry: an address item, then (unless the file ended after it) the description. False
// when the file ended before a whole entry was read: that last address does not count.
bool ReadEntry(FileReader& reader, ServerEntry* entry) {
  ReadAddressItem(reader, entry != nullptr ? &entry->address : nullptr);
  if (reader.AtEnd()) return false;
  ReadRestOfLine(reader, entry != nullptr ? &entry->description : nullptr);
  return true;
}

void ForgetTail() {
  if (Servers.TailFile >= 0) ::close(Servers.TailFile);
  Servers.TailFile = -1;
  Servers.TailOffset = 0;
}

void ClearList() {
  for (auto& entry : Servers.ServerList) entry = {};
  Servers.ServerCount = 0;
}

// Reads the entries of an open SERVERS.INI. When more follows the last slot's entry, the file
// stays open as the list's tail; true when that tail holds at least one more entry.
bool ReadEntries(int fd) {
  FileReader reader(fd);
  while (!reader.AtEnd() && Servers.ServerCount < kServerSlots) {
    ServerEntry& entry = Servers.ServerList[Servers.ServerCount + 1];
    if (!ReadEntry(reader, &entry)) {
      entry = {};
      break;
    }
    ++Servers.ServerCount;
  }
  if (Servers.ServerCount < kServerSlots || reader.AtEnd()) {
    ::close(fd);
    return false;
  }
  Servers.TailFile = fd;
  Servers.TailOffset = reader.Offset();
  // The entries beyond the list are only counted, never held: any length of file reads in
  // the memory of one buffer.
  return ReadEntry(reader, nullptr);
}

// ---- Saving ---------------------------------------------------------------------------

std::string ListContent() {
  std::string content;
  for (int n = 1; n <= Servers.ServerCount; ++n) {
    const ServerEntry& entry = Servers.ServerList[n];
    content += entry.address;
    content += kComma;
    content += entry.description;
    content += kLineEnd;
  }
  return content;
}

// Copies the tail's bytes, from its offset to the end of the file it was read from.
bool CopyTail(int to) {
  if (Servers.TailFile < 0) return true;
  char chunk[64 * 1024];
  off_t at = static_cast<off_t>(Servers.TailOffset);
  for (;;) {
    const ssize_t got = ::pread(Servers.TailFile, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!platform::WriteAll(to, std::string_view(chunk, static_cast<std::size_t>(got)))) return false;
    at += got;
  }
}

}  // namespace

void LoadServerList() {
  ForgetTail();
  ClearList();
  if (!FilePresent(kServersFile)) {
    AppendLine("- ^C4SERVERS.INI^C does not exist!"_cc);
    ::unlink(kServersFile);
    return;
  }
  const int fd = ::open(kServersFile, O_RDONLY | O_CLOEXEC);
  // A file that cannot be read loads as an empty list.
  const bool moreThanTheList = fd >= 0 && ReadEntries(fd);
  AppendLine("- Loaded^C0 "_cc + std::to_string(Servers.ServerCount) + "^C server entries."_cc);
  if (moreThanTheList) {
    AppendLine("- ^C4SERVERS.INI^C holds more than 50 entries; only the first 50 are shown."_cc);
  }
}

bool SaveServerList() {
  std::string reason;
  const bool saved = ReplaceFile(
      kServersFile, [](int fd) { return platform::WriteAll(fd, ListContent()) && CopyTail(fd); }, &reason);
  if (!saved) AppendLine("- ^C4ERROR!^C3 Unable to save^C4 SERVERS.INI^C3: "_cc + reason);
  return saved;
}

}  // namespace settings
