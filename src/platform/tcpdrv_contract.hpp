// The register contract of TCPDRV's software interrupt, as both sides see it: the client that
// raises it (net/) and the driver of the client's own that answers it (TcpdrvService). AH and
// AL select the call, DL carries the error code, DH a connection's state, and waiting times
// are counted in PC clock ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace platform::tcpdrv {

// Where the driver sits until an init call places it elsewhere; a configured vector of 0
// stands for it too.
inline constexpr uint16_t kDefaultVector = 0x61;

// The two bytes of a 16-bit register (AH and AL of AX, DH and DL of DX).
constexpr uint8_t HighByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
constexpr uint8_t LowByte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
constexpr uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

// A call: AH selects the group, AL the call within it.
struct Call {
  uint8_t ah;
  uint8_t al;
  constexpr uint16_t Ax() const { return Word(ah, al); }
};
inline constexpr Call kCallInit{0x00, 0xFF};
inline constexpr Call kCallPoll{0x02, 0x00};
inline constexpr Call kCallOpen{0x10, 0x00};        // by address: the dotted quad in DI and SI
inline constexpr Call kCallOpenByName{0x10, 0x02};  // a host name or any address text, TLS if asked
inline constexpr Call kCallClose{0x11, 0x01};
inline constexpr Call kCallReceive{0x12, 0x01};
inline constexpr Call kCallSend{0x13, 0x04};
inline constexpr Call kCallStatus{0x14, 0x00};
inline constexpr Call kCallLocalAddress{0x14, 0x01};  // the connection's own address, in text
inline constexpr Call kCallListen{0x15, 0x00};        // waits for one connection from a peer

// Error codes returned in DL. An open reports 0 when it did all it could (whether the
// connection is up is told by the status), 1 when the name was not found, 2 when the secure
// connection failed, 3 when the connect failed, 4 when nothing answered in time, and through a
// proxy 10 when it did not connect to the server and 11 when it refused the log-in; those
// leave the reason text in the caller's buffer (ES:DI for the open by name, ES:BP for the open
// by address) with its length in AX.
enum class DriverError : uint8_t {
  kNone = 0,
  kNameNotFound = 1,     // open by name: no address found for the name in time
  kTlsFailed = 2,        // open by name with TLS: handshake or certificate failed
  kConnectFailed = 3,    // refused, unreachable, the unspecified address, or no socket to be had
  kTimedOut = 4,         // open or send ran out of its waiting time
  kBadHandle = 5,        // not a connection this driver has open
  kBadBuffer = 6,        // a buffer and its length do not lie inside the data segment
  kConnectionLost = 7,   // reset by the peer, or a send failed
  kBadFunction = 8,      // AH/AL select no call of this driver
  kNoHandles = 9,        // every handle number of this run has been handed out
  kProxyFailed = 10,     // open through a proxy: the proxy did not connect to the server
  kProxyRefused = 11,    // open through a proxy: it refused the log-in, or takes none offered
  kListenFailed = 12,    // listen: no port of the range could be had
};

// Listen: CX = the lowest port, BP = the highest (both 0: any free port), ES:DI = where the
// reason for a failure goes. Returns the handle in BX (0 on failure, with DL 12 and the
// reason's length in AX) and the port in CX. The handle reports Listen until a peer
// connects; the first connection then takes the handle over and the listening socket is
// closed, so that no second peer can connect.
// Local address: BX = handle, ES:DI = a buffer of kMaxAddressText bytes; AX = the length of
// the address the connection was made from, as text (an IPv4 address as a dotted quad).
inline constexpr std::size_t kMaxAddressText = 64;
// Status leaves in CX the room, in bytes, of the connection's send queue.

// A connection's state as the status call reports it in DH (CLOSED 0, then RFC 793's order).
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

// DX as the status call leaves it: the state in DH, the error in DL.
constexpr uint16_t StatusDx(ConnState state, DriverError error = DriverError::kNone) {
  return Word(static_cast<uint8_t>(state), static_cast<uint8_t>(error));
}

// Open by name: bit 0 of BX asks for TLS. The reason for a failed open is at most this long.
inline constexpr uint16_t kOpenFlagTls = 0x0001;
inline constexpr std::size_t kMaxReasonBytes = 255;
// A failed TLS open (DL 2) whose server showed a certificate leaves its SHA-256 right after
// the reason text, with its length (kFingerprintBytes) in CX; CX is 0 when there was none.

// Open by name with TLS: bit 1 of BX says that ES:DI, before the reason comes back there,
// holds the open's credentials: a 16-bit count (low byte first) and that many bytes of the
// file name of a client certificate to present (0: none), then a byte count (0 or
// kFingerprintBytes) and the SHA-256 of the server certificate to accept, whatever its issuer,
// name or dates, instead of the usual check.
inline constexpr uint16_t kOpenFlagCredentials = 0x0002;
inline constexpr std::size_t kMaxCertificateNameBytes = 512;
inline constexpr std::size_t kFingerprintBytes = 32;
inline constexpr std::size_t kCredentialsBytes = 2 + kMaxCertificateNameBytes + 1 + kFingerprintBytes;

