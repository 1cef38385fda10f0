#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;

class LogTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    char pattern[] = "/tmp/halvane-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    screen::Options.logFileName = dir_ + "/HALVANE.LOG";
    screen::Options.logToFile = true;
    screen::SetAppendObserver([this](const std::string& text) { appended_.push_back(text); });
  }
  void TearDown() override {
    screen::CloseLog();
    screen::SetAppendObserver(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string LogContents() const {
    std::ifstream in(screen::Options.logFileName, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The observer's text still has its colour codes, so the prefix is compared with them; in the
  // file the same line starts "- ERROR!".
  int ErrorLines() const {
    int count = 0;
    for (const auto& text : appended_) count += text.starts_with("- ^C4ERROR!"_cc) ? 1 : 0;
    return count;
  }

  std::string dir_;
  std::vector<std::string> appended_;
};

TEST_F(LogTest, LinesCarryPrefixHaveCodesRemovedAndEndInCrLf) {
  fake_.clock = {8, 4, 3, 7, 9, 2026};
  screen::OpenLog();
  screen::AppendLine("- ^C4ERROR!^C3 Unable to ^Bconnect^B^C,5 now^C"_cc);
  screen::AppendLine("");
  screen::WriteLog("===[ LOG ENDING AT 08:04:03 ON 07-09-2026 ]==");
  screen::CloseLog();
  EXPECT_EQ(LogContents(),
            "[08:04:03 07-09-2026] - ERROR! Unable to connect,5 now\r\n"
            "[08:04:03 07-09-2026] \r\n"
            "===[ LOG ENDING AT 08:04:03 ON 07-09-2026 ]==\r\n");
}

TEST_F(LogTest, PrefixIsTheSameWithTimestampsOnAndTextIsCutAt512) {
  screen::Options.timestamps = true;
  screen::OpenLog();
  screen::AppendLine(std::string(600, 'a'));
  screen::CloseLog();
  EXPECT_EQ(LogContents(), "[12:00:00 12-22-2026] " + std::string(512, 'a') + "\r\n");
}

// The log holds each character as it came, as UTF-8; a byte that is not UTF-8 as the UTF-8 of
// the glyph the screen shows for it: no control byte of a peer lands in it raw, NUL is a
// blank, and a line stays one line.
TEST_F(LogTest, LinesAreTheUtf8OfTheGlyphsShown) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"accented letters", "caf\x82 \xab \x81" "ber", "café ½ über"},
      {"CP437 box drawing and Greek", "\xc9\xcd \xbb \xe3 \xe4 \xb0", "╔═ ╗ π Σ ░"},
      {"bytes that are UTF-8 are read as it", "\xc9\xcd\xbb", "╔ͻ"},
      {"every script as itself", "Привет Γειά שלום مرحبا 日本語 한국어 😀 👩‍💻 🇯🇵 é\u0301",
       "Привет Γειά שלום مرحبا 日本語 한국어 😀 👩‍💻 🇯🇵 é\u0301"},
      {"C1, bidi and separator characters as the square", "a\xc2\x9b" "b\u202ec\u2066d\u2028e",
       "a■b■c■d■e"},
      {"a terminal's escape sequence", "\x1b]0;owned\x07\x1b[2J", "←]0;owned•←[2J"},
      {"line ends cannot split the line", "one\ntwo\rthree", "one◙two♪three"},
      {"NUL is a blank", std::string("a\0b", 3), "a b"},
      {"the other control bytes", "\x01\x05\x1c\x7f\xff", "☺♣∟⌂\u00a0"},
      {"formatting codes are not glyphs", "\x04\x1f\x0f\x16\x1d\x1e\x11x", "x"},
      {"codes are still removed", "^C4red^B bold^B ^Anot a code"_cc, "red bold ☺not a code"},
  };
  screen::OpenLog();
  std::string expected;
  for (const Case& c : cases) {
    screen::AppendLine(c.text);
    expected += "[12:00:00 12-22-2026] " + c.logged + "\r\n";
  }
  screen::CloseLog();
  EXPECT_EQ(LogContents(), expected);
}

TEST_F(LogTest, TheFileNameIsTheUtf8OfItsGlyphs) {
  screen::Options.logFileName = dir_ + "/CAF\x90 \xab.LOG";
  screen::OpenLog();
  screen::WriteLog("written");
  screen::CloseLog();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/CAFÉ ½.LOG"));
  EXPECT_EQ(ErrorLines(), 0);
}

