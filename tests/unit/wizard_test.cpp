// The first-run wizard driven by typed keys: its exact lines, the answers it keeps, the file
// it writes on yes and the file it leaves alone on no.
#include "settings_fixture.hpp"
#include "ui/ui.hpp"

namespace {

using screen::operator""_cc;
using settings::Config;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

// Runs the wizard without a real keyboard: a test queues its keys in the fake platform first, then
// calls RunSetupWizard, which uses them up in order. The results are read back from the appended
// message lines, from Config and from the bytes of HALVANE.INI, so a key too many or too few
// shifts the answers that follow it.
class WizardTest : public settings_test::FileTest {
 protected:
  // Types the four answers, each ended by Enter, then answers the save box.
  void Answer(const std::string& nick, const std::string& user, const std::string& vector,
              const std::string& log, char saveAnswer) {
    // Iterating over pointers avoids the string copies that an initializer list of std::string
    // would make.
    for (const std::string* answer : {&nick, &user, &vector, &log}) {
      fake_.Type(*answer);
      fake_.Press('\r');
    }
    // The save box takes a single key, so no Enter follows it.
    fake_.Press(saveAnswer);
  }
};

// The lines up to the save question, for the answers nick, "the user", 61 and irc.log.
std::vector<std::string> QuestionLines() {
  // The order and the count matter, since other tests index into this sequence: entry 4 echoes the
  // nickname and entry 11 the vector.
  return {
      "- This appears to be the first time you've run ^C0Halvane^C."_cc,
      "- You must answer some basic configuration questions before use!",
      "-",
      "- What would you like to use as your ^C0default nickname^C?"_cc,
      "- Using^C9 nick^C as your default nickname."_cc,
      "-",
      "- What would you like to use as your ^C0user info line^C?"_cc,
      "- Using^C9 the user^C as your user info line."_cc,
      "-",
      "- Please enter the hexadecimal value of the TCPDRV interrupt vector.",
      "- (If you are not sure, try^C11 61^C. This is usually correct.)"_cc,
      "- Using^C9 61h^C for the TCPDRV interrupt vector."_cc,
      "-",
      "- What file name would you like to save IRC logs to?",
      "- NOTE: Logging can be toggled from the ^C0Options^C menu."_cc,
      "- Using^C4 irc.log^C as the log output file."_cc,
      "-",
      "- Please review the information you supplied.",
  };
}

// Takes first by value, so the insert changes a private copy and the caller's list stays as it
// was.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Four answers, then six switches, one per CRLF-ended line. The vector gains a &H prefix, and each
// switch has a blank before its digit.
const std::string kFirstRunFile = "nick\r\nthe user\r\n&H61\r\nirc.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n";

TEST_F(WizardTest, YesWritesTheAnswersWithTheSwitchesAsTheyAre) {
  Answer("nick", "the user", "61", "irc.log", 'y');
  ui::RunSetupWizard(shell::ReadLine);
  EXPECT_EQ(Appended(), Joined(QuestionLines(),
                               {
                                   "-",
                                   "- Writing configuration data to ^C4HALVANE.INI^C..."_cc,
                                   "- Configuration saved! You can now use ^C0Halvane^C normally."_cc,
                                   "-",
                                   "- You can reconfigure the settings by starting ^C0Halvane^C by using the"_cc,
                                   "- command line option ^C0/CONFIG^C when starting this application."_cc,
                                   "-",
                               }));
  EXPECT_EQ(ReadBytes("HALVANE.INI"), kFirstRunFile);
  EXPECT_EQ(Config.Nickname, "nick");
  EXPECT_EQ(Config.UserLine, "the user");
  EXPECT_EQ(Config.TcpdrvVector, 0x61);
  EXPECT_EQ(Config.LogFileName, "irc.log");
  EXPECT_EQ(fake_.bells, 0);
  // The box is gone: the last repaint showed the message rows again.
  EXPECT_EQ(fake::RowText(12).find("Would you like"), std::string::npos);
}

TEST_F(WizardTest, EachQuestionIsOnScreenWhileItsAnswerIsTyped) {
  std::vector<std::string> newestRowWhileTyping;
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    if (!platform.keys.empty() && platform.keys.front() == "\r") newestRowWhileTyping.push_back(fake::RowText(23));
  };
  Answer("nick", "the user", "61", "irc.log", 'n');
  ui::RunSetupWizard(shell::ReadLine);
  ASSERT_EQ(newestRowWhileTyping.size(), 4u);
  EXPECT_TRUE(newestRowWhileTyping[0].starts_with("- What would you like to use as your default nickname?"));
  EXPECT_TRUE(newestRowWhileTyping[1].starts_with("- What would you like to use as your user info line?"));
  EXPECT_TRUE(newestRowWhileTyping[2].starts_with("- (If you are not sure, try 61. This is usually correct.)"));
  EXPECT_TRUE(newestRowWhileTyping[3].starts_with("- NOTE: Logging can be toggled from the Options menu."));
}

