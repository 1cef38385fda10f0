// A recording TCPDRV for the fuzz targets: it answers the driver's interrupt for connections
// that exist only here (no socket is ever opened), hands out the reads it is given, and checks
// what the client sends: no send longer than the driver's buffer, and the bytes, read as a
// stream, are lines of at most 512 bytes with their CR LF and neither CR nor LF inside.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "net/net.hpp"
#include "platform/platform.hpp"
#include "platform/tcpdrv_contract.hpp"

namespace fuzz {

class RecordingDriver {
 public:
  static constexpr std::size_t kProtocolLineMax = 512;  // the protocol's limit, CR LF included

  bool opensSucceed = true;
  net::ConnState state = net::ConnState::Closed;  // of the one open connection
  uint16_t openHandle = 0;
  uint16_t nextHandle = 1;
  std::string_view toReceive;  // what the next receives hand out
  std::size_t sends = 0;

  void Answer(const platform::RegisterBlock& in, platform::RegisterBlock& out) {
    namespace tcpdrv = platform::tcpdrv;
    out = in;
    switch (tcpdrv::HighByte(in.ax)) {
      case tcpdrv::kCallInit.ah: out.ax = 0; break;
      case tcpdrv::kCallOpen.ah:  // and the open by name
        openHandle = nextHandle++;
        state = opensSucceed ? net::ConnState::Established : net::ConnState::Closed;
        out.bx = openHandle;
        break;
      case tcpdrv::kCallClose.ah:
        if (in.bx == openHandle) state = net::ConnState::Closed;
        break;
      case tcpdrv::kCallReceive.ah: {
        std::size_t count = in.bx == openHandle ? std::min<std::size_t>(toReceive.size(), in.cx) : 0;
        if (count > 0) {
          uint8_t* buffer = platform::Resolve(in.es, in.di, count);
          if (buffer == nullptr) __builtin_trap();
          std::memcpy(buffer, toReceive.data(), count);
          toReceive.remove_prefix(count);
        }
        out.ax = static_cast<uint16_t>(count);
        break;
      }
      case tcpdrv::kCallSend.ah: {
        const uint8_t* bytes = platform::Resolve(in.es, in.di, in.cx);
        if (bytes == nullptr || in.cx > net::kTcpOutBufferSize) __builtin_trap();
        TakeSent(std::string_view(reinterpret_cast<const char*>(bytes), in.cx));
        ++sends;
        out.ax = in.cx;
        break;
      }
      case tcpdrv::kCallStatus.ah:
        out.dx = tcpdrv::StatusDx(in.bx == openHandle ? state : net::ConnState::Closed);
        out.ax = static_cast<uint16_t>(in.bx == openHandle ? std::min<std::size_t>(toReceive.size(), 0x7FFF) : 0);
        break;
      default: break;
    }
  }

  // Once a command has run, every line it sent has gone out whole.
  void CheckNoPartLine() const {
    if (!partLine_.empty()) __builtin_trap();
  }

 private:
  void TakeSent(std::string_view sent) {
    partLine_.append(sent);
    for (std::size_t end; (end = partLine_.find("\r\n")) != std::string::npos;) {
      std::string_view line(partLine_.data(), end);
      if (line.find_first_of("\r\n") != std::string_view::npos) __builtin_trap();
      if (line.size() + 2 > kProtocolLineMax) __builtin_trap();
      partLine_.erase(0, end + 2);
    }
    if (partLine_.size() > kProtocolLineMax) __builtin_trap();
  }

  std::string partLine_;  // sent bytes not yet ended by CR LF
};

}  // namespace fuzz
