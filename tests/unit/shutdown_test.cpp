// Shutdown: the connections it closes, the save question, the goodbye lines, the bottom rows.
#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "scripted_driver.hpp"
#include "settings_fixture.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using settings_test::ReadBytes;

// Each test runs in its own empty temporary directory from FileTest, so the relative names
// HALVANE.INI and irc.log never reach real files, and appended_ holds the lines Shutdown prints.
class ShutdownTest : public settings_test::FileTest {
 protected:
  // Runs Shutdown to its end; the program's exit status.
  int RunShutdown() {
    // Shutdown is expected to end the program, which the fake platform turns into a ProgramEnded
    // exception carrying the exit status. The catch is therefore the normal way out.
    try {
      shell::Shutdown();
    } catch (const fake::ProgramEnded& ended) {
      return ended.status;
    }
    // Reached only if Shutdown comes back. The failure is recorded here, and -1 also fails every
    // caller that expects 0.
    ADD_FAILURE() << "Shutdown returned";
    return -1;
  }
  // Built from fake_, a base class member, which is constructed before this one.
  fake::ScriptedDriver driver_{fake_};
};

struct ConnectionCase {
  const char* name;
  bool connected;        // ServerAddress not empty
  net::ConnState serverState;  // what status reports for ServerHandle
  int16_t dccHandle;
  // The handles expected to be closed, in that order: {1, 9} means the server goes before the
  // transfer.
  std::vector<uint16_t> closed;
};

TEST_F(ShutdownTest, ClosesTheServerConnectionWhenEstablishedAndAnOpenTransfer) {
  // The first row reports Established yet closes nothing, so the empty address decides it.
  // CloseWait and Closed show that an address alone is not enough either. Handle 9 is closed
  // whether or not there is a server.
  const ConnectionCase cases[] = {
      {"not connected, no transfer", false, net::ConnState::Established, net::kNoConnection, {}},
      {"connected and established", true, net::ConnState::Established, net::kNoConnection, {1}},
      {"connected, closed by the server", true, net::ConnState::CloseWait, net::kNoConnection, {}},
      {"connected, closed", true, net::ConnState::Closed, net::kNoConnection, {}},
      {"transfer open only", false, net::ConnState::Established, 9, {9}},
      {"both", true, net::ConnState::Established, 9, {1, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The driver outlives the cases, so the list must be emptied or handles from earlier rows
    // would count again.
    driver_.closed.clear();
    driver_.Establish(1);
    // Set after Establish, so the state of the case is the one that stands.
    driver_.state = c.serverState;
    irc::Connection.ServerAddress = c.connected ? "127.0.0.1" : "";
    irc::Connection.ServerHandle = 1;
    dcc::DccOffer.Handle = c.dccHandle;
    // Every run asks the save question, so each pass needs its own key.
    fake_.Press('n');
    EXPECT_EQ(RunShutdown(), 0);
    EXPECT_EQ(driver_.closed, c.closed);
  }
}

TEST_F(ShutdownTest, NotConnectedMakesNoDriverCall) {
  fake_.Press('n');
  EXPECT_EQ(RunShutdown(), 0);
  EXPECT_TRUE(fake_.interrupts.empty());
}

TEST_F(ShutdownTest, AsksToSaveSaysGoodbyeAndTidiesTheBottomRows) {
  // Hidden first, so that the check for a visible cursor below proves Shutdown turned it on.
  platform::Video().cursorVisible = false;
  fake_.Press('n');
  EXPECT_EQ(RunShutdown(), 0);
  EXPECT_EQ(Appended(), std::vector<std::string>{"- Dropping to DOS!"});
  EXPECT_FALSE(std::filesystem::exists("HALVANE.INI"));
  EXPECT_EQ(fake::RowText(25, 1, 79), std::string(79, ' '));
  for (int col = 1; col <= 79; ++col) EXPECT_EQ(fake::AttrAt(25, col), 0x07) << col;
  EXPECT_EQ(platform::Video().cursorRow, 25);
  EXPECT_EQ(platform::Video().cursorCol, 1);
  EXPECT_TRUE(platform::Video().cursorVisible);
  // The goodbye line was painted before the end.
  EXPECT_TRUE(fake::RowText(23).starts_with("- Dropping to DOS!"));
}

TEST_F(ShutdownTest, TheBoxAsksTheSaveQuestion) {
  std::string boxRow;
  fake_.onIdle = [&](fake::FakePlatform&) { boxRow = fake::RowText(12); };
  fake_.keys.push_back("");  // one pass with no key, so the box is seen waiting
  fake_.Press('n');
  RunShutdown();
  EXPECT_NE(boxRow.find("Would you like to save the current configuration?"), std::string::npos) << boxRow;
}

class ShutdownWithLogTest : public ShutdownTest {
 protected:
  // The base SetUp must come first, since it enters the temporary directory where irc.log is then
  // opened. The options are handed to the screen before OpenLog, which works from the screen's
  // copy.
  void SetUp() override {
    ShutdownTest::SetUp();
    settings::Config.Nickname = "nick";
    settings::Config.UserLine = "user";
    settings::Config.TcpdrvVector = 0x61;
    settings::Config.LogFileName = "irc.log";
    settings::Config.Options[settings::kLogToFile] = 1;
    settings::HandOptionsToScreen();
    screen::OpenLog();
  }
  static constexpr const char* kEndingBanner = "===[ LOG ENDING AT 12:00:00 ON 12-22-2026 ]==\r\n";
};

TEST_F(ShutdownWithLogTest, NoLeavesTheSettingsAloneAndLogsTheGoodbyeAfterTheBanner) {
  // Known contents tell a file left alone from one written again.
  settings_test::WriteBytes("HALVANE.INI", "untouched");
  fake_.Press('n');
  EXPECT_EQ(RunShutdown(), 0);
  EXPECT_EQ(ReadBytes("irc.log"), std::string(kEndingBanner) + "[12:00:00 12-22-2026] - Dropping to DOS!\r\n");
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "untouched");
}

TEST_F(ShutdownWithLogTest, YesSavesWithLoggingOnAndLogsOnlyTheBanner) {
  fake_.Press('y');
  EXPECT_EQ(RunShutdown(), 0);
  EXPECT_EQ(ReadBytes("irc.log"), kEndingBanner);
  // The third line is the vector 0x61 written as &H61. The file is saved with logging still on,
  // while the option in memory is 0 afterwards, so neither appended line reaches the log.
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "nick\r\nuser\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 1\r\n 0\r\n 1\r\n");
  EXPECT_EQ(settings::Config.Options[settings::kLogToFile], 0);
  EXPECT_EQ(Appended(), (std::vector<std::string>{"- Configuration has been saved to ^C4HALVANE.INI"_cc,
                                                  "- Dropping to DOS!"}));
}

