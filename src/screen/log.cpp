// The beep and the log file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cell_text.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"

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
             Options.logFileName + "^C3: "_cc + std::strerror(error));
}

}  // namespace

void Beep() {
  if (Options.beeps) platform::Current().Bell();
}

void OpenLog() {
  CloseLog();
  Log.failureReported = false;
  // The name on disk is the UTF-8 of the glyphs the user sees in it.
  const std::string name = platform::ShownUtf8(Options.logFileName);
  Log.fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  if (Log.fd < 0) ReportLogFailure("open", errno);
}

void CloseLog() {
  if (Log.fd < 0) return;
  close(Log.fd);
  Log.fd = -1;
}

void WriteLog(const std::string& text) {
  if (!Options.logToFile || Log.fd < 0) return;
  // The log is UTF-8 of what the screen shows: a peer's ESC, BEL or LF is written as its
  // glyph (←, •, ◙), so it can neither act on a terminal that shows the log nor split a line.
  if (!platform::WriteAll(Log.fd, platform::ShownUtf8(text) + kLogLineEnd)) {
    ReportLogFailure("write", errno);
  }
}

void WriteLogText(std::string_view text) {
  if (!Options.logToFile || Log.fd < 0) return;
  std::string line(text);
  line += kLogLineEnd;
  if (!platform::WriteAll(Log.fd, line)) ReportLogFailure("write", errno);
}

void ResetLogState() {
  CloseLog();
  Log = LogFileState{};
}

}  // namespace screen
