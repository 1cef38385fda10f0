// A scripted TCPDRV for in-process tests: answers the driver's interrupt for one connection
// at a time, hands out scripted reads, and records what is sent and closed.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace fake {

namespace tcpdrv = platform::tcpdrv;

class ScriptedDriver {
 public:
  // Connection state that an open leaves behind (Established, or Closed for a refusal).
  net::ConnState stateAfterOpen = net::ConnState::Established;
  // What an open by name reports in DL, and the reason text it leaves in the in buffer.
  tcpdrv::DriverError openByNameError = tcpdrv::DriverError::kNone;
  std::string openByNameReason;
  // The SHA-256 of the certificate a failed TLS open leaves after its reason (none: empty).
  std::string openByNameFingerprint;
  std::vector<std::string> namesOpened;
  // For each open by name, the proxy record behind the name (no host: the open had none).
  std::vector<tcpdrv::Proxy> proxies;
  // State reported by status; set by open and close, and freely by a test.
  net::ConnState state = net::ConnState::Closed;
  uint16_t nextHandle = 1;
  uint16_t openHandle = 0;
  // Each receive hands out the next of these (nothing when none is left).
  std::deque<std::string> reads;
  std::vector<std::string> sent;
  std::vector<uint16_t> closed;
  // Listens: the port each hands out, the ranges asked for, and the address this end has.
  uint16_t listenPort = 40000;
  std::vector<std::pair<uint16_t, uint16_t>> listens;
  std::string localAddress = "192.0.2.7";
  // Connections that a listen left open beside it, with their states.
  std::map<uint16_t, net::ConnState> kept;

  explicit ScriptedDriver(FakePlatform& platform) {
    platform.onInterrupt = [this](uint16_t, const platform::RegisterBlock& in,
                                  platform::RegisterBlock& out) { Answer(in, out); };
  }

  // Marks the connection as open and established, as after a successful open.
  void Establish(uint16_t handle = 1) {
    openHandle = handle;
    state = net::ConnState::Established;
  }

  // Everything sent, joined.
  std::string SentBytes() const {
    std::string all;
    for (const auto& s : sent) all += s;
    return all;
  }

 private:
  void Answer(const platform::RegisterBlock& in, platform::RegisterBlock& out) {
    out.dx = 0;
    switch (tcpdrv::HighByte(in.ax)) {
      case tcpdrv::kCallOpen.ah:  // and the open by name
        openHandle = nextHandle++;
        state = stateAfterOpen;
        out.bx = openHandle;
        if (in.ax == tcpdrv::kCallOpenByName.Ax()) {
          namesOpened.emplace_back(reinterpret_cast<const char*>(platform::Resolve(in.ds, in.si, in.bp)), in.bp);
          proxies.push_back((in.bx & tcpdrv::kOpenFlagProxy)
                                ? tcpdrv::ReadProxy(platform::Resolve(in.ds, static_cast<uint16_t>(in.si + in.bp),
                                                                      tcpdrv::kProxyRecordBytes))
                                : tcpdrv::Proxy{});
          std::memcpy(platform::Resolve(in.es, in.di, openByNameReason.size()), openByNameReason.data(),
                      openByNameReason.size());
          out.ax = static_cast<uint16_t>(openByNameReason.size());
          out.dx = static_cast<uint8_t>(openByNameError);
          std::memcpy(platform::Resolve(in.es, in.di, out.ax + openByNameFingerprint.size()) + out.ax,
                      openByNameFingerprint.data(), openByNameFingerprint.size());
          out.cx = static_cast<uint16_t>(openByNameFingerprint.size());
        }
        break;
      case tcpdrv::kCallClose.ah:
        closed.push_back(in.bx);
        kept.erase(in.bx);
        if (in.bx == openHandle) state = net::ConnState::Closed;
        break;
      case tcpdrv::kCallReceive.ah: {
        out.ax = 0;
        if (in.bx != openHandle || reads.empty()) break;
        std::string chunk = reads.front();
        reads.pop_front();
        std::size_t count = std::min<std::size_t>(chunk.size(), in.cx);
        std::memcpy(platform::Resolve(in.es, in.di, count), chunk.data(), count);
        out.ax = static_cast<uint16_t>(count);
        break;
      }
      case tcpdrv::kCallSend.ah:
        if (in.bx == openHandle || kept.count(in.bx) != 0) {
          sent.emplace_back(reinterpret_cast<const char*>(platform::Resolve(in.es, in.di, in.cx)),
                            in.cx);
        }
        out.ax = in.cx;
        break;
      case tcpdrv::kCallListen.ah:
        // The connection open so far (the server's) stays as it is, beside the listening one.
        if (openHandle != 0 && state != net::ConnState::Closed) kept[openHandle] = state;
        openHandle = nextHandle++;
        state = net::ConnState::Listen;
        listens.emplace_back(in.cx, in.bp);
        out.bx = openHandle;
        out.cx = listenPort;
        break;
      case tcpdrv::kCallStatus.ah:
        if (in.ax == tcpdrv::kCallLocalAddress.Ax()) {
          std::memcpy(platform::Resolve(in.es, in.di, localAddress.size()), localAddress.data(), localAddress.size());
          out.ax = static_cast<uint16_t>(localAddress.size());
          break;
        }
        out.dx = tcpdrv::StatusDx(in.bx == openHandle ? state
                                  : kept.count(in.bx) != 0 ? kept[in.bx]
                                                           : net::ConnState::Closed);
        out.cx = 0xFFFF;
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
