// A fixture for tests that read and write the client's files: the fake platform, a fresh
// temporary directory as the current directory, and a record of every appended line.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace settings_test {

inline void WriteBytes(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in the current directory.
inline std::vector<std::string> DirectoryNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class FileTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    oldDirectory_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
    screen::SetAppendObserver([this](const std::string& text) { appended_.push_back(text); });
  }
  void TearDown() override {
    screen::SetAppendObserver(nullptr);
    std::filesystem::current_path(oldDirectory_);
    std::filesystem::remove_all(directory_);
  }

  // The lines appended from `first` on (0 is the first line of the test).
  std::vector<std::string> Appended(std::size_t first = 0) const {
    if (first >= appended_.size()) return {};
    return {appended_.begin() + static_cast<std::ptrdiff_t>(first), appended_.end()};
  }

  std::vector<std::string> appended_;

 private:
  std::filesystem::path oldDirectory_;
  std::filesystem::path directory_;
};

}  // namespace settings_test
