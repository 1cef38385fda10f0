// The first-run wizard: questions and answers in the message window, then the offer to save.
#include <string>

#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "ui/ui.hpp"

namespace ui {
namespace {

using screen::AppendLine;
using screen::operator""_cc;
using settings::Config;
using settings::HexDigits;
using settings::ReadNumber;
using settings::SaveConfiguration;
using settings::SaveFailedLine;

// Repaints the message window and waits for a non-empty answer.
std::string Ask(std::string (*readLine)()) {
  screen::RedrawWindow(false);
  return readLine();
}

// The outcome decides one line only: `reason` is filled in through the pointer and shown when the
// save fails, while the /CONFIG hint follows success and failure alike.
void SaveAnswers() {
  // Confirm leaves its box on the screen, so the window is repainted before the new lines are
  // added.
  screen::RedrawWindow(false);
  AppendLine("-");
  AppendLine("- Writing configuration data to ^C4HALVANE.INI^C..."_cc);
  // Painted ahead of the save, so that the "Writing" line can be seen while SaveConfiguration
  // runs.
  screen::RedrawWindow(false);
  std::string reason;
  if (SaveConfiguration(&reason)) {
    AppendLine("- Configuration saved! You can now use ^C0Halvane^C normally."_cc);
  } else {
    AppendLine(SaveFailedLine(reason));
  }
  AppendLine("-");
  AppendLine("- You can reconfigure the settings by starting ^C0Halvane^C by using the"_cc);
  AppendLine("- command line option ^C0/CONFIG^C when starting this application."_cc);
  AppendLine("-");
  screen::RedrawWindow(false);
}

// Only prints: nothing here puts the former values back into Config.
void DiscardAnswers() {
  AppendLine("-");
  AppendLine("- Discarding new configuration data. It will not be saved.");
  screen::RedrawWindow(false);
}

}  // namespace

// Answers go into Config as they are read, ahead of the final question, so that question decides
// about the file and not about the settings in memory.
void RunSetupWizard(std::string (*readLine)()) {
  AppendLine("- This appears to be the first time you've run ^C0Halvane^C."_cc);
  AppendLine("- You must answer some basic configuration questions before use!");
  AppendLine("-");

  AppendLine("- What would you like to use as your ^C0default nickname^C?"_cc);
  Config.Nickname = Ask(readLine);
  // The _cc suffix acts on the two literals alone; the nickname between them is joined on as it
  // was typed.
  AppendLine("- Using^C9 "_cc + Config.Nickname + "^C as your default nickname."_cc);
  screen::RedrawWindow(false);
  AppendLine("-");

  AppendLine("- What would you like to use as your ^C0user info line^C?"_cc);
  Config.UserLine = Ask(readLine);
  AppendLine("- Using^C9 "_cc + Config.UserLine + "^C as your user info line."_cc);
  screen::RedrawWindow(false);
  AppendLine("-");

  AppendLine("- Please enter the hexadecimal value of the TCPDRV interrupt vector.");
  AppendLine("- (If you are not sure, try^C11 61^C. This is usually correct.)"_cc);
  // The answer is read as the hexadecimal number "&H" + answer, cut to 16 bits; an answer
  // that does not begin with a hexadecimal digit gives 0.
  Config.TcpdrvVector = ReadNumber("&H" + Ask(readLine)).value;
  // Echoes the number that was read, not the typed text, so a cut answer can be noticed: 12345
  // becomes 2345 in hexadecimal.
  AppendLine("- Using^C9 "_cc + HexDigits(Config.TcpdrvVector) + "h^C for the TCPDRV interrupt vector."_cc);
  AppendLine("-");

  AppendLine("- What file name would you like to save IRC logs to?");
  AppendLine("- NOTE: Logging can be toggled from the ^C0Options^C menu."_cc);
  Config.LogFileName = Ask(readLine);
  // Runs once the last answer is in Config and before the question, so it happens whether or not
  // the answers are saved.
  settings::HandOptionsToScreen();
  AppendLine("- Using^C4 "_cc + Config.LogFileName + "^C as the log output file."_cc);
  AppendLine("-");
  AppendLine("- Please review the information you supplied.");

  if (Confirm(settings::kSaveQuestion, "") == 1) {
    SaveAnswers();
  } else {
    DiscardAnswers();
  }
}

}  // namespace ui
