// The TCPDRV register interface: each operation fills the input register block, raises the
// driver's software interrupt and reads what it needs from the output block.
#include <algorithm>
#include <cstring>

#include "net/net.hpp"
#include "settings/settings.hpp"

namespace net {

TcpDriverState Driver;

namespace {

// The call selectors (AH in the high byte, AL in the low byte).
constexpr uint16_t kCallInit = 0x00FF;
constexpr uint16_t kCallPoll = 0x0200;
constexpr uint16_t kCallOpen = 0x1000;
constexpr uint16_t kCallOpenByName = 0x1002;
constexpr uint16_t kOpenFlagTls = 0x0001;
// The reason text of a failed open by name is at most this long.
constexpr std::size_t kOpenReasonMax = 255;
constexpr uint16_t kCallClose = 0x1101;
constexpr uint16_t kCallReceive = 0x1201;
constexpr uint16_t kCallSend = 0x1304;
constexpr uint16_t kCallStatus = 0x1400;

// PC clock ticks per second, in single precision as the driver's waiting time was always worked out.
constexpr float kTicksPerSecond = 18.2f;

uint16_t Vector() {
  auto vector = static_cast<uint16_t>(settings::Config.TcpdrvVector);
  return vector == 0 ? kDefaultVector : vector;
}

void RaiseDriver() { platform::Current().RaiseInterrupt(Vector(), Driver.in, Driver.out); }

uint16_t HandleRegister(ConnectionHandle handle) { return static_cast<uint16_t>(handle); }

uint8_t* Buffer(uint16_t offset, std::size_t size) {
  return platform::Resolve(platform::kDataSegment, offset, size);
}

}  // namespace

bool TcpInit() {
  if (settings::Config.TcpdrvVector == 0) settings::Config.TcpdrvVector = kDefaultVector;
  Driver.in.ax = kCallInit;
  RaiseDriver();
  return Driver.out.ax == 0;
}

void TcpSetTimeout(uint16_t seconds) {
  Driver.TimeoutTicks = static_cast<uint16_t>(static_cast<float>(seconds) * kTicksPerSecond);
}

namespace {

// Reads DL and the reason text of an open by name before the poll that follows replaces them.
void NoteOpenResult() {
  auto code = static_cast<uint8_t>(Driver.out.dx & 0xFF);
  if (code != static_cast<uint8_t>(OpenError::NameNotFound) && code != static_cast<uint8_t>(OpenError::TlsFailed)) {
    return;
  }
  Driver.LastOpenError = static_cast<OpenError>(code);
  std::size_t length = std::min<std::size_t>(Driver.out.ax, kOpenReasonMax);
  Driver.LastOpenReason.assign(reinterpret_cast<const char*>(Buffer(kTcpInBufferOffset, kTcpInBufferSize)), length);
}

// The name in TcpOutBuffer (cut to the buffer), TLS in bit 0 of BX, the reason for a failure
// into TcpInBuffer.
ConnectionHandle OpenByName(const std::string& name, uint16_t port, bool secure) {
  std::size_t length = std::min(name.size(), kTcpOutBufferSize);
  std::memcpy(Buffer(kTcpOutBufferOffset, kTcpOutBufferSize), name.data(), length);
  Driver.in.ax = kCallOpenByName;
  Driver.in.bx = secure ? kOpenFlagTls : 0;
  Driver.in.cx = port;
  Driver.in.dx = Driver.TimeoutTicks;
  Driver.in.ds = platform::kDataSegment;
  Driver.in.si = kTcpOutBufferOffset;
  Driver.in.bp = static_cast<uint16_t>(length);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpInBufferOffset;
  RaiseDriver();
  auto handle = static_cast<ConnectionHandle>(Driver.out.bx);
  NoteOpenResult();
  TcpPoll();
  return handle;
}

}  // namespace

ConnectionHandle TcpOpen(const std::string& address, uint16_t port, bool secure) {
  Driver.LastOpenError = OpenError::None;
  Driver.LastOpenReason.clear();
  AddressKind kind = ClassifyAddress(address);
  if (kind == AddressKind::Refused) return kNoConnection;
  if (kind == AddressKind::Name) return OpenByName(address, port, secure);
  std::optional<Octets> octets = ParseDottedQuad(address);
  if (!octets) return kNoConnection;
  // TLS needs the open by name; the address goes in its plain form (001.002.003.004 as 1.2.3.4).
  if (secure) return OpenByName(FormatDottedQuad(*octets), port, true);
  const Octets& o = *octets;
  Driver.in.ax = kCallOpen;
  Driver.in.bx = 0;
  Driver.in.cx = port;
  Driver.in.dx = Driver.TimeoutTicks;
  Driver.in.di = static_cast<uint16_t>(o[0] + 256 * o[1]);
  Driver.in.si = static_cast<uint16_t>(o[2] + 256 * o[3]);
  RaiseDriver();
  auto handle = static_cast<ConnectionHandle>(Driver.out.bx);
  TcpPoll();
  return handle;
}

TcpStatusResult TcpStatus(ConnectionHandle handle) {
  if (handle == kNoConnection) return {};
  Driver.in.ax = kCallStatus;
  Driver.in.bx = HandleRegister(handle);
  RaiseDriver();
  return {static_cast<ConnState>(Driver.out.dx >> 8), static_cast<int16_t>(Driver.out.ax)};
}

std::string_view TcpReceive(ConnectionHandle handle) {
  Driver.in.ax = kCallReceive;
  Driver.in.bx = HandleRegister(handle);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpInBufferOffset;
  Driver.in.cx = kTcpInBufferSize;
  Driver.in.dx = 0;
  RaiseDriver();
  std::size_t count = std::min<std::size_t>(Driver.out.ax, kTcpInBufferSize);
  const uint8_t* buffer = Buffer(kTcpInBufferOffset, kTcpInBufferSize);
  TcpPoll();
  return {reinterpret_cast<const char*>(buffer), count};
}

void TcpSend(ConnectionHandle handle, const std::string& data) {
  std::size_t count = std::min(data.size(), kTcpOutBufferSize);
  std::memcpy(Buffer(kTcpOutBufferOffset, kTcpOutBufferSize), data.data(), count);
  Driver.in.ax = kCallSend;
  Driver.in.bx = HandleRegister(handle);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpOutBufferOffset;
  Driver.in.cx = static_cast<uint16_t>(count);
  Driver.in.dx = Driver.TimeoutTicks;
  RaiseDriver();
  TcpPoll();
}

void TcpClose(ConnectionHandle handle) {
  if (handle == kNoConnection) return;
  Driver.in.ax = kCallClose;
  Driver.in.bx = HandleRegister(handle);
  Driver.in.dx = 0;
  RaiseDriver();
  TcpPoll();
}

void TcpPoll() {
  Driver.in.ax = kCallPoll;
  Driver.in.dx = 0;
  RaiseDriver();
}

void ResetState() { Driver = TcpDriverState{}; }

}  // namespace net
