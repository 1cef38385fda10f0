/*
 * Loops over write, trimming the accepted front off the view until it is empty.
 */
#include "platform/files.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // A zero return leaves errno stale, so it is set here.
      if (written == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace platform
