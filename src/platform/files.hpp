// Reading and writing files and other descriptors.
#pragma once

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

}  // namespace platform
