// The time tag: a line is shown and logged with the time the server says it was sent, as
// local time; a line from more than a minute before is shown with its time even while
// timestamps are off, led by its day's heading when that is not today. A tag that names no
// time is ignored. All against the fake clock, in a fixed time zone.
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/server_time.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

// The newest scrollback rows' text, oldest first, without the blanks after it.
Lines NewestRows(int count) {
  Lines rows;
  for (int n = screen::kScrollbackRows - count + 1; n <= screen::kScrollbackRows; ++n) {
    std::string text;
    for (const platform::Cell& cell : screen::Window.Scrollback(n)) text.push_back(cell.ch == 0 ? ' ' : static_cast<char>(cell.ch));
    rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return rows;
}

class ServerTimeTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    // One hour east of UTC, with no summer time: the fake clock's 12:00:00 on 12-22-2026 is
    // 11:00:00 UTC.
    const char* zone = getenv("TZ");
    savedZone_ = zone == nullptr ? std::nullopt : std::optional<std::string>(zone);
    setenv("TZ", "CET-1", 1);
    tzset();
    fake::IrcTest::SetUp();
    Connect();
  }
  void TearDown() override {
    fake::IrcTest::TearDown();
    if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void Feed(const std::string& line) { irc::HandleReceivedLine(line); }
  std::optional<std::string> savedZone_;
};

TEST_F(ServerTimeTest, TheTagIsReadAsAMomentInUtc) {
  EXPECT_EQ(irc::ReadServerTime("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(irc::ReadServerTime("2027-01-03T21:48:22.123Z"), 1799012902);
  EXPECT_EQ(irc::ReadServerTime("2024-02-29T00:00:00.5Z"), 1709164800);
  for (const char* bad : {"", "2027-01-03T21:48:22", "2027-01-03 21:48:22Z", "2027-13-03T21:48:22Z",
                          "2023-02-29T00:00:00Z", "2027-01-03T24:00:00Z", "2027-01-03T21:48:22.Z",
                          "2027-01-03T21:48:22.1xZ", "yesterday", "1969-12-31T23:59:59Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(irc::ReadServerTime(bad).has_value());
  }
  const platform::ClockReading local = irc::LocalTimeOf(1799012902);
  EXPECT_EQ((std::vector<int>{local.hour, local.minute, local.second, local.month, local.day, local.year}),
            (std::vector<int>{22, 48, 22, 1, 3, 2027}));
}

TEST_F(ServerTimeTest, ALineIsShownWithItsOwnTime) {
  struct Case {
    const char* name;
    std::string time;
    bool timestamps;
    Lines rows;  // the newest rows after the line
  };
  const std::string line = " :kim!k@h PRIVMSG #chan :hello";
  const Case cases[] = {
      {"today, half a minute ago, timestamps off", "2026-12-22T10:59:30.123Z", false, {"<#chan:kim> hello"}},
      {"today, half a minute ago, timestamps on", "2026-12-22T10:59:30.123Z", true, {"[11:59:30] <#chan:kim> hello"}},
      {"today, two hours ago", "2026-12-22T09:00:00Z", false, {"[10:00:00] <#chan:kim> hello"}},
      {"an earlier day", "2026-12-20T21:48:22.123Z", false, {"- Lines of 12-20-2026", "[22:48:22] <#chan:kim> hello"}},
      {"an earlier day, timestamps on", "2026-12-20T21:48:22Z", true,
       {"[12:00:00] - Lines of 12-20-2026", "[22:48:22] <#chan:kim> hello"}},
      {"a bad tag is ignored", "2026-12-20T21:48:22", true, {"[12:00:00] <#chan:kim> hello"}},
      {"a bad tag is ignored, timestamps off", "tomorrow", false, {"<#chan:kim> hello"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    screen::Options.timestamps = c.timestamps;
    Feed("@time=" + c.time + ";msgid=abc" + line);
    EXPECT_EQ(NewestRows(static_cast<int>(c.rows.size())), c.rows);
  }
}

// The heading leads the first line of an earlier day only; a line of now ends the run.
TEST_F(ServerTimeTest, TheDayHeadingLeadsTheFirstLineOfEachEarlierDay) {
  for (const char* time : {"2026-12-20T10:00:00Z", "2026-12-20T11:00:00Z", "2026-12-21T09:00:00Z",
                           "2026-12-22T08:00:00Z", "2026-12-22T10:59:59Z", "2026-12-21T09:30:00Z"}) {
    Feed(std::string("@time=") + time + " :kim!k@h PRIVMSG #chan :at " + time);
  }
  EXPECT_EQ(appended_, (Lines{"- ^C3Lines of^C0 12-20-2026"_cc, "^C0<^C4#chan^C0:^C11kim^C0>^C at 2026-12-20T10:00:00Z"_cc,
                              "^C0<^C4#chan^C0:^C11kim^C0>^C at 2026-12-20T11:00:00Z"_cc,
                              "- ^C3Lines of^C0 12-21-2026"_cc, "^C0<^C4#chan^C0:^C11kim^C0>^C at 2026-12-21T09:00:00Z"_cc,
                              "^C0<^C4#chan^C0:^C11kim^C0>^C at 2026-12-22T08:00:00Z"_cc,
                              "^C0<^C4#chan^C0:^C11kim^C0>^C at 2026-12-22T10:59:59Z"_cc,
                              "- ^C3Lines of^C0 12-21-2026"_cc, "^C0<^C4#chan^C0:^C11kim^C0>^C at 2026-12-21T09:30:00Z"_cc}));
}

// The log has the line's own time and date.
TEST_F(ServerTimeTest, TheLogTakesTheLinesOwnTime) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "halvane-server-time-log";
  std::filesystem::create_directories(dir);
  screen::Options.logFileName = (dir / "HALVANE.LOG").string();
  screen::Options.logToFile = true;
  screen::OpenLog();
  Feed("@time=2026-12-20T21:48:22.123Z :kim!k@h PRIVMSG #chan :then");
  Feed(":kim!k@h PRIVMSG #chan :now");
  screen::CloseLog();
  screen::Options.logToFile = false;
  std::ifstream in(dir / "HALVANE.LOG", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::filesystem::remove_all(dir);
  EXPECT_NE(all.str().find("[22:48:22 12-20-2026] <#chan:kim> then"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("[12:00:00 12-22-2026] <#chan:kim> now"), std::string::npos) << all.str();
}

}  // namespace