TEST_F(ShutdownWithLogTest, EndingBannerTakesTimeAndDateFromOneMoment) {
  // Midnight falls between the first and the second reading of the clock.
  fake_.clock = {23, 59, 59, 12, 22, 2026};
  // Changes the clock once it has been read. A banner that read time and date separately would say
  // 23:59:59 ON 12-23-2026.
  fake_.onNow = [](fake::FakePlatform& platform) { platform.clock = {0, 0, 0, 12, 23, 2026}; };
  fake_.Press('n');
  EXPECT_EQ(RunShutdown(), 0);
  // Only the start is compared, because the goodbye line is logged after the banner with a later
  // reading of the clock.
  EXPECT_TRUE(ReadBytes("irc.log").starts_with("===[ LOG ENDING AT 23:59:59 ON 12-22-2026 ]==\r\n"))
      << ReadBytes("irc.log");
}

TEST_F(ShutdownWithLogTest, FailedSaveShowsTheErrorInsteadOfTheSavedLine) {
  // A directory of that name makes opening the file for writing fail, whatever the user's
  // permissions.
  ASSERT_TRUE(std::filesystem::create_directory("HALVANE.INI"));
  fake_.Press('y');
  EXPECT_EQ(RunShutdown(), 0);
  EXPECT_EQ(Appended(), (std::vector<std::string>{"- ^C4ERROR!^C3 Unable to save^C4 HALVANE.INI^C3: Is a directory"_cc,
                                                  "- Dropping to DOS!"}));
  EXPECT_TRUE(std::filesystem::is_directory("HALVANE.INI"));
  // Answering yes keeps the goodbye out of the log even when the save fails, and the exit status
  // is still 0.
  EXPECT_EQ(ReadBytes("irc.log"), kEndingBanner);
}

}  // namespace
