// A scripted TCPDRV for in-process tests: answers the driver's interrupt for one connection
// at a time, hands out scripted reads, and records what is sent and closed.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace fake {

class ScriptedDriver {
 public:
  // Connection state that an open leaves behind (4 established, 0 refused).
  uint8_t stateAfterOpen = 4;
  // What an open by name reports in DL, and the reason text it leaves in the in buffer.
  uint8_t openByNameError = 0;
  std::string openByNameReason;
  std::vector<std::string> namesOpened;
  // State reported by status; set by open and close, and freely by a test.
  uint8_t state = 0;
  uint16_t nextHandle = 1;
  uint16_t openHandle = 0;
  // Each receive hands out the next of these (nothing when none is left).
  std::deque<std::string> reads;
  std::vector<std::string> sent;
  std::vector<uint16_t> closed;

  explicit ScriptedDriver(FakePlatform& platform) {
    platform.onInterrupt = [this](uint16_t, const platform::RegisterBlock& in,
                                  platform::RegisterBlock& out) { Answer(in, out); };
  }

  // Marks the connection as open and established, as after a successful open.
  void Establish(uint16_t handle = 1) {
    openHandle = handle;
    state = 4;
  }

  // Everything sent, joined.
  std::string SentBytes() const {
    std::string all;
    for (const auto& s : sent) all += s;
    return all;
  }

 private:
  void Answer(const platform::RegisterBlock& in, platform::RegisterBlock& out) {
    const uint16_t call = in.ax;
    out.dx = 0;
    switch (call >> 8) {
      case 0x10:
        openHandle = nextHandle++;
        state = stateAfterOpen;
        out.bx = openHandle;
        if ((call & 0xFF) == 0x02) {
          namesOpened.emplace_back(reinterpret_cast<const char*>(platform::Resolve(in.ds, in.si, in.bp)), in.bp);
          std::memcpy(platform::Resolve(in.es, in.di, openByNameReason.size()), openByNameReason.data(),
                      openByNameReason.size());
          out.ax = static_cast<uint16_t>(openByNameReason.size());
          out.dx = openByNameError;
        }
        break;
      case 0x11:
        closed.push_back(in.bx);
        if (in.bx == openHandle) state = 0;
        break;
      case 0x12: {
        out.ax = 0;
        if (in.bx != openHandle || reads.empty()) break;
        std::string chunk = reads.front();
        reads.pop_front();
        std::size_t count = std::min<std::size_t>(chunk.size(), in.cx);
        std::memcpy(platform::Resolve(in.es, in.di, count), chunk.data(), count);
        out.ax = static_cast<uint16_t>(count);
        break;
      }
      case 0x13:
        if (in.bx == openHandle) {
          sent.emplace_back(reinterpret_cast<const char*>(platform::Resolve(in.es, in.di, in.cx)),
                            in.cx);
        }
        break;
      case 0x14:
        out.dx = static_cast<uint16_t>((in.bx == openHandle ? state : 0) << 8);
        out.ax = 0;
        for (const auto& r : reads) out.ax = static_cast<uint16_t>(out.ax + r.size());
        break;
      default:
        out.ax = 0;
        break;
    }
  }
};

// A fixture for the server connection: the fake platform answered by a scripted driver, the
// user "Mara", and a record of every line handed to AppendLine.
class IrcTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    settings::Config.TcpdrvVector = 0x61;
    settings::Config.Nickname = "Mara";
    settings::Config.UserLine = "Mara from the test";
    net::TcpSetTimeout(5);
    screen::SetAppendObserver([this](const std::string& text) { appended_.push_back(text); });
  }
  void TearDown() override { screen::SetAppendObserver(nullptr); }

  // Connected to 127.0.0.1:6667, with the lines of connecting already sent and forgotten.
  void Connect() {
    irc::ConnectServer("127.0.0.1", 6667, false);
    driver_.sent.clear();
    appended_.clear();
  }

  ScriptedDriver driver_{fake_};
  std::vector<std::string> appended_;
};

}  // namespace fake
