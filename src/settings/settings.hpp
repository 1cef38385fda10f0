// Settings: HALVANE.INI and the first-run wizard.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace settings {

inline constexpr const char* kSettingsFile = "HALVANE.INI";

// The six switches, numbered as in the Options menu.
enum Option : int {
  kAutoRejoin = 1,
  kBeeps = 2,
  kDecodeColours = 3,
  kLogToFile = 4,
  kTimestamps = 5,
  kNotifyPing = 6,
};
inline constexpr int kOptionCount = 6;

struct Settings {
  std::string Nickname;
  std::string UserLine;
  int16_t TcpdrvVector = 0;
  std::string LogFileName;
  // Options[1] to Options[6]; Options[0] is unused. 1 is on, 0 is off.
  std::array<int16_t, kOptionCount + 1> Options{0, 0, 1, 1, 0, 0, 1};
};
extern Settings Config;

// A switch is on only when it holds 1.
inline bool OptionOn(int option) { return Config.Options[option] == 1; }

bool FilePresent(const std::string& fileName);
void LoadConfiguration();
// Writes the settings held in memory to HALVANE.INI. False (with the reason) when it failed;
// the old file is then left as it was.
bool SaveConfiguration(std::string* failureReason = nullptr);
void RunSetupWizard();

// The drop-down menus of the title bar (Alt+F, Alt+O, Alt+D). Each holds the keyboard until the
// menu closes; the caller repaints the screen afterwards. ShowFileMenu does not return when the
// user chooses to leave the program.
void ShowFileMenu();
void ShowOptionsMenu();
void ShowDccMenu();

}  // namespace settings
