// For the fuzz targets of the settings files: a directory of their own, and the quiet machine
// of quiet_platform.hpp.
// A target that includes this is linked with open() wrapped (-Wl,--wrap=open): only names
// without a "/" open, so that no name a fuzzed file holds can reach a file outside the
// directory. Give such a target an artifact prefix: the default one is that directory, which
// is removed at the end.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quiet_platform.hpp"

extern "C" int __real_open(const char* path, int flags, ...);

// Only names in the current directory open.
// Defined here, in the one source file of each target that includes this header.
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

namespace fuzz {

// The fuzzer's own paths (corpus directories, the artifact prefix, the dictionary) are made absolute before
// the target moves into its directory; the fuzzer reads its arguments after this.
inline void MakePathsAbsolute(int argc, char** argv) {
  static std::vector<std::string> kept;
  kept.reserve(static_cast<std::size_t>(argc));
  // The flags whose value is a path.
  constexpr std::string_view kPathFlags[] = {"-artifact_prefix=", "-dict=", "-exact_artifact_path="};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string absolute;
    if (!arg.empty() && arg[0] != '-') {
      absolute = std::filesystem::absolute(std::string(arg)).string();
    } else {
      for (std::string_view flag : kPathFlags) {
        if (!arg.starts_with(flag) || arg.size() == flag.size()) continue;
        absolute = std::string(flag) + std::filesystem::absolute(std::string(arg.substr(flag.size()))).string();
        if (arg.ends_with('/')) absolute += '/';
      }
      if (absolute.empty()) continue;
    }
    kept.push_back(absolute);
    argv[i] = kept.back().data();
  }
}


// Puts the fuzz input down as the named file of the directory, whole (an empty input gives
// an empty file).
inline void WriteInputFile(const char* name, std::string_view bytes) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

inline void EmptyDirectory() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Moves into a fresh directory (on a memory file system when there is one: saves sync their
// file) that is removed when the fuzzer ends, after making the fuzzer's own paths absolute.
inline void EnterOwnDirectory(int* argc, char*** argv, const char* name) {
  MakePathsAbsolute(*argc, *argv);
  const std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm/" : "/tmp/";
  std::string pattern = base + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
  static std::string directory = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
}

}  // namespace fuzz
