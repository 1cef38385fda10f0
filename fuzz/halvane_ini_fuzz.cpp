// Arbitrary bytes as HALVANE.INI: loaded, saved and loaded again, in a directory of its own.
// Whatever loads must save and load back to the same settings, unless a text holds a NUL
// byte: that save is refused. The log file the settings name opens only in that directory
// (see own_directory.hpp).
//   build-fuzz/halvane_ini_fuzz -dict=fuzz/ini.dict -artifact_prefix=./
//     build-fuzz/corpus/halvane_ini fuzz/corpus/halvane_ini
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "own_directory.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

// The values start-up gives the settings before loading.
void StartUpDefaults() {
  settings::Config = {};
  settings::Config.Nickname = "Mara";
  settings::Config.Options = {0, 0, 1, 1, 0, 0, 1};
}

bool SameSettings(const settings::Settings& a, const settings::Settings& b) {
  return a.Nickname == b.Nickname && a.UserLine == b.UserLine && a.TcpdrvVector == b.TcpdrvVector &&
         a.LogFileName == b.LogFileName && a.Options == b.Options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::EnterOwnDirectory(argc, argv, "halvane-ini-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static fuzz::QuietPlatform machine;
  support::StartFresh(machine);
  fuzz::WriteInputFile(settings::kSettingsFile,
                       std::string_view(reinterpret_cast<const char*>(data), size));

  StartUpDefaults();
  settings::LoadConfiguration();
  screen::CloseLog();
  const settings::Settings loaded = settings::Config;
  if (settings::HoldsLineBreakOrNul(loaded.Nickname) || settings::HoldsLineBreakOrNul(loaded.UserLine) ||
      settings::HoldsLineBreakOrNul(loaded.LogFileName)) {
    if (settings::SaveConfiguration()) __builtin_trap();
    fuzz::EmptyDirectory();
    return 0;
  }
  if (!settings::SaveConfiguration()) std::abort();
  StartUpDefaults();
  settings::LoadConfiguration();
  screen::CloseLog();
  if (!SameSettings(loaded, settings::Config)) __builtin_trap();
  fuzz::EmptyDirectory();
  return 0;
}
