// TCP transport: every call into TCPDRV, and the dotted-quad helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/tcpdrv_contract.hpp"

namespace net {

// 16-bit handle of a TCP connection; -1 is the client's own "no connection".
using ConnectionHandle = int16_t;
inline constexpr ConnectionHandle kNoConnection = -1;

// TCP states as TCPDRV numbers them.
using platform::tcpdrv::ConnState;

struct TcpStatusResult {
  ConnState state = ConnState::Closed;
  int16_t bytesWaiting = 0;
};

inline constexpr std::size_t kTcpInBufferSize = 1024;
inline constexpr std::size_t kTcpOutBufferSize = 300;
// Offsets of the two buffers in the client's data segment (platform::kDataSegment).
inline constexpr uint16_t kTcpInBufferOffset = 0x0400;
inline constexpr uint16_t kTcpOutBufferOffset = 0x0800;
// The bulk buffer that file data goes out through.
inline constexpr uint16_t kTcpBulkBufferOffset = 0x4000;
inline constexpr std::size_t kTcpBulkBufferSize = 0x8000;
static_assert(platform::tcpdrv::kCredentialsBytes <= kTcpInBufferSize, "the credentials go into TcpInBuffer");
// An open through a proxy has the proxy record right behind the name in TcpOutBuffer.
static_assert(kTcpOutBufferOffset + kTcpOutBufferSize + platform::tcpdrv::kProxyRecordBytes <= 0x10000,
              "the proxy record goes behind TcpOutBuffer");

// The error code an open leaves in DL, as far as the client acts on it.
enum class OpenError : uint8_t {
  None = static_cast<uint8_t>(platform::tcpdrv::DriverError::kNone),
  NameNotFound = static_cast<uint8_t>(platform::tcpdrv::DriverError::kNameNotFound),  // or its lookup ran out of time
  TlsFailed = static_cast<uint8_t>(platform::tcpdrv::DriverError::kTlsFailed),  // handshake or certificate failed
  ConnectFailed = static_cast<uint8_t>(platform::tcpdrv::DriverError::kConnectFailed),  // refused, unreachable
  TimedOut = static_cast<uint8_t>(platform::tcpdrv::DriverError::kTimedOut),  // no answer in the waiting time
  ProxyFailed = static_cast<uint8_t>(platform::tcpdrv::DriverError::kProxyFailed),  // the proxy did not connect
  ProxyRefused = static_cast<uint8_t>(platform::tcpdrv::DriverError::kProxyRefused),  // it refused the log-in
};

struct TcpDriverState {
  platform::RegisterBlock in;   // input block, kept between calls
  platform::RegisterBlock out;  // output block of the last call
  uint16_t Vector = platform::tcpdrv::kDefaultVector;  // the interrupt every call raises
  uint16_t TimeoutTicks = 0;
  // What the last open reported in DL (codes other than those above read as None) and, for
  // each of those failures, the driver's reason text.
  OpenError LastOpenError = OpenError::None;
  std::string LastOpenReason;
  // After a failed TLS open: the SHA-256 of the certificate the server showed, or empty.
  std::string LastPeerFingerprint;
  std::string LastListenReason;
};
extern TcpDriverState Driver;

// Why the last open's connect failed (refused, unreachable, or no answer in time), in the
// driver's words; empty when it did not fail there.
std::string_view LastConnectFailure();

struct TcpInitResult {
  uint16_t vector;  // the vector in force from now on
  bool answered;    // a driver answered the init call (AX came back 0)
};
// Raises the init call at `vector` (0 stands for 61h), the vector every later call raises.
TcpInitResult TcpInit(uint16_t vector);
void TcpSetTimeout(uint16_t seconds);
// `address` is a dotted quad, or a host name or IPv6 address that the driver looks up; with
// `secure` the connection is made with TLS (through the open by name, for a dotted quad too),
// presenting the client certificate and accepting the pinned certificate of `credentials`.
// With a `proxy` (a host set), the connection goes through that SOCKS5 proxy, which is given
// `address` as it is: the client looks up and connects to nothing but the proxy.
using platform::tcpdrv::Credentials;
using platform::tcpdrv::Proxy;
ConnectionHandle TcpOpen(const std::string& address, uint16_t port, bool secure = false,
                         const Credentials& credentials = {}, const Proxy& proxy = {});
TcpStatusResult TcpStatus(ConnectionHandle handle);
// What came, in the driver's receive buffer: read it before the next receive.
std::string_view TcpReceive(ConnectionHandle handle);
void TcpSend(ConnectionHandle handle, const std::string& data);
// Bulk data of a file transfer: at most kTcpBulkBufferSize bytes of `data`, through the bulk
// buffer; returns how many the driver took. Send no more than TcpSendRoom says there is room for.
std::size_t TcpSendBulk(ConnectionHandle handle, std::string_view data);
// The room of the connection's send queue, in bytes.
std::size_t TcpSendRoom(ConnectionHandle handle);
// Listens on a free port from `lowPort` to `highPort` (both 0: any free port) for one peer.
struct ListenResult {
  ConnectionHandle handle = kNoConnection;
  uint16_t port = 0;
};
ListenResult TcpListen(uint16_t lowPort, uint16_t highPort);
// Why the last listen failed, in the driver's words.
std::string_view LastListenFailure();
// The address this end of the connection has, as text; empty when the driver cannot say.
std::string TcpLocalAddress(ConnectionHandle handle);
void TcpClose(ConnectionHandle handle);
void TcpPoll();
// Puts the driver's register blocks, waiting time and last open result back as a fresh
// process has them.
void ResetState();

// Reads the decimal number at the start of `text` the way numbers in protocol text are read:
// an optional sign, then digits, stopping at the first character that cannot continue the
// number; no number reads as 0. Magnitudes past kDecimalLimit are held at kDecimalLimit, so a
// range check on the result stays meaningful for any length of digits.
inline constexpr int64_t kDecimalLimit = int64_t{1} << 40;
int64_t ReadDecimal(std::string_view text);

// How an address text is taken: exactly four pieces of digits is a dotted quad; any other
// text of digits and dots only (1.2.3, 127.1, 0) is refused without a lookup; anything else
// is a name for the driver to look up (localhost, irc.example.net, ::1).
enum class AddressKind { DottedQuad, Refused, Name };
AddressKind ClassifyAddress(std::string_view text);

// Whether `host` names this machine's loopback: localhost, 127.x.x.x or ::1. Anything else
// may be reached over a network.
bool IsLoopbackName(std::string_view host);

using Octets = std::array<uint8_t, 4>;
std::optional<Octets> ParseDottedQuad(const std::string& text);
std::string FormatDottedQuad(const Octets& octets);

}  // namespace net
