// The production platform on a real pseudo-terminal: each test starts a child process on a
// new pty, the child installs the terminal platform and runs a small polling loop, and the
// test plays the user at the other end. Waits here only give the child time to answer; no
// result depends on how long anything took.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"
#include "platform/terminal.hpp"
#include "reset_all_state.hpp"
#include "screen/screen.hpp"

namespace {

constexpr int kPatienceMs = 5000;

const char kShownMarker[] = "HALVANE-UP";

// A child process on its own pseudo-terminal.
struct Child {
  pid_t pid = -1;
  int master = -1;
  int keysPipe = -1;  // the child reports each key read here, as hex
  std::string output;

  // Reads the child's terminal output until `text` has come after byte `from` of it (true),
  // or it stops coming.
  bool ReadUntil(const std::string& text, std::size_t from = 0) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (output.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      pollfd entry{master, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) return output.find(text, from) != std::string::npos;
      output.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  void ReadToEnd() { ReadUntil(std::string("\0never\0", 7)); }

  // Reads reported keys until `count` have come.
  std::string Keys(std::size_t count) {
    std::string keys;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::count(keys.begin(), keys.end(), ' ') < static_cast<long>(count) &&
           std::chrono::steady_clock::now() < giveUp) {
      pollfd entry{keysPipe, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      char chunk[256];
      ssize_t n = read(keysPipe, chunk, sizeof chunk);
      if (n <= 0) break;
      keys.append(chunk, static_cast<std::size_t>(n));
    }
    return keys;
  }

  void Type(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // Waits for the child to end; its wait status.
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    ReadToEnd();
    return status;
  }

  // Waits for the child to end without reading its output, for at most kPatienceMs: true with
  // its wait status, or false (and the child is killed) when it did not end.
  bool WaitUnread(int& status) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (keysPipe >= 0) close(keysPipe);
  }
};

// The terminal modes a fresh pseudo-terminal starts with (cooked, echoing).
termios FreshModes() {
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  termios modes{};
  tcgetattr(slave, &modes);
  close(master);
  close(slave);
  return modes;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

void WriteHex(int fd, const std::string& key) {
  std::string hex;
  char byte[4];
  for (unsigned char c : key) {
    std::snprintf(byte, sizeof byte, "%02x", c);
    hex += byte;
  }
  hex += ' ';
  ssize_t ignored = write(fd, hex.data(), hex.size());
  (void)ignored;
}

void ThrowUncaught() { throw std::runtime_error("uncaught"); }

// Writes to the terminal for ever, a byte at a time: once the other end stops reading, the
// writes wait, and then not one byte more fits.
[[noreturn]] void Flood() {
  for (;;) platform::terminal::Write("x");
}

// The bytes a process has written so far (its wchar count).
long long BytesWritten(pid_t pid) {
  std::FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
  if (io == nullptr) return -1;
  long long count = -1;
  char name[64];
  long long value;
  while (std::fscanf(io, "%63s %lld", name, &value) == 2) {
    if (std::string(name) == "wchar:") count = value;
  }
  std::fclose(io);
  return count;
}

// Waits until the process has stopped writing (its writes wait on a terminal nobody reads).
void WaitUntilWritesStall(pid_t pid) {
  long long last = -2;
  for (int tries = 0; tries < kPatienceMs / 50; ++tries) {
    usleep(50000);
    long long now = BytesWritten(pid);
    if (now == last && now > 0) return;
    last = now;
  }
}

// Writes past a file-size limit of 8 bytes and reports on the pipe what the write said.
void WritePastFileSizeLimit(int keysPipe) {
  struct rlimit limit {8, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
  char name[] = "/tmp/halvane-fsize-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  ssize_t written = write(fd, "more than eight bytes", 21);
  ssize_t past = write(fd, "more", 4);
  std::string report = "wrote " + std::to_string(written) + " then " +
                       (past < 0 && errno == EFBIG ? std::string("EFBIG") : std::to_string(past)) + " ";
  ssize_t ignored = write(keysPipe, report.data(), report.size());
  (void)ignored;
  close(fd);
}

enum class WayOut { kSignal, kEndProgram, kAbort, kThrow };

// What the key W does in the child: the log gets a line, which stays in its buffer, and the
// program ends this way at once (a signal the child sends itself), before any wait.
struct LoggedEnding {
  std::string logPath;
  WayOut way = WayOut::kEndProgram;
  int signal = 0;
};
LoggedEnding gLoggedEnding;  // set before the child is started; the child has its own copy

constexpr std::string_view kLineOnItsWay = "a line on its way to the log";

[[noreturn]] void LogThenEnd() {
  screen::Options.logToFile = true;
  screen::Options.logFileName = gLoggedEnding.logPath;
  screen::OpenLog();
  screen::WriteLogText(kLineOnItsWay);
  switch (gLoggedEnding.way) {
    case WayOut::kSignal: kill(getpid(), gLoggedEnding.signal); break;
    case WayOut::kEndProgram: platform::EndProgram(3);
    case WayOut::kAbort: std::abort();
    case WayOut::kThrow: ThrowUncaught();
  }
  for (;;) pause();  // the signal ends the program
}

// The child's loop: shows a marker on row 1, then reads keys and reports each on the pipe.
// Some keys pick a way out: E ends the program, A aborts, X throws, B rings the bell; F floods
// the terminal with output, P leaves an escape sequence half-written and ends by SIGTERM, L
// writes past a file-size limit, W logs a line and ends (LogThenEnd), V logs a line and
// carries on, and T shows a frame of 132x43 and ends by SIGTERM.
// The child starts from the state a fresh process has, whatever earlier tests left in ours.
// noexcept: an exception thrown here ends the child as one escaping main() would.
[[noreturn]] void ChildLoop(int keysPipe) noexcept {
  support::ResetAllState();
  if (!platform::InstallTerminalPlatform()) _exit(90);
  auto& video = platform::Video();
  for (int i = 0; kShownMarker[i] != '\0'; ++i) video.At(1, 1 + i) = {static_cast<uint8_t>(kShownMarker[i]), 0x1F};
  platform::Current().PresentNow();
  for (;;) {
    std::string key = platform::Current().ReadKey();
    if (!key.empty()) {
      WriteHex(keysPipe, key);
      if (key == "E") platform::EndProgram(3);
      if (key == "A") std::abort();
      if (key == "X") ThrowUncaught();
      if (key == "B") platform::Current().Bell();
      if (key == "F") Flood();
      if (key == "P") {
        platform::terminal::Write("\x1b[12;3");
        kill(getpid(), SIGTERM);
      }
      if (key == "L") WritePastFileSizeLimit(keysPipe);
      if (key == "T") {
        // A taller frame, then the end: the restore names the frame's last row.
        video.Resize(43, 132);
        platform::Current().PresentNow();
        kill(getpid(), SIGTERM);
      }
      if (key == "W") LogThenEnd();
      if (key == "V") {  // a line for the log, and the loop goes on to wait
        screen::Options.logToFile = true;
        screen::Options.logFileName = gLoggedEnding.logPath;
        if (screen::Options.logFileName.empty()) _exit(91);
        screen::OpenLog();
        screen::WriteLogText(kLineOnItsWay);
      }
    }
    platform::Current().Idle();
  }
}

Child Start(int rows = 25, int cols = 80, const termios* modes = nullptr) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  Child child;
  termios start = modes ? *modes : FreshModes();
  // What other tests left in the output buffers would otherwise be written by the child too,
  // into the terminal whose bytes it checks.
  std::cout.flush();
  std::fflush(nullptr);
  child.pid = forkpty(&child.master, nullptr, &start, &size);
  if (child.pid == 0) {
    close(pipeFds[0]);
    ChildLoop(pipeFds[1]);
  }
  close(pipeFds[1]);
  child.keysPipe = pipeFds[0];
  return child;
}

struct WayOutCase {
  const char* what;
  WayOut way;
  int signal;      // for kSignal: the signal sent
  int endSignal;   // the signal that ends the child, or 0 for a normal exit
  int exitStatus;  // for a normal exit
};

void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.what; }

class TerminalWayOut : public ::testing::TestWithParam<WayOutCase> {};

// Whether `bytes` hold only control sequences that move neither the cursor nor print
// anything: colours (m) and modes set or reset (h, l).
bool OnlyColoursAndModes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!bytes.starts_with("\x1b[")) return false;
    const std::size_t final = bytes.find_first_not_of("0123456789;?", 2);
    if (final == std::string_view::npos || std::string_view("mhl").find(bytes[final]) == std::string_view::npos) {
      return false;
    }
    bytes.remove_prefix(final + 1);
  }
  return true;
}

