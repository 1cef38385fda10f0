// The one loop: whatever a pass changed is on the screen when the idle step waits, on the
// main screen and under a dialog, however the change came (a timer, a key, the server).
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "screen/loop.hpp"
#include "screen/screen.hpp"
#include "scripted_driver.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace {

const std::string kEscape = "\x1B";
const std::string kAltF = std::string{'\0', 33};

// The message rows 3 to 23 as the screen shows them, columns 1 to 79.
std::vector<std::string> ShownRows() {
  std::vector<std::string> rows;
  for (int row = 3; row <= 23; ++row) rows.push_back(fake::RowText(row, 1, 79));
  return rows;
}

bool RowsShow(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows) {
    if (row.starts_with(text)) return true;
  }
  return false;
}

void AppendFromATimer() { screen::AppendLine("- added by a timer"); }

class LoopTest : public fake::IrcTest {
 protected:
  // The screen as the first idle step of the run found it.
  void CaptureFirstIdle() {
    fake_.onIdle = [this](fake::FakePlatform&) {
      if (!captured_) {
        firstIdleRows_ = ShownRows();
        firstIdleStatusRow_ = fake::RowText(2);
        firstIdleStatusLine_ = fake::RowText(24);
      }
      captured_ = true;
    };
  }
  // A connection that spoke and then dropped: a reconnect waits.
  void DropAfterWelcome() {
    Connect();
    driver_.reads.push_back(":irc.test 001 Mara :Welcome\r\n");
    irc::PumpReceive(false);
    driver_.state = net::ConnState::Closed;
    irc::CheckServerClosed();
    screen::RedrawWindow(false);
    ASSERT_TRUE(irc::ReconnectWaiting());
  }

  bool captured_ = false;
  std::vector<std::string> firstIdleRows_;
  std::string firstIdleStatusRow_;
  std::string firstIdleStatusLine_;
};

// The server went away for good: the try the timer makes is refused, and its lines are on
// the screen in the pass that made it, before the wait for the next try.
TEST_F(LoopTest, AFailedReconnectTryIsOnTheScreenBeforeTheWait) {
  DropAfterWelcome();
  driver_.stateAfterOpen = net::ConnState::Closed;
  fake_.monotonicMs = platform::NextTimerDue(platform::LoopKind::Main);
  CaptureFirstIdle();
  shell::MainLoopPass();
  ASSERT_TRUE(captured_);
  EXPECT_TRUE(RowsShow(firstIdleRows_, "- Attempting to connect to 127.0.0.1 6667..."));
  EXPECT_TRUE(RowsShow(firstIdleRows_, "- Unable to connect."));
  EXPECT_TRUE(RowsShow(firstIdleRows_, "- Reconnecting to 127.0.0.1 6667 in "));
  EXPECT_EQ(firstIdleRows_.back().substr(0, 36), "- Reconnecting to 127.0.0.1 6667 in ");
  EXPECT_FALSE(screen::Window.WindowDirty);
}

TEST_F(LoopTest, EscapeCancellingAReconnectIsDrawnInItsPass) {
  DropAfterWelcome();
  fake_.keys.push_back(kEscape);
  CaptureFirstIdle();
  shell::MainLoopPass();
  ASSERT_TRUE(captured_);
  EXPECT_FALSE(irc::ReconnectWaiting());
  EXPECT_EQ(firstIdleRows_.back().substr(0, 25), "- Reconnecting cancelled.");
}

TEST_F(LoopTest, ALineATimerAddsOnTheMainScreenIsDrawnInThatPass) {
  platform::SetTimer(0, AppendFromATimer, platform::TimerPlace::MainLoopOnly);
  CaptureFirstIdle();
  shell::MainLoopPass();
  ASSERT_TRUE(captured_);
  EXPECT_EQ(firstIdleRows_.back().substr(0, 18), "- added by a timer");
}

// Under a menu only the timers that may run under a dialog fire; the line one adds is drawn
// around the menu in that pass, and the menu stays whole.
TEST_F(LoopTest, ALineATimerAddsUnderAMenuIsDrawnAroundIt) {
  platform::SetTimer(0, AppendFromATimer, platform::TimerPlace::AnyLoop);
  const platform::TimerId mainOnly = platform::SetTimer(0, AppendFromATimer, platform::TimerPlace::MainLoopOnly);
  fake_.keys.push_back("");
  fake_.keys.push_back(kEscape);
  CaptureFirstIdle();
  ui::ShowFileMenu();
  ASSERT_TRUE(captured_);
  EXPECT_EQ(firstIdleRows_.back().substr(0, 18), "- added by a timer");
  EXPECT_EQ(firstIdleRows_[0].substr(1, 16), " Manual connect ") << "row 3 of the menu";
  EXPECT_TRUE(platform::TimerPending(mainOnly)) << "no main-screen timer fires under the menu";
}

// A silent drop found by a timer under the yes/no box: its lines show around the box.
TEST_F(LoopTest, ADropFoundUnderTheYesNoBoxIsDrawnAroundIt) {
  Connect();
  fake_.monotonicMs = irc::kSilenceBeforePingMs;
  platform::RunDueTimers(platform::LoopKind::Main);  // the client's own PING goes out
  fake_.monotonicMs += irc::kSilenceAfterPingMs;
  fake_.keys.push_back("");
  fake_.keys.push_back("n");
  CaptureFirstIdle();
  EXPECT_EQ(ui::Confirm("Would you like to save the current configuration?", ""), 0);
  ASSERT_TRUE(captured_);
  EXPECT_TRUE(RowsShow(firstIdleRows_, "- No answer from the server for 180 seconds."));
  EXPECT_TRUE(RowsShow(firstIdleRows_, "- Server connection not established."));
  EXPECT_EQ(firstIdleStatusLine_.substr(0, 24), " Mara @ <not connected> ");
}

// A new nickname and the end of a connection show on the status rows in the pass that made
// them, not at the clock's next second.
TEST_F(LoopTest, StatusRowsFollowTheirChangesInThePass) {
  fake_.keys.push_back("");
  shell::MainLoopPass();  // the clock's second is drawn
  Connect();
  irc::Connection.QueryFocus = "#chan";
  settings::Config.Nickname = "Kestrel";
  CaptureFirstIdle();
  shell::MainLoopPass();
  EXPECT_EQ(firstIdleStatusRow_.substr(0, 20), " Query focus: #chan ");
  EXPECT_EQ(firstIdleStatusLine_.substr(0, 23), " Kestrel @ 127.0.0.1   ");
  captured_ = false;
  screen::Bars.StatusText = "Something else";
  irc::Connection.ServerAddress.clear();
  shell::MainLoopPass();
  EXPECT_EQ(firstIdleStatusLine_.substr(0, 27), " Kestrel @ <not connected> ");
  EXPECT_EQ(firstIdleStatusRow_.substr(0, 16), " Something else ");
}

// Under a menu, row 2 is partly the menu's: a new status text waits for the menu to close.
TEST_F(LoopTest, AMenuKeepsItsCellsOfRow2) {
  fake_.keys.push_back("");
  shell::MainLoopPass();
  screen::Bars.StatusText = "Changed under the menu";
  fake_.keys.push_back("");
  fake_.keys.push_back(kEscape);
  CaptureFirstIdle();
  ui::ShowFileMenu();
  ASSERT_TRUE(captured_);
  EXPECT_EQ(firstIdleStatusRow_.substr(1, 16), " Server list... ");
}

}  // namespace
