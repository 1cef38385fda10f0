// Feeds arbitrary bytes to the client as a server would send them: through the driver's
// receive, the framing of PumpReceive, and every handler of server lines, messages and offers.
// What the client sends back (PING replies, a re-join) must be whole lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_driver.hpp"
#include "quiet_platform.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "platform/platform.hpp"
#include "reset_all_state.hpp"
#include "settings/settings.hpp"

namespace {

namespace tcpdrv = platform::tcpdrv;

// A machine with nothing attached: the only interrupt answered is the server connection, which
// reads the fuzz input in pieces of up to the receive size.
class StreamPlatform : public fuzz::QuietPlatform {
 public:
  const uint8_t* data = nullptr;
  std::size_t left = 0;

  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    out = in;
    switch (tcpdrv::HighByte(in.ax)) {
      case tcpdrv::kCallOpen.ah: out.bx = 1; break;
      case tcpdrv::kCallStatus.ah: out.dx = tcpdrv::StatusDx(net::ConnState::Established); break;
      case tcpdrv::kCallReceive.ah: {
        // The first input byte of each read says how long the read is, so reads split anywhere.
        std::size_t count = 0;
        if (left > 0) {
          count = std::min<std::size_t>({left - 1, static_cast<std::size_t>(data[0]) * 4 + 1, in.cx});
          std::memcpy(platform::Resolve(in.es, in.di, count), data + 1, count);
          data += count + 1;
          left -= count + 1;
        }
        out.ax = static_cast<uint16_t>(count);
        break;
      }
      case tcpdrv::kCallSend.ah: sends.Answer(in, out); break;
      default: break;
    }
  }

  fuzz::RecordingDriver sends;  // checks the lines sent
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static StreamPlatform machine;
  support::StartFresh(machine);
  machine.data = data;
  machine.left = size;
  machine.sends = {};
  settings::Config.Nickname = "Mara";
  settings::Config.Options[settings::kAutoRejoin] = 1;
  irc::ConnectServer("127.0.0.1", 6667, false);
  while (machine.left > 0) {
    irc::PumpReceive(true);
    if (irc::Connection.LineBuffer.size() > irc::kLineBufferCap) __builtin_trap();
  }
  irc::PumpReceive(true);
  machine.sends.CheckNoPartLine();
  return 0;
}
