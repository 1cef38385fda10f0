// Arbitrary bytes as HALVANE.INI: loaded, saved and loaded again, in a directory of its own.
// Whatever loads must save and load back to the same settings. The log file the settings
// name is opened only when its name holds no "/" (the target is linked with open() wrapped),
// so that a fuzzed name can never reach a file outside that directory. Give an artifact prefix:
// the default one is that directory, which is removed at the end.
//   build-fuzz/halvane_ini_fuzz -dict=fuzz/ini.dict -artifact_prefix=./ fuzz/corpus/halvane_ini
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

extern "C" int __real_open(const char* path, int flags, ...);

// Only names in the current directory open.
extern "C" int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (path == nullptr || std::strchr(path, '/') != nullptr) {
    errno = EACCES;
    return -1;
  }
  return __real_open(path, flags, mode);
}

namespace {

class QuietPlatform : public platform::Platform {
 public:
  std::string ReadKey() override { return {}; }
  platform::ClockReading Now() override { return {8, 0, 0, 1, 2, 2026}; }
  void Bell() override {}
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    out = in;
  }
  void Idle() override {}
  void PresentNow() override {}
  [[noreturn]] void EndProgram(int) override { __builtin_trap(); }
};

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

void EmptyDirectory() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// The fuzzer's own paths (corpus directories, the artifact prefix) are made absolute before
// the target moves into its directory; the fuzzer reads its arguments after this.
void MakePathsAbsolute(int argc, char** argv) {
  static std::vector<std::string> kept;
  kept.reserve(static_cast<std::size_t>(argc));
  constexpr std::string_view kArtifactPrefix = "-artifact_prefix=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string absolute;
    if (!arg.empty() && arg[0] != '-') {
      absolute = std::filesystem::absolute(std::string(arg)).string();
    } else if (arg.starts_with(kArtifactPrefix) && arg.size() > kArtifactPrefix.size()) {
      absolute = std::string(kArtifactPrefix) +
                 std::filesystem::absolute(std::string(arg.substr(kArtifactPrefix.size()))).string();
      if (arg.ends_with('/')) absolute += '/';
    } else {
      continue;
    }
    kept.push_back(absolute);
    argv[i] = kept.back().data();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  MakePathsAbsolute(*argc, *argv);
  // A directory of its own on a memory file system when there is one (saves sync their file).
  std::string pattern = std::filesystem::exists("/dev/shm") ? "/dev/shm/halvane-ini-fuzz-XXXXXX"
                                                            : "/tmp/halvane-ini-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
  static std::string directory = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static QuietPlatform machine;
  platform::Install(machine);
  std::FILE* file = std::fopen(settings::kSettingsFile, "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  StartUpDefaults();
  settings::LoadConfiguration();
  screen::CloseLog();
  const settings::Settings loaded = settings::Config;
  if (!settings::SaveConfiguration()) std::abort();
  StartUpDefaults();
  settings::LoadConfiguration();
  screen::CloseLog();
  if (!SameSettings(loaded, settings::Config)) __builtin_trap();
  EmptyDirectory();
  return 0;
}
