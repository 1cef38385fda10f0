// TCP transport: every call into TCPDRV, and the dotted-quad helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace net {

// 16-bit handle of a TCP connection; -1 is the client's own "no connection".
using ConnectionHandle = int16_t;
inline constexpr ConnectionHandle kNoConnection = -1;

// TCP states as TCPDRV numbers them (CLOSED 0, then RFC 793's order).
enum class ConnState : uint8_t {
  Closed = 0,
  Listen = 1,
  SynSent = 2,
  SynReceived = 3,
  Established = 4,
  FinWait1 = 5,
  FinWait2 = 6,
  CloseWait = 7,
};

struct TcpStatusResult {
  ConnState state = ConnState::Closed;
  int16_t bytesWaiting = 0;
};

inline constexpr uint16_t kDefaultVector = 0x61;
inline constexpr std::size_t kTcpInBufferSize = 1024;
inline constexpr std::size_t kTcpOutBufferSize = 300;
// Offsets of the two buffers in the client's data segment (platform::kDataSegment).
inline constexpr uint16_t kTcpInBufferOffset = 0x0400;
inline constexpr uint16_t kTcpOutBufferOffset = 0x0800;

struct TcpDriverState {
  platform::RegisterBlock in;   // input block, kept between calls
  platform::RegisterBlock out;  // output block of the last call
  uint16_t TimeoutTicks = 0;
};
extern TcpDriverState Driver;

bool TcpInit();
void TcpSetTimeout(uint16_t seconds);
ConnectionHandle TcpOpen(const std::string& address, uint16_t port);
TcpStatusResult TcpStatus(ConnectionHandle handle);
std::string TcpReceive(ConnectionHandle handle);
void TcpSend(ConnectionHandle handle, const std::string& data);
void TcpClose(ConnectionHandle handle);
void TcpPoll();

// Reads the decimal number at the start of `text` the way numbers in protocol text are read:
// an optional sign, then digits, stopping at the first character that cannot continue the
// number; no number reads as 0. Magnitudes past kDecimalLimit are held at kDecimalLimit, so a
// range check on the result stays meaningful for any length of digits.
inline constexpr int64_t kDecimalLimit = int64_t{1} << 40;
int64_t ReadDecimal(std::string_view text);

using Octets = std::array<uint8_t, 4>;
std::optional<Octets> ParseDottedQuad(const std::string& text);
std::string FormatDottedQuad(const Octets& octets);

}  // namespace net
