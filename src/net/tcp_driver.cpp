// The TCPDRV register interface: each operation fills the input register block, raises the
// driver's software interrupt and reads what it needs from the output block.
#include <algorithm>
#include <cstring>

#include "net/net.hpp"

namespace net {

// Holds the one set of registers and last results that all the operations below share, together
// with the buffers in the data segment. The input block keeps its values between calls, so an
// operation sets the registers it relies on instead of expecting zeros. Each interrupt replaces
// the output block, so results are taken out before the next one, including the poll that ends an
// open, a plain send, a receive and a close. TcpOpen chooses between an open by number and an open
// by name, and leaves the cause of a failure in the Last fields for the caller to read.
TcpDriverState Driver;

namespace {

namespace tcpdrv = platform::tcpdrv;

void RaiseDriver() { platform::Current().RaiseInterrupt(Driver.Vector, Driver.in, Driver.out); }

uint16_t HandleRegister(ConnectionHandle handle) { return static_cast<uint16_t>(handle); }

uint8_t* Buffer(uint16_t offset, std::size_t size) {
  return platform::Resolve(platform::kDataSegment, offset, size);
}

}  // namespace

TcpInitResult TcpInit(uint16_t vector) {
  // Stored before the interrupt is raised, so the init call itself goes to the new vector, which
  // stays in force even when the result says that no driver answered.
  Driver.Vector = vector == 0 ? tcpdrv::kDefaultVector : vector;
  Driver.in.ax = tcpdrv::kCallInit.Ax();
  RaiseDriver();
  return {Driver.Vector, Driver.out.ax == 0};
}

// Makes no driver call: the ticks go out in DX with later opens and sends.
void TcpSetTimeout(uint16_t seconds) { Driver.TimeoutTicks = tcpdrv::SecondsToTicks(seconds); }

namespace {

// Reads DL and the reason text of an open before the poll that follows replaces them.
void NoteOpenResult() {
  const uint8_t code = tcpdrv::LowByte(Driver.out.dx);
  const OpenError failures[] = {OpenError::NameNotFound, OpenError::TlsFailed,   OpenError::ConnectFailed,
                                OpenError::TimedOut,     OpenError::ProxyFailed, OpenError::ProxyRefused};
  // Any other code leaves LastOpenError at the None that TcpOpen set, with no reason text.
  if (std::none_of(std::begin(failures), std::end(failures),
                   [code](OpenError failure) { return code == static_cast<uint8_t>(failure); })) {
    return;
  }
  Driver.LastOpenError = static_cast<OpenError>(code);
  // AX is the length of the reason; the cap bounds both the copy and the place where the
  // fingerprint is looked for.
  std::size_t length = std::min<std::size_t>(Driver.out.ax, tcpdrv::kMaxReasonBytes);
  const auto* buffer = reinterpret_cast<const char*>(Buffer(kTcpInBufferOffset, kTcpInBufferSize));
  Driver.LastOpenReason.assign(buffer, length);
  // CX announces the fingerprint, whose raw bytes directly follow the reason: after a 40-byte
  // reason they start at offset 40 of the buffer.
  if (Driver.LastOpenError == OpenError::TlsFailed && Driver.out.cx == tcpdrv::kFingerprintBytes) {
    Driver.LastPeerFingerprint.assign(buffer + length, tcpdrv::kFingerprintBytes);
  }
}

// The name in TcpOutBuffer (cut to the buffer), TLS in bit 0 of BX, the reason for a failure
// into TcpInBuffer.
// With credentials for a TLS open, they go into TcpInBuffer first, where the reason comes back;
// with a proxy, its record goes right behind the name.
ConnectionHandle OpenByName(const std::string& name, uint16_t port, bool secure, const Credentials& credentials,
                            const Proxy& proxy) {
  std::size_t length = std::min(name.size(), kTcpOutBufferSize);
  std::memcpy(Buffer(kTcpOutBufferOffset, kTcpOutBufferSize), name.data(), length);
  Driver.in.ax = tcpdrv::kCallOpenByName.Ax();
  // A plain assignment clears the flags of the previous open; the proxy and credentials flags are
  // added below only once their records are written.
  Driver.in.bx = secure ? tcpdrv::kOpenFlagTls : 0;
  if (!proxy.host.empty()) {
    // A 20-byte name puts the record at 0x0814. No register carries this offset: the record starts
    // at SI plus BP, so BP must be the same cut length.
    const auto recordOffset = static_cast<uint16_t>(kTcpOutBufferOffset + length);
    // A proxy whose record cannot be written is never left out: the open is not made.
    if (!tcpdrv::WriteProxy(proxy, Buffer(recordOffset, tcpdrv::kProxyRecordBytes))) {
      // The driver is not called on this path, so NoteOpenResult never runs and the failure has to
      // be recorded by hand.
      Driver.LastOpenError = OpenError::ProxyFailed;
      Driver.LastOpenReason = "the proxy user name or password is not 1 to 255 bytes long";
      return kNoConnection;
    }
    Driver.in.bx |= tcpdrv::kOpenFlagProxy;
  }
  if (secure && !credentials.Empty()) {
    // Credentials that do not fit the record are never dropped: the open is not made.
    if (!tcpdrv::WriteCredentials(credentials, Buffer(kTcpInBufferOffset, tcpdrv::kCredentialsBytes))) {
      Driver.LastOpenError = OpenError::TlsFailed;
      Driver.LastOpenReason = "the name of the certificate file is longer than " +
                              std::to_string(tcpdrv::kMaxCertificateNameBytes) + " bytes";
      return kNoConnection;
    }
    Driver.in.bx |= tcpdrv::kOpenFlagCredentials;
  }
  Driver.in.cx = port;
  Driver.in.dx = Driver.TimeoutTicks;
  Driver.in.ds = platform::kDataSegment;
  Driver.in.si = kTcpOutBufferOffset;
  Driver.in.bp = static_cast<uint16_t>(length);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpInBufferOffset;
  RaiseDriver();
  // The proxy password is not left lying in the data segment once the driver has it.
  if (!proxy.host.empty()) {
    std::memset(Buffer(static_cast<uint16_t>(kTcpOutBufferOffset + length), tcpdrv::kProxyRecordBytes), 0,
                tcpdrv::kProxyRecordBytes);
  }
  // Copied out first, because the interrupt raised by TcpPoll replaces the output block.
  auto handle = static_cast<ConnectionHandle>(Driver.out.bx);
  NoteOpenResult();
  TcpPoll();
  return handle;
}

}  // namespace

// Opens a connection by one of two driver calls. The old results are cleared first, so an address
// rejected without a driver call leaves LastOpenError at None and the reason empty, not the
// failure of an earlier open. A name goes to OpenByName as it is; a dotted quad uses the numeric
// call unless TLS or a proxy is wanted. Credentials have an effect only when `secure` is set.
ConnectionHandle TcpOpen(const std::string& address, uint16_t port, bool secure, const Credentials& credentials,
                         const Proxy& proxy) {
  Driver.LastOpenError = OpenError::None;
  Driver.LastOpenReason.clear();
  Driver.LastPeerFingerprint.clear();
  AddressKind kind = ClassifyAddress(address);
  if (kind == AddressKind::Refused) return kNoConnection;
  if (kind == AddressKind::Name) return OpenByName(address, port, secure, credentials, proxy);
  std::optional<Octets> octets = ParseDottedQuad(address);
  if (!octets) return kNoConnection;
  // TLS and a proxy need the open by name; the address goes in its plain form (001.002.003.004
  // as 1.2.3.4).
  if (secure || !proxy.host.empty()) return OpenByName(FormatDottedQuad(*octets), port, secure, credentials, proxy);
  const Octets& o = *octets;
  Driver.in.ax = tcpdrv::kCallOpen.Ax();
  Driver.in.bx = 0;
  Driver.in.cx = port;
  Driver.in.dx = Driver.TimeoutTicks;
  Driver.in.di = static_cast<uint16_t>(o[0] + 256 * o[1]);
  Driver.in.si = static_cast<uint16_t>(o[2] + 256 * o[3]);
  Driver.in.es = platform::kDataSegment;
  // DI holds half of the address here, so the reason buffer is passed in ES:BP, not in ES:DI as in
  // OpenByName.
  Driver.in.bp = kTcpInBufferOffset;
  RaiseDriver();
  auto handle = static_cast<ConnectionHandle>(Driver.out.bx);
  NoteOpenResult();
  TcpPoll();
  return handle;
}

// The view points into Driver.LastOpenReason, so copy the text if it must outlast the next open or
// ResetState.
std::string_view LastConnectFailure() {
  const bool connectFailed =
      Driver.LastOpenError == OpenError::ConnectFailed || Driver.LastOpenError == OpenError::TimedOut;
  return connectFailed ? std::string_view(Driver.LastOpenReason) : std::string_view();
}

TcpStatusResult TcpStatus(ConnectionHandle handle) {
  // Without a connection the default result, Closed with 0 bytes waiting, is returned and no
  // interrupt is raised.
  if (handle == kNoConnection) return {};
  Driver.in.ax = tcpdrv::kCallStatus.Ax();
  Driver.in.bx = HandleRegister(handle);
  RaiseDriver();
  return {static_cast<ConnState>(tcpdrv::HighByte(Driver.out.dx)), static_cast<int16_t>(Driver.out.ax)};
}

// The view points straight into TcpInBuffer, which opens, listens and TcpLocalAddress also use, so
// the bytes must be consumed or copied before those calls too.
std::string_view TcpReceive(ConnectionHandle handle) {
  Driver.in.ax = tcpdrv::kCallReceive.Ax();
  Driver.in.bx = HandleRegister(handle);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpInBufferOffset;
  Driver.in.cx = kTcpInBufferSize;
  Driver.in.dx = 0;
  RaiseDriver();
  // Taken before TcpPoll replaces AX; the cap keeps the returned view inside the buffer.
  std::size_t count = std::min<std::size_t>(Driver.out.ax, kTcpInBufferSize);
  const uint8_t* buffer = Buffer(kTcpInBufferOffset, kTcpInBufferSize);
  TcpPoll();
  return {reinterpret_cast<const char*>(buffer), count};
}

// Sends at most kTcpOutBufferSize bytes: of a 450-byte string the last 150 are not passed on, and
// the caller is not told. Longer data has to be split beforehand.
void TcpSend(ConnectionHandle handle, const std::string& data) {
  std::size_t count = std::min(data.size(), kTcpOutBufferSize);
  std::memcpy(Buffer(kTcpOutBufferOffset, kTcpOutBufferSize), data.data(), count);
  Driver.in.ax = tcpdrv::kCallSend.Ax();
  Driver.in.bx = HandleRegister(handle);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpOutBufferOffset;
  Driver.in.cx = static_cast<uint16_t>(count);
  Driver.in.dx = Driver.TimeoutTicks;
  RaiseDriver();
  TcpPoll();
}

std::size_t TcpSendBulk(ConnectionHandle handle, std::string_view data) {
  const std::size_t count = std::min(data.size(), kTcpBulkBufferSize);
  std::memcpy(Buffer(kTcpBulkBufferOffset, kTcpBulkBufferSize), data.data(), count);
  Driver.in.ax = tcpdrv::kCallSend.Ax();
  Driver.in.bx = HandleRegister(handle);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpBulkBufferOffset;
  Driver.in.cx = static_cast<uint16_t>(count);
  Driver.in.dx = Driver.TimeoutTicks;
  RaiseDriver();
  // No poll comes before this, unlike in TcpSend, because it would replace the count in AX.
  return Driver.out.ax;
}

std::size_t TcpSendRoom(ConnectionHandle handle) {
  if (handle == kNoConnection) return 0;
  Driver.in.ax = tcpdrv::kCallStatus.Ax();
  Driver.in.bx = HandleRegister(handle);
  Driver.in.cx = 0;
  RaiseDriver();
  // The status call also gives the queue room, in CX; TcpStatus reads DX and AX of the same call.
  return Driver.out.cx;
}

ListenResult TcpListen(uint16_t lowPort, uint16_t highPort) {
  Driver.LastListenReason.clear();
  Driver.in.ax = tcpdrv::kCallListen.Ax();
  Driver.in.cx = lowPort;
  Driver.in.bp = highPort;
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpInBufferOffset;
  RaiseDriver();
  const auto handle = static_cast<ConnectionHandle>(Driver.out.bx);
  // Handle 0 counts as a failure here even when DL reports none; the empty result then carries
  // kNoConnection and port 0.
  if (tcpdrv::LowByte(Driver.out.dx) != 0 || handle == 0) {
    const auto* buffer = reinterpret_cast<const char*>(Buffer(kTcpInBufferOffset, kTcpInBufferSize));
    Driver.LastListenReason.assign(buffer, std::min<std::size_t>(Driver.out.ax, tcpdrv::kMaxReasonBytes));
    // Guarantees that LastListenFailure has some text after a failed listen.
    if (Driver.LastListenReason.empty()) Driver.LastListenReason = "the driver cannot listen";
    return {};
  }
  return {handle, Driver.out.cx};
}

std::string_view LastListenFailure() { return Driver.LastListenReason; }

std::string TcpLocalAddress(ConnectionHandle handle) {
  if (handle == kNoConnection) return {};
  Driver.in.ax = tcpdrv::kCallLocalAddress.Ax();
  Driver.in.bx = HandleRegister(handle);
  Driver.in.es = platform::kDataSegment;
  Driver.in.di = kTcpInBufferOffset;
  RaiseDriver();
  if (tcpdrv::LowByte(Driver.out.dx) != 0) return {};
  const auto* buffer = reinterpret_cast<const char*>(Buffer(kTcpInBufferOffset, kTcpInBufferSize));
  // Copied into a string, so the address survives later use of TcpInBuffer, unlike the view from
  // TcpReceive.
  return std::string(buffer, std::min<std::size_t>(Driver.out.ax, tcpdrv::kMaxAddressText));
}

void TcpClose(ConnectionHandle handle) {
  // Closing kNoConnection does nothing, so a caller need not test its handle first.
  if (handle == kNoConnection) return;
  Driver.in.ax = tcpdrv::kCallClose.Ax();
  Driver.in.bx = HandleRegister(handle);
  Driver.in.dx = 0;
  RaiseDriver();
  TcpPoll();
}

// Overwrites AX and DX of the input block and the whole output block, so read the results of an
// earlier call before polling.
void TcpPoll() {
  Driver.in.ax = tcpdrv::kCallPoll.Ax();
  Driver.in.dx = 0;
  RaiseDriver();
}

// Also puts the vector back to the default, so a different one needs TcpInit again. The driver is
// not called, so this closes no connection.
void ResetState() { Driver = TcpDriverState{}; }

}  // namespace net
