// Start-up around the settings: when the wizard runs, what is loaded, the lines shown, the
// log's opening, and the way out when no settings exist.
#include <algorithm>
#include <random>

#include "dcc/dcc.hpp"
#include "net/net.hpp"
#include "settings_fixture.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using settings::Config;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

// Expected lines are compared whole with the entries of `appended_`, colour marks included, so a
// changed colour fails a test just as a changed word does. The log file, by contrast, holds the
// same texts without the marks.
const std::string kWizardFirstLine = "- This appears to be the first time you've run ^C0Halvane^C."_cc;
const std::string kReadingLine = "- Reading ^C4HALVANE.INI^C for configuration..."_cc;
const std::string kLoadedLine = "- ^C4HALVANE.INI^C was successfully loaded."_cc;
const std::string kLoadingServersLine = "- Loading server list from ^C4SERVERS.INI"_cc;
const std::string kIncompleteLine =
    "- ^C4HALVANE.INI^C is incomplete; the settings it lacks keep their current values."_cc;
// A complete settings file: nickname, user line, vector, log file name, then six switches, each
// line ended by CR LF. The names differ from those `AnswerWizard` types, so a test can tell
// whether the file or the wizard supplied the values in force. The fourth switch turns logging on.
const std::string kValidFile = "old\r\nold user\r\n&H61\r\nold.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n";

// `StillWaiting` means the keys ran out before the ready line was shown, for example inside the
// wizard.
enum class Ending { MainLoop, ProgramEnded, StillWaiting };

class StartupTest : public settings_test::FileTest {
 protected:
  // Runs start-up until the main loop runs out of keys or the program ends.
  Ending RunStartup(const std::string& commandTail) {
    // The fakes leave start-up by throwing. `LoopStopped` alone does not tell which loop was
    // waiting for a key, so the ready line decides: present in `appended_`, it was the main loop.
    // Lines left from an earlier run would falsify this, so a test that runs start-up twice must
    // clear `appended_` in between.
    try {
      shell::Startup(commandTail);
    } catch (const fake::ProgramEnded& ended) {
      // Checked here so that each test that ends the program also demands exit status 0.
      EXPECT_EQ(ended.status, 0);
      return Ending::ProgramEnded;
    } catch (const fake::LoopStopped&) {
      return std::find(appended_.begin(), appended_.end(), "- ^C0Halvane^C is ready to use!"_cc) != appended_.end()
                 ? Ending::MainLoop
                 : Ending::StillWaiting;
    }
    // Reached only if `Startup` returns normally, which then fails a test that expects one of the
    // other two endings.
    return Ending::StillWaiting;
  }
  // Queues the keys ahead of time, so it must be called before `RunStartup`, once for each
  // expected run of the wizard. The four answers each need Enter; the save question takes a single
  // key. The vector is typed as plain hex digits: 61 is saved as &H61.
  void AnswerWizard(char saveAnswer) {
    for (const char* answer : {"nick", "user", "61", "irc.log"}) {
      fake_.Type(answer);
      fake_.Press('\r');
    }
    fake_.Press(saveAnswer);
  }
  long Count(const std::string& line) const { return std::count(appended_.begin(), appended_.end(), line); }
  // Index of the first appended line equal to `line` (the number of lines when there is none).
  std::size_t IndexOf(const std::string& line) const {
    // A missing line compares as later than each line found. A "comes before" check therefore
    // proves that the earlier line is there, but the later one needs a check of its own, such as
    // `Count`.
    return static_cast<std::size_t>(std::find(appended_.begin(), appended_.end(), line) - appended_.begin());
  }
};