// However the program ends, the terminal gets back its modes and a visible cursor.
TEST_P(TerminalWayOut, RestoresTheTerminal) {
  const WayOutCase& c = GetParam();
  termios fresh = FreshModes();
  Child child = Start(25, 80, &fresh);
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  termios running{};
  tcgetattr(child.master, &running);
  EXPECT_FALSE(running.c_lflag & (ICANON | ECHO | ISIG)) << "raw while running";
  EXPECT_FALSE(running.c_iflag & (ICRNL | IXON));

  switch (c.way) {
    case WayOut::kSignal: kill(child.pid, c.signal); break;
    case WayOut::kEndProgram: child.Type("E"); break;
    case WayOut::kAbort: child.Type("A"); break;
    case WayOut::kThrow: child.Type("X"); break;
  }
  int status = child.Wait();
  if (c.endSignal != 0) {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.endSignal);
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
  }
  termios after{};
  tcgetattr(child.master, &after);
  EXPECT_TRUE(SameModes(after, fresh)) << "modes restored";
  EXPECT_NE(child.output.rfind("\x1b[?25h"), std::string::npos) << "cursor shown";
  std::size_t lastShow = child.output.rfind("\x1b[?25h");
  std::size_t lastHide = child.output.rfind("\x1b[?25l");
  EXPECT_TRUE(lastHide == std::string::npos || lastHide < lastShow) << "the cursor is left visible";
  // The cursor is left at the start of row 25, whatever the program drew last.
  const std::string_view toRow25 = "\x1b[25;1H";
  const std::size_t lastMove = child.output.rfind(toRow25);
  ASSERT_NE(lastMove, std::string::npos) << "the cursor moved to row 25, column 1";
  EXPECT_TRUE(OnlyColoursAndModes(std::string_view(child.output).substr(lastMove + toRow25.size())))
      << "nothing moves the cursor after that";
}

