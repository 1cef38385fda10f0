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
// The lines on their way to the file: written out before the client waits and on every way
// out of the program, and whenever the next line does not fit.
platform::FileBuffer LogBuffer;

void ReportLogFailure(const char* action, int error) {
  if (Log.failureReported) return;
  Log.failureReported = true;
  AppendLine("- ^C4ERROR!^C3 Unable to "_cc + action + " the log file^C4 "_cc +
             Options.logFileName + "^C3: "_cc + std::strerror(error));
}

// Adds one line of the log, line end included. A failure is reported only once `text` has
// been used: the report is a line of its own, which may reuse the storage `text` is in.
void AddLogLine(std::string_view text) {
  if (LogBuffer.Add(text, kLogLineEnd)) return;
  bool written = LogBuffer.WriteOut();
  int error = errno;
  if (!LogBuffer.Add(text, kLogLineEnd) && written) {
    // Longer than the whole buffer: straight to the file, behind what the buffer held.
    written = platform::WriteAll(Log.fd, text) && platform::WriteAll(Log.fd, kLogLineEnd);
    error = errno;
  }
  if (!written) ReportLogFailure("write", error);
}

bool FlushLogBeforeWaiting() { return FlushLog(); }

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
  LogBuffer.SetFile(Log.fd);
  platform::SetBeforeWaiting(FlushLogBeforeWaiting);
  platform::WriteOutOnEnding(&LogBuffer);
  if (Log.fd < 0) ReportLogFailure("open", errno);
}

void CloseLog() {
  if (Log.fd < 0) return;
  FlushLog();
  LogBuffer.WriteOut();  // the report of a failed write, if there was one
  LogBuffer.SetFile(-1);
  close(Log.fd);
  Log.fd = -1;
}

bool FlushLog() {
  if (LogBuffer.WriteOut()) return false;
  const bool reportedBefore = Log.failureReported;
  ReportLogFailure("write", errno);
  return !reportedBefore;
}

void WriteLog(const std::string& text) {
  if (!Options.logToFile || Log.fd < 0) return;
  // The log is UTF-8 of what the screen shows: a peer's ESC, BEL or LF is written as its
  // glyph (←, •, ◙), so it can neither act on a terminal that shows the log nor split a line.
  AddLogLine(platform::ShownUtf8(text));
}

void WriteLogText(std::string_view text) {
  if (!Options.logToFile || Log.fd < 0) return;
  AddLogLine(text);
}

std::string_view LogLinePrefix(const platform::ClockReading& now) {
  // Made again only when the reading changes: a flood of lines within one second shares it.
  static platform::ClockReading madeFor{-1};
  static std::string prefix;
  if (now.second != madeFor.second || now.minute != madeFor.minute || now.hour != madeFor.hour ||
      now.day != madeFor.day || now.month != madeFor.month || now.year != madeFor.year || prefix.empty()) {
    prefix = "[" + ClockText(now) + " " + DateText(now) + "] ";
    madeFor = now;
  }
  return prefix;
}

void ResetLogState() {
  CloseLog();
  LogBuffer.Drop();
  Log = LogFileState{};
}

}  // namespace screen
