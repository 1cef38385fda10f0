#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      if (written == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

FileOpen OpenRegularFile(const char* name, int& fd) {
  fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? FileOpen::kMissing : FileOpen::kFailed;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    fd = -1;
    errno = error;
    return FileOpen::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    fd = -1;
    return FileOpen::kNotRegular;
  }
  // Reads of a regular file never wait; the flag is cleared for the readers that expect it so.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return FileOpen::kOpened;
}

std::string FileText::WhyUnread(const std::string& name) const {
  if (open == FileOpen::kNotRegular) return "cannot read " + name + ": it is not a regular file";
  return "cannot read " + name + ": " + std::strerror(open == FileOpen::kMissing ? ENOENT : error);
}

FileText ReadRegularFile(const char* name, std::size_t maxBytes) {
  FileText file;
  int fd = -1;
  file.open = OpenRegularFile(name, fd);
  if (file.open != FileOpen::kOpened) {
    if (file.open == FileOpen::kFailed) file.error = errno;
    return file;
  }
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.error = errno;
      break;
    }
    if (got == 0) break;
    const std::size_t room = maxBytes - file.text.size();
    if (static_cast<std::size_t>(got) > room) {
      file.text.append(chunk, room);
      file.truncated = true;
      break;
    }
    file.text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return file;
}

}  // namespace platform