TEST(TerminalWayOutOfALargerFrame, TheCursorIsLeftAtTheStartOfTheFramesLastRow) {
  Child child = Start(43, 132);
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("T");
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const std::string_view toRow43 = "\x1b[43;1H";
  const std::size_t lastMove = child.output.rfind(toRow43);
  ASSERT_NE(lastMove, std::string::npos) << "the cursor moved to row 43, column 1";
  EXPECT_TRUE(OnlyColoursAndModes(std::string_view(child.output).substr(lastMove + toRow43.size())));
}

// However the program ends, the lines the log's buffer holds reach the file first.
TEST_P(TerminalWayOut, WritesOutTheLogFirst) {
  const WayOutCase& c = GetParam();
  char dir[] = "/tmp/halvane-wayout-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  gLoggedEnding = {std::string(dir) + "/HALVANE.LOG", c.way, c.signal};
  {
    Child child = Start();
    ASSERT_TRUE(child.ReadUntil(kShownMarker));
    child.Type("W");
    const int status = child.Wait();
    EXPECT_TRUE(c.endSignal != 0 ? WIFSIGNALED(status) && WTERMSIG(status) == c.endSignal : WIFEXITED(status)) << status;
  }
  std::ifstream in(gLoggedEnding.logPath, std::ios::binary);
  std::stringstream logged;
  logged << in.rdbuf();
  EXPECT_EQ(logged.str(), std::string(kLineOnItsWay) + "\r\n");
  std::filesystem::remove_all(dir);
}

// The idle step writes out the log's buffer before it waits: a line logged while nothing else
// happens is in the file while the client waits on, before any way out.
TEST(TerminalPlatform, TheLogIsWrittenOutBeforeTheClientWaits) {
  char dir[] = "/tmp/halvane-wait-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  gLoggedEnding = {std::string(dir) + "/HALVANE.LOG", WayOut::kEndProgram, 0};
  Child child = Start();
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("V");
  EXPECT_EQ(child.Keys(1), "56 ");
  const std::string expected = std::string(kLineOnItsWay) + "\r\n";
  std::string logged;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (logged != expected && std::chrono::steady_clock::now() < giveUp) {
    usleep(10000);
    std::ifstream in(gLoggedEnding.logPath, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    logged = all.str();
  }
  EXPECT_EQ(logged, expected);
  EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the client is still running, waiting";
  std::filesystem::remove_all(dir);
}

const WayOutCase kWaysOut[] = {
    {"SIGTERM", WayOut::kSignal, SIGTERM, SIGTERM, 0},
    {"SIGHUP", WayOut::kSignal, SIGHUP, SIGHUP, 0},
    {"SIGINT sent by kill", WayOut::kSignal, SIGINT, SIGINT, 0},
    {"SIGQUIT sent by kill", WayOut::kSignal, SIGQUIT, SIGQUIT, 0},
    {"EndProgram", WayOut::kEndProgram, 0, 0, 3},
    {"abort", WayOut::kAbort, 0, SIGABRT, 0},
    {"uncaught exception", WayOut::kThrow, 0, SIGABRT, 0},
};

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalWayOut, ::testing::ValuesIn(kWaysOut));

// A terminal that has stopped reading: the client's writes to it wait. The terminal's modes
// come back however the ending signals arrive, and the program ends.
struct StalledCase {
  const char* what;
  int first;
  int second;  // 0 for none
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.what; }