TEST_F(StartupTest, ValidFileLoadsWithoutTheWizardAndShowsTheReadyLines) {
  WriteBytes("HALVANE.INI", kValidFile);
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  // An assertion rather than an expectation, because the indexing below would run past the end of
  // a shorter list.
  ASSERT_GE(appended_.size(), 4u);
  EXPECT_EQ(appended_[0], "- Welcome to ^C0Halvane ^Cv1.1 final"_cc);
  EXPECT_EQ(appended_[3], "-");
  // The first four lines are the banner; `Appended(4)` gives everything after them, so an extra,
  // missing or reordered line fails here.
  EXPECT_EQ(Appended(4), (std::vector<std::string>{
                             kReadingLine,
                             kLoadedLine,
                             kLoadingServersLine,
                             "- ^C4SERVERS.INI^C does not exist!"_cc,
                             "- Initializing TCPDRV at interrupt 61h",
                             "- Using default nickname^C9 old"_cc,
                             "- Using default user line^C9 old user"_cc,
                             "- Using log file^C4 old.log"_cc,
                             "- ^C0Halvane^C is ready to use!"_cc,
                             "-",
                             "- Type ^C0/SERVER^C followed by the server's name or address, and ^C0+6697^C for TLS."_cc,
                             "- For an extended help screen with a full command list, just type ^C0/HELP"_cc,
                         }));
  EXPECT_EQ(screen::Bars.StatusText, "Halvane is ready for use");
  // Loading must only read: the file has to be byte for byte what the test wrote.
  EXPECT_EQ(ReadBytes("HALVANE.INI"), kValidFile);
  EXPECT_FALSE(std::filesystem::exists("SERVERS.INI")) << "the empty file made by the presence test is deleted";
}

// The status rows show the loaded nickname and the ready text as soon as start-up is done,
// not at the clock's next second.
TEST_F(StartupTest, StatusRowsShowTheLoadedNicknameAndReadyAtOnce) {
  WriteBytes("HALVANE.INI", kValidFile);
  std::string statusRow, statusLine;
  // Only the first idle call is captured. Later ones return early, so a redraw at a later clock
  // second cannot hide rows that were stale when start-up finished.
  fake_.onIdle = [&](fake::FakePlatform&) {
    if (!statusRow.empty()) return;
    statusRow = fake::RowText(2);
    statusLine = fake::RowText(24);
  };
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  // Only the start of each row is compared, 26 and 22 characters, the lengths of the expected
  // texts; the rest of the row is left open.
  EXPECT_EQ(statusRow.substr(0, 26), " Halvane is ready for use ");
  EXPECT_EQ(statusLine.substr(0, 22), " old @ <not connected>");
}

TEST_F(StartupTest, AQuitTypedAtOnceLeavesTheReadyStatusRowsInTheLastFrame) {
  WriteBytes("HALVANE.INI", kValidFile);
  // The keys are queued before start-up begins, so the quit is read as soon as the main loop asks
  // for input. The rows are then read after the program has ended, from what was last drawn.
  fake_.Type("/QUIT\r");
  fake_.Press('n');
  EXPECT_EQ(RunStartup(""), Ending::ProgramEnded);
  EXPECT_EQ(fake::RowText(2).substr(0, 26), " Halvane is ready for use ");
  EXPECT_EQ(fake::RowText(24).substr(0, 22), " old @ <not connected>");
}

TEST_F(StartupTest, ServerListIsLoadedAfterTheSettingsAndCounted) {
  WriteBytes("HALVANE.INI", kValidFile);
  // The second entry has no port and still counts, which gives three.
  WriteBytes("SERVERS.INI", "1.2.3.4 6667,Home\r\n5.6.7.8,Work\r\n9.9.9.9 7000,Far\r\n");
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  EXPECT_EQ(IndexOf(kLoadingServersLine), IndexOf(kLoadedLine) + 1);
  EXPECT_EQ(IndexOf("- Loaded^C0 3^C server entries."_cc), IndexOf(kLoadingServersLine) + 1);
  // Two places on, because the line with the count stands between them.
  EXPECT_EQ(IndexOf("- Initializing TCPDRV at interrupt 61h"), IndexOf(kLoadingServersLine) + 2);
  EXPECT_EQ(settings::Servers.ServerCount, 3);
}

TEST_F(StartupTest, BannerSaysWhereHelpIsAndNamesNoWebAddress) {
  WriteBytes("HALVANE.INI", kValidFile);
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  ASSERT_GE(appended_.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(appended_.begin(), appended_.begin() + 4),
            (std::vector<std::string>{
                "- Welcome to ^C0Halvane ^Cv1.1 final"_cc,
                "- A full-screen IRC client for Linux terminals.",
                "- Help: type ^C0/HELP^C here; in a shell, ^C0man halvane^C (once installed)."_cc,
                "-",
            }));
  for (const std::string& line : appended_) EXPECT_EQ(line.find("://"), std::string::npos) << line;
}

