// The beep and the log file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace screen {
namespace {

using screen::operator""_cc;

constexpr const char* kLogLineEnd = "\r\n";
constexpr mode_t kLogFileMode = 0644;

struct LogFileState {
  int fd = -1;
  // A failing log is reported once per opening; every later failure stays quiet, and the
  // report itself (which reaches WriteLog through AppendLine) cannot report again.
  bool failureReported = false;
};
LogFileState Log;

void ReportLogFailure(const char* action, int error) {
  if (Log.failureReported) return;
  Log.failureReported = true;
  AppendLine("- ^C4ERROR!^C3 Unable to "_cc + action + " the log file^C4 "_cc +
             settings::Config.LogFileName + "^C3: "_cc + std::strerror(error));
}

// Writes all of `bytes`; false (with errno set) when the file refused some of them.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

void Beep() {
  if (settings::OptionOn(settings::kBeeps)) platform::Current().Bell();
}

void OpenLog() {
  CloseLog();
  Log.failureReported = false;
  Log.fd = open(settings::Config.LogFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                kLogFileMode);
  if (Log.fd < 0) ReportLogFailure("open", errno);
}

void CloseLog() {
  if (Log.fd < 0) return;
  close(Log.fd);
  Log.fd = -1;
}

void WriteLog(const std::string& text) {
  if (!settings::OptionOn(settings::kLogToFile) || Log.fd < 0) return;
  if (!WriteAll(Log.fd, text + kLogLineEnd)) ReportLogFailure("write", errno);
}

}  // namespace screen