// A name that is UTF-8 (as HALVANE.INI gives it) is the name on disk; its control bytes are
// their glyphs there too.
TEST_F(LogTest, AUtf8FileNameIsTheNameOnDisk) {
  screen::Options.logFileName = dir_ + "/caf\xc3\xa9 \xe6\x97\xa5\x01.log";
  screen::OpenLog();
  screen::WriteLog("written");
  screen::CloseLog();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/café 日☺.log"));
  EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(LogTest, OpensForAppendingKeepingWhatWasThere) {
  { std::ofstream(screen::Options.logFileName, std::ios::binary) << "old line\r\n"; }
  screen::OpenLog();
  screen::WriteLog("new line");
  screen::CloseLog();
  EXPECT_EQ(LogContents(), "old line\r\nnew line\r\n");
}

TEST_F(LogTest, NothingIsWrittenWithLoggingOff) {
  screen::OpenLog();
  screen::Options.logToFile = false;
  screen::AppendLine("not logged");
  screen::WriteLog("not logged either");
  screen::CloseLog();
  EXPECT_EQ(LogContents(), "");
}

TEST_F(LogTest, NothingIsWrittenAfterClose) {
  screen::OpenLog();
  screen::WriteLog("one");
  screen::CloseLog();
  screen::WriteLog("two");
  EXPECT_EQ(LogContents(), "one\r\n");
}

TEST_F(LogTest, UnopenableLogIsReportedOnceAndTheClientCarriesOn) {
  screen::Options.logFileName = dir_;  // a directory cannot be opened for writing
  screen::OpenLog();
  for (int n = 0; n < 5; ++n) screen::AppendLine("line " + std::to_string(n));
  screen::WriteLog("banner");
  EXPECT_EQ(ErrorLines(), 1);
  EXPECT_EQ(appended_.front(),
            "- ^C4ERROR!^C3 Unable to open the log file^C4 "_cc + dir_ + "^C3: Is a directory"_cc);
  EXPECT_EQ(appended_.back(), "line 4");
}

TEST_F(LogTest, FailedWritesAreReportedOncePerOpening) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  screen::Options.logFileName = "/dev/full";  // every write fails: no space left
  screen::OpenLog();
  for (int n = 0; n < 5; ++n) screen::AppendLine("line " + std::to_string(n));
  platform::Current().Idle();  // the lines are written out before the client waits
  platform::Current().Idle();
  for (int n = 5; n < 7; ++n) screen::AppendLine("line " + std::to_string(n));
  platform::Current().Idle();
  ASSERT_EQ(ErrorLines(), 1);
  EXPECT_EQ(appended_[5],
            "- ^C4ERROR!^C3 Unable to write the log file^C4 /dev/full^C3: No space left on device"_cc);
  // In the window the report stands right below the lines whose write failed.
  const auto rowText = [](int n) {
    std::string text;
    for (const auto& cell : screen::Window.Scrollback(n)) text.push_back(fake::Cp437OfCell(cell));
    return text.substr(0, screen::kShownCells);
  };
  const int first = 250 - 7;  // rows: lines 0 to 4, the report, lines 5 and 6
  EXPECT_TRUE(rowText(first + 4).starts_with("line 4 ")) << rowText(first + 4);
  EXPECT_TRUE(rowText(first + 5).starts_with("- ERROR! Unable to write the log file /dev/full: No space")) << rowText(first + 5);
  EXPECT_TRUE(rowText(first + 6).starts_with("line 5 ")) << rowText(first + 6);
  screen::OpenLog();  // opening it again is a new attempt, reported anew
  screen::AppendLine("again");
  screen::CloseLog();
  EXPECT_EQ(ErrorLines(), 2);
}

// Lines wait in the log's buffer only until the client waits: at every wait the file holds
// every line shown so far, however many came since the last one.
TEST_F(LogTest, EveryLineShownIsInTheFileWhenTheClientWaits) {
  std::vector<std::string> seenAtWaits;
  fake_.onIdle = [&](fake::FakePlatform&) { seenAtWaits.push_back(LogContents()); };
  screen::OpenLog();
  std::string expected;
  for (int count : {1, 3, 2000}) {  // 2000 lines fill the buffer many times over
    for (int n = 0; n < count; ++n) {
      const std::string text = "line " + std::to_string(count) + "." + std::to_string(n);
      screen::AppendLine(text);
      expected += "[12:00:00 12-22-2026] " + text + "\r\n";
    }
    platform::Current().Idle();
    ASSERT_EQ(seenAtWaits.back(), expected);
  }
  EXPECT_EQ(ErrorLines(), 0);
}

// A line longer than the whole buffer (a pile of combining marks in every cell) goes to the
// file whole, after the lines before it.
TEST_F(LogTest, ALineLongerThanTheBufferIsWrittenWholeInItsPlace) {
  screen::OpenLog();
  std::string huge;
  while (huge.size() <= 70 * 1024) huge += "x\u0301\u0302\u0303";
  screen::WriteLogText("before");
  screen::WriteLogText(huge);
  screen::WriteLogText("after");
  screen::CloseLog();
  EXPECT_EQ(LogContents(), "before\r\n" + huge + "\r\nafter\r\n");
}

// A write that fails when the client is about to wait is shown before the wait: the idle step
// leaves that wait out so the next pass draws the report.
TEST_F(LogTest, AFailedWriteBeforeAWaitIsReportedAtOnce) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  screen::Options.logFileName = "/dev/full";
  screen::OpenLog();
  screen::AppendLine("lost");
  EXPECT_TRUE(platform::RunBeforeWaiting()) << "the report is a line to draw first";
  EXPECT_EQ(ErrorLines(), 1);
  EXPECT_FALSE(platform::RunBeforeWaiting()) << "told once: the next wait goes ahead";
}

TEST_F(LogTest, BeepFollowsOption2) {
  screen::Beep();
  screen::Options.beeps = false;
  screen::Beep();
  EXPECT_EQ(fake_.bells, 1);
}

}  // namespace