TEST_F(WizardTest, SwitchesAreWrittenWithTheirCurrentValues) {
  Config.Options = {0, 1, 0, 0, 1, 1, 0};
  Answer("nick", "the user", "61", "irc.log", 'Y');
  ui::RunSetupWizard(shell::ReadLine);
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "nick\r\nthe user\r\n&H61\r\nirc.log\r\n 1\r\n 0\r\n 0\r\n 1\r\n 1\r\n 0\r\n");
}

TEST_F(WizardTest, NoWritesNothingAndKeepsTheAnswersInMemory) {
  const std::string old = "old\r\nu\r\n&H60\r\nl\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n";
  WriteBytes("HALVANE.INI", old);
  Answer("nick", "the user", "61", "irc.log", 'n');
  ui::RunSetupWizard(shell::ReadLine);
  EXPECT_EQ(Appended(), Joined(QuestionLines(),
                               {"-", "- Discarding new configuration data. It will not be saved."}));
  EXPECT_EQ(ReadBytes("HALVANE.INI"), old);
  EXPECT_EQ(Config.Nickname, "nick");
  EXPECT_EQ(Config.TcpdrvVector, 0x61);
}

TEST_F(WizardTest, NoLeavesAMissingFileMissing) {
  Answer("nick", "the user", "61", "irc.log", 'N');
  ui::RunSetupWizard(shell::ReadLine);
  EXPECT_FALSE(std::filesystem::exists("HALVANE.INI"));
}

TEST_F(WizardTest, AnEmptyAnswerBeepsAndIsNotTaken) {
  fake_.Press('\r');
  Answer("nick", "the user", "61", "irc.log", 'y');
  ui::RunSetupWizard(shell::ReadLine);
  EXPECT_EQ(fake_.bells, 1);
  EXPECT_EQ(Config.Nickname, "nick");
  EXPECT_EQ(ReadBytes("HALVANE.INI"), kFirstRunFile);
}

TEST_F(WizardTest, AnswersKeepTheirBlanks) {
  Answer("  nick ", " the user ", "61", " irc.log ", 'y');
  ui::RunSetupWizard(shell::ReadLine);
  EXPECT_EQ(Appended()[4], "- Using^C9   nick ^C as your default nickname."_cc);
  EXPECT_EQ(ReadBytes("HALVANE.INI"),
            "  nick \r\n the user \r\n&H61\r\n irc.log \r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
}

// The vector is signed 16-bit, so FFFF is expected as -1, while shown holds the unsigned
// hexadecimal digits in upper case, without the trailing h.
struct VectorCase {
  const char* answer;
  int16_t vector;
  const char* shown;
};

TEST_F(WizardTest, VectorAnswerIsReadAsHexadecimal) {
  const VectorCase cases[] = {
      {"61", 0x61, "61"},      {"7f", 0x7F, "7F"},   {"0", 0, "0"},          {"FFFF", -1, "FFFF"},
      {"12345", 0x2345, "2345"},  // cut to 16 bits
      {"1FF", 0x1FF, "1FF"},      // kept although it is no interrupt number
      {"xyz", 0, "0"},            // no hexadecimal digit first
      {"61h", 0x61, "61"},        // the digits at the start count
      {" 61", 0, "0"},            // a blank ends the number before any digit
      {"&H61", 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    appended_.clear();
    Answer("n", "u", c.answer, "l", 'n');
    ui::RunSetupWizard(shell::ReadLine);
    EXPECT_EQ(Config.TcpdrvVector, c.vector);
    ASSERT_GT(Appended().size(), 11u);
    EXPECT_EQ(Appended()[11], "- Using^C9 "_cc + c.shown + "h^C for the TCPDRV interrupt vector."_cc);
  }
}

TEST_F(WizardTest, FailedSaveShowsTheErrorInsteadOfTheSuccessLine) {
  ASSERT_TRUE(std::filesystem::create_directory("HALVANE.INI"));
  Answer("nick", "the user", "61", "irc.log", 'y');
  ui::RunSetupWizard(shell::ReadLine);
  EXPECT_EQ(Appended(), Joined(QuestionLines(),
                               {
                                   "-",
                                   "- Writing configuration data to ^C4HALVANE.INI^C..."_cc,
                                   "- ^C4ERROR!^C3 Unable to save^C4 HALVANE.INI^C3: Is a directory"_cc,
                                   "-",
                                   "- You can reconfigure the settings by starting ^C0Halvane^C by using the"_cc,
                                   "- command line option ^C0/CONFIG^C when starting this application."_cc,
                                   "-",
                               }));
  EXPECT_TRUE(std::filesystem::is_directory("HALVANE.INI"));
}

}  // namespace