TEST_F(StartupTest, SetsTheDefaultsBeforeLoading) {
  // State left as a previous run might have left it; start-up sets each piece itself.
  Config.Options = {0, 1, 0, 0, 1, 1, 0};
  // Each value set beforehand differs from the one expected afterwards, so a default that start-up
  // failed to set would show. In `Config.Options`, entries 1 to 6 are all the opposite of their
  // defaults; entry 0 is 0 in both.
  screen::Window.ViewTop = 5;
  dcc::DccOffer.Handle = 3;
  net::Driver.TimeoutTicks = 0;
  // The switches are missing from the file, so the values in force at loading remain.
  WriteBytes("HALVANE.INI", "nick\r\nuser\r\n&H61\r\nirc.log\r\n");
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  EXPECT_EQ(Config.Options, (std::array<int16_t, 7>{0, 0, 1, 1, 0, 0, 1}));
  EXPECT_EQ(screen::Window.ViewTop, 230);
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(net::Driver.TimeoutTicks, 91);
  EXPECT_EQ(fake_.bells, 0) << "the newest rows are in view, so no line beeps";
}

// `fileLine` is written as the third line of the settings file; `shown` is the hex text expected
// before the "h".
struct VectorLineCase {
  const char* fileLine;
  const char* shown;
  uint16_t raised;  // where the driver is sought, which becomes the vector of the settings
};

// The line shows the vector as stored; a vector of 0 stands for 61h from the init on.
TEST_F(StartupTest, InitializingLineShowsTheStoredVector) {
  // &H0 is shown as 0 although the driver is then called at 61h. 97 has no &H and is read as
  // decimal: 6 * 16 + 1, so 61h. &HFFFF covers the top of the 16-bit range.
  const VectorLineCase cases[] = {
      {"&H0", "0", 0x61}, {"&H7F", "7F", 0x7F}, {"97", "61", 0x61}, {"&HFFFF", "FFFF", 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileLine);
    // Without these two resets, the ready line of the previous case would pass for this one's, and
    // `interrupts[0]` would still be the first case's call.
    appended_.clear();
    fake_.interrupts.clear();
    WriteBytes("HALVANE.INI", std::string("n\r\nu\r\n") + c.fileLine + "\r\nl\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
    EXPECT_EQ(RunStartup(""), Ending::MainLoop);
    EXPECT_EQ(Count("- Initializing TCPDRV at interrupt " + std::string(c.shown) + "h"), 1);
    ASSERT_FALSE(fake_.interrupts.empty());
    EXPECT_EQ(fake_.interrupts[0].in.ax, 0x00FF);
    EXPECT_EQ(fake_.interrupts[0].vector, c.raised);
    // The cast compares the setting as 16 unsigned bits, so FFFFh matches even when it is held as
    // -1.
    EXPECT_EQ(static_cast<uint16_t>(Config.TcpdrvVector), c.raised);
  }
}

TEST_F(StartupTest, MissingFileRunsTheWizardOnceAndDecliningEndsTheProgram) {
  // Declining leaves no settings to load, so start-up heads for the exit, where the shutdown box
  // needs one more key.
  AnswerWizard('n');
  fake_.Press('n');  // the shutdown box
  EXPECT_EQ(RunStartup(""), Ending::ProgramEnded);
  EXPECT_EQ(Count(kWizardFirstLine), 1);
  // Without the option on the command line, the wizard starts only after the attempt to read has
  // found no file.
  EXPECT_LT(IndexOf(kReadingLine), IndexOf(kWizardFirstLine));
  const std::vector<std::string> ending{
      "- Discarding new configuration data. It will not be saved.",
      "-",
      "- ^C0Halvane^C cannot continue with a valid configuration!"_cc,
      "- Dropping to DOS!",
  };
  ASSERT_GE(appended_.size(), ending.size());
  EXPECT_EQ(Appended(appended_.size() - ending.size()), ending);
  // The presence test leaves the empty file behind.
  EXPECT_TRUE(std::filesystem::exists("HALVANE.INI"));
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "");
}

