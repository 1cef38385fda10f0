// A fixture for the DCC transfer: the scripted driver of the IRC tests, a fresh empty
// current directory for the received files, and helpers to read the files back.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dcc/dcc.hpp"
#include "scripted_driver.hpp"

namespace fake {

class DccTest : public IrcTest {
 protected:
  void SetUp() override {
    IrcTest::SetUp();
    dcc::DccReset();
    dcc::SetCtcpSender(irc::SendDccRequest);
    settings::Config.LogFileName = "HALVANE.LOG";
    // The 8.3 names of old, unless a test sets other keys of file transfers.
    UseNetworks("[*]\ndcc_names = dos\n");
    char pattern[] = "/tmp/halvane-dcc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    dcc::DccReset();
    dcc::ResetSending();
    settings::Networks = settings::NetworksState{};
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
    IrcTest::TearDown();
  }

  // NETWORKS.INI as if it held `text`.
  static void UseNetworks(const std::string& text) {
    settings::Networks = settings::NetworksState{};
    std::vector<settings::NetworksProblem> problems;
    settings::ParseNetworks(text, settings::Networks, problems);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // True while `fd` is an open descriptor of this process.
  static bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

  std::filesystem::path dir_, previous_;
};

}  // namespace fake