class StalledTerminal : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledTerminal, EndingSignalsRestoreTheModesAndEnd) {
  const StalledCase& c = GetParam();
  termios fresh = FreshModes();
  Child child = Start(25, 80, &fresh);
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("F");
  ASSERT_EQ(child.Keys(1), "46 ");
  // From here on nothing is read: the terminal's buffer fills and the writes wait.
  WaitUntilWritesStall(child.pid);
  kill(child.pid, c.first);
  if (c.second != 0) {
    usleep(100000);
    kill(child.pid, c.second);
  }
  int status = 0;
  ASSERT_TRUE(child.WaitUnread(status)) << "the program did not end";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(WTERMSIG(status) == c.first || WTERMSIG(status) == c.second) << WTERMSIG(status);
  termios after{};
  tcgetattr(child.master, &after);
  EXPECT_TRUE(SameModes(after, fresh)) << "modes restored";
}

const StalledCase kStalledCases[] = {
    {"SIGTERM", SIGTERM, 0},
    {"SIGHUP", SIGHUP, 0},
    {"SIGHUP 100 ms after SIGTERM", SIGTERM, SIGHUP},
    {"SIGTERM 100 ms after SIGHUP", SIGHUP, SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(NotReading, StalledTerminal, ::testing::ValuesIn(kStalledCases));

// A signal that cuts an escape sequence short: the restore first cancels the sequence (CAN),
// so the terminal takes the restore's own sequences as they are.
TEST(TerminalPlatform, RestoreCancelsASequenceCutShort) {
  Child child = Start();
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("P");
  int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const std::string cutShort = "\x1b[12;3";  // a cursor move without its final letter
  std::size_t cut = child.output.rfind(cutShort);
  ASSERT_NE(cut, std::string::npos);
  std::string after = child.output.substr(cut + cutShort.size());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], '\x18') << "CAN right after the cut";
  EXPECT_NE(after.find("\x1b[?25h"), std::string::npos) << "cursor shown";
}

// Past a file-size limit a write fails with EFBIG; the program is not ended by SIGXFSZ.
TEST(TerminalPlatform, WritingPastAFileSizeLimitFailsInsteadOfEnding) {
  Child child = Start();
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("L");
  EXPECT_EQ(child.Keys(5), "4c wrote 8 then EFBIG ");
  child.Type("E");
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(TerminalPlatform, CtrlCIsAKeyNotAnInterrupt) {
  Child child = Start();
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("\x03\x1a\x1c\x13");  // Ctrl+C, Ctrl+Z, Ctrl+\, Ctrl+S
  EXPECT_EQ(child.Keys(4), "03 1a 1c 13 ");
  child.Type("E");
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status));
}

TEST(TerminalPlatform, KeysArriveDecoded) {
  Child child = Start();
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("a\r\x7f");
  child.Type("\x1b[A");
  child.Type("\x1b[5~");
  child.Type("\xc3\xa9");
  child.Type("\x1b" "b");
  EXPECT_EQ(child.Keys(7), "61 0d 08 0048 0049 c3a9 0030 ");
  child.Type("\x1b");  // a lone Escape is decided by the pause after it
  EXPECT_EQ(child.Keys(1), "1b ");
  child.Type("E");
  child.Wait();
}

TEST(TerminalPlatform, BellRingsTheTerminal) {
  Child child = Start();
  ASSERT_TRUE(child.ReadUntil(kShownMarker));
  child.Type("B");
  EXPECT_TRUE(child.ReadUntil("\a"));
  child.Type("E");
  child.Wait();
}

TEST(TerminalPlatform, SmallTerminalShowsANoticeAndResizeRedrawsInFull) {
  Child child = Start(20, 60);
  ASSERT_TRUE(child.ReadUntil("needs a terminal of at least 80x25; this one is 60x20"));
  EXPECT_EQ(child.output.find(kShownMarker), std::string::npos);

  // Growing the window sends SIGWINCH: the whole frame is drawn.
  winsize size{25, 80, 0, 0};
  ioctl(child.master, TIOCSWINSZ, &size);
  EXPECT_TRUE(child.ReadUntil(kShownMarker));
  std::size_t drawn = child.output.size();

  // A window change to the same size (a terminal that reflowed its lines) draws it all again.
  kill(child.pid, SIGWINCH);
  ASSERT_TRUE(child.ReadUntil("\x1b[2J", drawn));
  std::size_t cleared = child.output.find("\x1b[2J", drawn);
  EXPECT_TRUE(child.ReadUntil(kShownMarker, cleared));
  child.Type("E");
  child.Wait();
}

TEST(TerminalPlatform, InstallRefusesWithoutATerminal) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    _exit(platform::InstallTerminalPlatform() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "InstallTerminalPlatform must say false";
}

}  // namespace