struct Credentials {
  std::string certificateFile;  // empty: no client certificate
  std::string fingerprint;      // empty, or the kFingerprintBytes of the pinned certificate
  bool Empty() const { return certificateFile.empty() && fingerprint.empty(); }
};

// The record as it goes into the buffer (which holds at least kCredentialsBytes); false when
// a field does not fit its count.
inline bool WriteCredentials(const Credentials& credentials, uint8_t* to) {
  const std::string& file = credentials.certificateFile;
  const std::string& pin = credentials.fingerprint;
  if (file.size() > kMaxCertificateNameBytes || (!pin.empty() && pin.size() != kFingerprintBytes)) return false;
  to[0] = LowByte(static_cast<uint16_t>(file.size()));
  to[1] = HighByte(static_cast<uint16_t>(file.size()));
  std::memcpy(to + 2, file.data(), file.size());
  to[2 + file.size()] = static_cast<uint8_t>(pin.size());
  std::memcpy(to + 3 + file.size(), pin.data(), pin.size());
  return true;
}

// The record read back from a buffer of kCredentialsBytes; nothing when its counts are wrong.
inline std::optional<Credentials> ReadCredentials(const uint8_t* from) {
  const std::size_t fileLength = Word(from[1], from[0]);
  if (fileLength > kMaxCertificateNameBytes) return std::nullopt;
  const std::size_t pinLength = from[2 + fileLength];
  if (pinLength != 0 && pinLength != kFingerprintBytes) return std::nullopt;
  Credentials credentials;
  credentials.certificateFile.assign(reinterpret_cast<const char*>(from + 2), fileLength);
  credentials.fingerprint.assign(reinterpret_cast<const char*>(from + 3 + fileLength), pinLength);
  return credentials;
}

// Open by name through a SOCKS5 proxy: bit 2 of BX says that the name at DS:SI is followed,
// at DS:SI+BP, by the proxy record: a byte count and the proxy's host name or address, its
// port (low byte first), a byte count and the user name to log in with (0: none), and a byte
// count and the password. The server's name goes to the proxy as it is and is never looked up.
inline constexpr uint16_t kOpenFlagProxy = 0x0004;
inline constexpr std::size_t kMaxProxyFieldBytes = 255;
inline constexpr std::size_t kProxyRecordBytes = 1 + kMaxProxyFieldBytes + 2 + 2 * (1 + kMaxProxyFieldBytes);

struct Proxy {
  std::string host;
  uint16_t port = 0;
  std::string user;      // empty: no log-in offered
  std::string password;
};

// The record as it goes into the buffer (which holds at least kProxyRecordBytes); false when a
// field is longer than its count can say.
inline bool WriteProxy(const Proxy& proxy, uint8_t* to) {
  for (const std::string* field : {&proxy.host, &proxy.user, &proxy.password}) {
    if (field->size() > kMaxProxyFieldBytes) return false;
  }
  std::size_t at = 0;
  auto put = [&](const std::string& field) {
    to[at++] = static_cast<uint8_t>(field.size());
    std::memcpy(to + at, field.data(), field.size());
    at += field.size();
  };
  put(proxy.host);
  to[at++] = LowByte(proxy.port);
  to[at++] = HighByte(proxy.port);
  put(proxy.user);
  put(proxy.password);
  return true;
}

// The record read back from a buffer of kProxyRecordBytes.
inline Proxy ReadProxy(const uint8_t* from) {
  Proxy proxy;
  std::size_t at = 0;
  auto take = [&](std::string& field) {
    const std::size_t length = from[at++];
    field.assign(reinterpret_cast<const char*>(from + at), length);
    at += length;
  };
  take(proxy.host);
  proxy.port = Word(from[at + 1], from[at]);
  at += 2;
  take(proxy.user);
  take(proxy.password);
  return proxy;
}

// The PC clock, which counts the waiting time in DX.
inline constexpr double kTicksPerSecond = 18.2;

// Seconds into ticks as the client has always worked them out, in single precision with the
// fraction dropped: 5 seconds are 91 ticks.
constexpr uint16_t SecondsToTicks(uint16_t seconds) {
  return static_cast<uint16_t>(static_cast<float>(seconds) * static_cast<float>(kTicksPerSecond));
}

// Ticks into the milliseconds the driver waits, in double precision with the fraction dropped.
constexpr int64_t TicksToMs(uint16_t ticks) { return static_cast<int64_t>(ticks * 1000.0 / kTicksPerSecond); }

}  // namespace platform::tcpdrv
