/*
 * Reads whole regular files up to a byte limit, checks and converts text to well-formed UTF-8, and
 * gathers output in a fixed buffer that can still be written when a signal ends the process.
 * Reading goes through OpenRegularFile, whose errno ReadRegularFile keeps for WhyUnread to turn
 * into a message. Add only copies into the buffer; WriteOut empties it in normal running, and
 * WriteOutBeforeEnding does so for the one buffer registered with WriteOutOnEnding. Both end in
 * WriteAll.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"
#include "platform/terminal.hpp"

namespace platform {
namespace {

// Not owned: a registered buffer must outlive its registration, and null means there is nothing to
// write out.
std::atomic<FileBuffer*> gWrittenOutOnEnding{nullptr};
static_assert(std::atomic<FileBuffer*>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "the write-out on ending runs in signal handlers");

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that returns 0 sets no errno, so callers are given EIO instead of a stale value.
      if (written == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

FileOpen OpenRegularFile(const char* name, int& fd) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could turn
  // it down.
  fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? FileOpen::kMissing : FileOpen::kFailed;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may change errno, which ReadRegularFile reads after kFailed.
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
      // The text read so far is kept and `open` stays kOpened, so only `error` tells of this
      // failure.
      file.error = errno;
      break;
    }
    if (got == 0) break;
    // Never wraps, as the text never grows past maxBytes. With a limit of 100, a 100-byte file
    // fits and the next read returns 0; a 101st byte sets `truncated`.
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

bool Utf8Check::Take(unsigned char byte) {
  if (broken_) return false;
  if (pending_ > 0) {
    // After E0h the range is A0h to BFh, so E0h 80h breaks here. Later continuation bytes get the
    // full range back, which the next lead byte relies on.
    if (byte < low_ || byte > high_) {
      broken_ = true;
      return false;
    }
    --pending_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
  }
  // The lead byte: how many continuation bytes follow, and the range of the first of them
  // that keeps out overlong forms, surrogates and numbers past U+10FFFF.
  if (byte < 0x80) return true;
  if (byte >= 0xC2 && byte <= 0xDF) {
    pending_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    pending_ = 2;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    pending_ = 3;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  } else {
    broken_ = true;
  }
  return !broken_;
}

std::string Utf8ForFile(std::string_view text) {
  std::string written;
  written.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length > 0) {
      written.append(text.substr(at, length));
      at += length;
    } else {
      // A lone byte 82h, for one, is written as é; well-formed control characters pass unchanged
      // above.
      written += Cp437Glyph(static_cast<uint8_t>(text[at++]));
    }
  }
  return written;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t length = Utf8SequenceLength(text, at);
    // Length 0 also ends the loop at the end of the text.
    if (length == 0 || at + length > maxBytes) return text.substr(0, at);
    at += length;
  }
}

bool FileBuffer::Add(std::string_view first, std::string_view second) {
  const std::size_t used = used_.load(std::memory_order_relaxed);
  if (first.size() + second.size() > kCapacity - used) return false;
  std::memcpy(bytes_.data() + used, first.data(), first.size());
  std::memcpy(bytes_.data() + used + first.size(), second.data(), second.size());
  // Stored after the copies, so a handler interrupting Add sees the old count and never bytes half
  // copied.
  used_.store(used + first.size() + second.size(), std::memory_order_release);
  return true;
}

bool FileBuffer::WriteOut() {
  const int fd = fd_.load();
  if (fd < 0 || Empty()) return true;
  // An ending signal between the write and the reset of the count would write the same bytes
  // twice. The count is cleared even when the write fails.
  sigset_t before;
  sigprocmask(SIG_BLOCK, terminal::EndingSignals(), &before);
  const bool written = WriteAll(fd, std::string_view(bytes_.data(), used_.load()));
  const int error = errno;
  used_.store(0);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return written;
}

void FileBuffer::WriteOutAtEnd() {
  const int fd = fd_.load();
  // Taking the count and clearing it in one step leaves a second call nothing to repeat.
  const std::size_t used = used_.exchange(0, std::memory_order_acquire);
  if (fd < 0 || used == 0) return;
  const int error = errno;  // a signal handler leaves errno as it found it
  WriteAll(fd, std::string_view(bytes_.data(), used));
  errno = error;
}

void WriteOutOnEnding(FileBuffer* buffer) { gWrittenOutOnEnding.store(buffer); }

void WriteOutBeforeEnding() {
  if (FileBuffer* buffer = gWrittenOutOnEnding.load()) buffer->WriteOutAtEnd();
}

}  // namespace platform
