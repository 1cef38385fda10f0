// The ingest pipeline in-process, without sockets or a terminal: the flood of bench/ingest.py
// (the same channel PRIVMSG lines of 120 bytes with colour codes) handed out 1024 bytes per receive,
// through PumpReceive, HandleServerLine, AppendLine and RedrawWindow, one main-loop pass at a
// time. What the lines cost the client itself, apart from system calls and the presenter.
//   ingest_pipeline [--focus-elsewhere]   (the client in #bench and then #elsewhere, the focus)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_platform.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

constexpr int kLines = 200000;

// Answers the driver as one established connection that hands out the flood.
class FloodPlatform : public bench::QuietPlatform {
 public:
  std::string flood;
  std::size_t at = 0;
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    namespace tcpdrv = platform::tcpdrv;
    out = in;
    switch (tcpdrv::HighByte(in.ax)) {
      case tcpdrv::kCallOpen.ah: out.bx = 1; break;
      case tcpdrv::kCallStatus.ah: out.dx = tcpdrv::StatusDx(net::ConnState::Established); break;
      case tcpdrv::kCallReceive.ah: {
        std::size_t count = std::min<std::size_t>(in.cx, flood.size() - at);
        std::memcpy(platform::Resolve(in.es, in.di, count), flood.data() + at, count);
        at += count;
        out.ax = static_cast<uint16_t>(count);
        break;
      }
      default: break;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  FloodPlatform machine;
  support::StartFresh(machine);
  settings::Config.Nickname = "benchnick";
  if (argc > 1 && std::strcmp(argv[1], "--focus-elsewhere") == 0) {
    machine.flood = ":benchnick!u@h JOIN :#bench\r\n:benchnick!u@h JOIN :#elsewhere\r\n";
  }
  for (int n = 0; n < kLines; ++n) machine.flood += bench::FloodLine(n) + "\r\n";
  irc::ConnectServer("127.0.0.1", 6667, false);
  auto start = std::chrono::steady_clock::now();
  while (machine.at < machine.flood.size()) {
    screen::RefreshStatus();
    screen::RefreshStatus();
    irc::PumpReceive(true);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("ingest pipeline in-process: %.0f lines per second (%.0f ns a line), %zu bytes\n",
              kLines / seconds, seconds * 1e9 / kLines, machine.flood.size());
}