TEST_F(StartupTest, SavingAtTheShutdownBoxKeepsTheDeclinedAnswers) {
  AnswerWizard('n');
  fake_.Press('y');  // the shutdown box
  EXPECT_EQ(RunStartup(""), Ending::ProgramEnded);
  // Declining in the wizard does not discard the answers held in memory, so saving on the way out
  // writes them, together with the default switches the wizard never asked about.
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "nick\r\nuser\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
  EXPECT_EQ(Count("- Configuration has been saved to ^C4HALVANE.INI"_cc), 1);
}

TEST_F(StartupTest, FirstRunAnsweredYesLoadsTheNewFile) {
  AnswerWizard('y');
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  EXPECT_EQ(Count(kWizardFirstLine), 1);
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "nick\r\nuser\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
  // The wizard's file goes through the loader like any other, hence one loaded line.
  EXPECT_EQ(Count(kLoadedLine), 1);
  EXPECT_EQ(Count("- Using default nickname^C9 nick"_cc), 1);
}

TEST_F(StartupTest, CommandTailWithMissingFileAndTwoDeclinesRunsTheWizardTwice) {
  // The option starts the first wizard before any reading. Its decline leaves the file missing, so
  // the read starts the second, and only that decline ends the program.
  AnswerWizard('n');
  AnswerWizard('n');
  fake_.Press('n');  // the shutdown box
  EXPECT_EQ(RunStartup("/CONFIG"), Ending::ProgramEnded);
  EXPECT_EQ(Count(kWizardFirstLine), 2);
  EXPECT_LT(IndexOf(kWizardFirstLine), IndexOf(kReadingLine));
  EXPECT_EQ(Count("- ^C0Halvane^C cannot continue with a valid configuration!"_cc), 1);
}

// The command tail is read with leading blanks skipped and in upper case; seven characters count.
class CommandTailTest : public StartupTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(CommandTailTest, WizardRunsFirstOnlyForTheConfigOption) {
  const auto [tail, runsWizard] = GetParam();
  WriteBytes("HALVANE.INI", kValidFile);
  // Keys are queued only when the wizard is expected; otherwise the main loop would take them as
  // typed input.
  if (runsWizard) AnswerWizard('n');
  EXPECT_EQ(RunStartup(tail), Ending::MainLoop);
  EXPECT_EQ(Count(kWizardFirstLine), runsWizard ? 1 : 0);
  if (runsWizard) {
    EXPECT_LT(IndexOf(kWizardFirstLine), IndexOf(kReadingLine));
  }
  // Declined (or not asked): the old file is loaded over the answers, and is unchanged.
  EXPECT_EQ(ReadBytes("HALVANE.INI"), kValidFile);
  // The wizard was given "nick" and "irc.log", so the old values prove that loading came after it.
  EXPECT_EQ(Config.Nickname, "old");
  EXPECT_EQ(Config.LogFileName, "old.log");
}

// "/CONFIGURE" and "/CoNfIg now" match because their first seven characters do; "/CONF" is too
// short. A leading tab, unlike spaces, is not skipped.
INSTANTIATE_TEST_SUITE_P(Tails, CommandTailTest,
                         ::testing::Values(std::pair{"/CONFIG", true}, std::pair{"/config", true},
                                           std::pair{"   /config", true}, std::pair{"/CoNfIg now", true},
                                           std::pair{"/CONFIGURE", true}, std::pair{"", false},
                                           std::pair{"/CONF", false}, std::pair{"CONFIG", false},
                                           std::pair{"x /CONFIG", false}, std::pair{"\t/CONFIG", false}));

