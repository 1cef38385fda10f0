// Reading and writing files and other descriptors.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes all of `bytes` to the descriptor, writing again after a short or interrupted write;
// false (with errno set) when it refused some of them. A write that takes nothing counts as
// refused, with EIO.
bool WriteAll(int fd, std::string_view bytes);

// How the open of a file the client reads went.
enum class FileOpen {
  kOpened,      // a regular file, open for reading
  kMissing,     // there is no such file
  kNotRegular,  // a FIFO, a device, a directory or a socket: it is never read
  kFailed,      // it could not be opened (errno set)
};

// Opens `name` for reading without waiting: a FIFO with no writer, or a device, would
// otherwise hold the open (or the first read) for good. Only a regular file is kept open,
// in `fd`; anything else is closed again at once.
FileOpen OpenRegularFile(const char* name, int& fd);

// A file read whole, or as much of it as `maxBytes` allows.
struct FileText {
  FileOpen open = FileOpen::kMissing;
  std::string text;
  bool truncated = false;  // the file holds more than `maxBytes`; `text` is its start
  int error = 0;           // errno of a failed open or read
  bool Read() const { return open == FileOpen::kOpened && error == 0; }
  // Why the file named `name` was not read: "cannot read NAME: REASON".
  std::string WhyUnread(const std::string& name) const;
};
FileText ReadRegularFile(const char* name, std::size_t maxBytes);

// ---- The text of the client's own files (HALVANE.INI, SERVERS.INI) ------------------------
// Such a file is written in UTF-8. One that is well-formed UTF-8 as a whole is read as UTF-8;
// any other is read wholly as code page 437, as files written before were.

// Whether bytes, given in pieces as they are read, make well-formed UTF-8.
class Utf8Check {
 public:
  void Feed(std::string_view bytes) {
    for (char byte : bytes) Take(static_cast<unsigned char>(byte));
  }
  // Well-formed so far, with no character left open.
  bool WellFormed() const { return !broken_ && pending_ == 0; }
  // Takes one more byte; false once the bytes so far cannot be well-formed UTF-8.
  bool Take(unsigned char byte);

 private:
  int pending_ = 0;  // continuation bytes the open character still needs
  unsigned char low_ = 0x80, high_ = 0xBF;  // what the next continuation byte may be
  bool broken_ = false;
};

// Text as one of those files holds it: well-formed UTF-8 as it is, and any other byte as the
// UTF-8 of its code page 437 character, so the file always reads back as UTF-8.
std::string Utf8ForFile(std::string_view text);
// The longest start of `text` of at most `maxBytes` bytes made of whole well-formed UTF-8
// characters: a character cut through at the end of a line read in part is left out.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);

// Bytes gathered for a file and written to it in one go, so that a flood of lines costs one
// write for many of them. Its storage is fixed and what it holds grows by one store after the
// bytes are in, so a signal handler can write it out at any moment (WriteOutAtEnd).
class FileBuffer {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;

  // The file the bytes go to; -1: none (WriteOut then writes nothing and drops nothing).
  void SetFile(int fd) { fd_.store(fd); }
  int File() const { return fd_.load(); }
  // Adds `first` and then `second` when both fit after what the buffer holds; false, adding
  // nothing, when they do not.
  bool Add(std::string_view first, std::string_view second = {});
  bool Empty() const { return used_.load() == 0; }
  // Writes what the buffer holds to the file and empties it, with the ending signals held
  // back, so that a signal's write-out cannot write the same bytes again. False (errno set)
  // when the file refused some of them: the rest is dropped.
  bool WriteOut();
  // Writes out what the buffer holds without holding anything back: for the ways out of the
  // program, signal handlers included (async-signal-safe). Failures are not told.
  void WriteOutAtEnd();
  void Drop() { used_.store(0); }

 private:
  std::array<char, kCapacity> bytes_{};
  std::atomic<std::size_t> used_{0};
  std::atomic<int> fd_{-1};
};

// The buffer that every way out of the program writes out (EndProgram, exit, an ending or fatal
// signal, a lost terminal), so that nothing it holds is lost; nullptr: none.
void WriteOutOnEnding(FileBuffer* buffer);
// What those ways out call. Async-signal-safe.
void WriteOutBeforeEnding();

}  // namespace platform