TEST_F(StartupTest, LogGetsTheLinesFromTheLoaderOnThenTheOpeningBanner) {
  WriteBytes("HALVANE.INI", "nick\r\nuser\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 1\r\n 0\r\n 1\r\n");
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  // Closed first, so that the whole log is in the file when it is read.
  screen::CloseLog();
  const std::string prefix = "[12:00:00 12-22-2026] ";
  // The welcome banner and the reading line are absent: they are shown before the loaded switch
  // turns logging on. Lines from the loader on come before the opening banner, which follows the
  // one naming the log file. The blank line and the banner carry no time prefix.
  EXPECT_EQ(ReadBytes("irc.log"),
            prefix + "- HALVANE.INI was successfully loaded.\r\n" +
            prefix + "- Loading server list from SERVERS.INI\r\n" +
            prefix + "- SERVERS.INI does not exist!\r\n" +
            prefix + "- Initializing TCPDRV at interrupt 61h\r\n" +
            prefix + "- Using default nickname nick\r\n" +
            prefix + "- Using default user line user\r\n" +
            prefix + "- Using log file irc.log\r\n"
            "\r\n"
            "===[ LOG BEGINS AT 12:00:00 ON 12-22-2026 ]==\r\n" +
            prefix + "- Halvane is ready to use!\r\n" +
            prefix + "-\r\n" +
            prefix + "- Type /SERVER followed by the server's name or address, and +6697 for TLS.\r\n" +
            prefix + "- For an extended help screen with a full command list, just type /HELP\r\n");
}

// Midnight falls between any two readings of the clock: the clock flips between the last
// second of one day and the first second of the next at every reading.
void FlipOverMidnightAtEachReading(fake::FakePlatform& platform) {
  const platform::ClockReading lastSecond{23, 59, 59, 12, 22, 2026};
  const platform::ClockReading firstSecond{0, 0, 0, 12, 23, 2026};
  platform.clock = platform.clock.hour == 23 ? firstSecond : lastSecond;
}

TEST_F(StartupTest, OpeningBannerTakesTimeAndDateFromOneMoment) {
  WriteBytes("HALVANE.INI", "nick\r\nuser\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 1\r\n 0\r\n 1\r\n");
  fake_.clock = {23, 59, 59, 12, 22, 2026};
  // If the banner read the clock once for the time and again for the date, it would mix two days,
  // such as 23:59:59 with 12-23-2026.
  fake_.onNow = FlipOverMidnightAtEachReading;
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  screen::CloseLog();
  const std::string log = ReadBytes("irc.log");
  // Either moment is accepted, since which one the banner gets depends on how many readings came
  // before it.
  const bool oneMoment = log.find("\r\n===[ LOG BEGINS AT 23:59:59 ON 12-22-2026 ]==\r\n") != std::string::npos ||
                         log.find("\r\n===[ LOG BEGINS AT 00:00:00 ON 12-23-2026 ]==\r\n") != std::string::npos;
  EXPECT_TRUE(oneMoment) << log;
}

TEST_F(StartupTest, WithoutLoggingNoLogFileIsWritten) {
  // The same file as in the logging test except for the fourth switch, now 0.
  WriteBytes("HALVANE.INI", "nick\r\nuser\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  EXPECT_FALSE(std::filesystem::exists("irc.log"));
}

std::string RandomBytes(std::size_t length) {
  // The fixed seed makes the bytes the same on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(length, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST_F(StartupTest, RandomBytesStillReachTheMainLoopAndSaySo) {
  WriteBytes("HALVANE.INI", RandomBytes(3000));
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  // This also proves the loaded line is there: were it missing, the right side would be one more
  // than `IndexOf` can return.
  EXPECT_EQ(IndexOf(kIncompleteLine), IndexOf(kLoadedLine) + 1);
}

TEST_F(StartupTest, RandomBytesThenConfigOptionReachesTheWizardWhichMendsTheFile) {
  WriteBytes("HALVANE.INI", RandomBytes(3000));
  AnswerWizard('y');
  EXPECT_EQ(RunStartup("/config"), Ending::MainLoop);
  EXPECT_EQ(Count(kWizardFirstLine), 1);
  // The option runs the wizard before the file is read, so none of the random bytes reach the
  // settings, and the switches saved are the defaults. The loader then finds a complete file.
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "nick\r\nuser\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
  EXPECT_EQ(Count(kLoadedLine), 1);
  EXPECT_EQ(Count(kIncompleteLine), 0);
}

TEST_F(StartupTest, TenMegabyteLineStillReachesTheMainLoop) {
  // 10,485,760 bytes without a line end make a single line, so the settings after the first are
  // missing and the incomplete line must appear.
  WriteBytes("HALVANE.INI", std::string(10 * 1024 * 1024, 'N'));
  EXPECT_EQ(RunStartup(""), Ending::MainLoop);
  EXPECT_EQ(Count(kIncompleteLine), 1);
}

}  // namespace
