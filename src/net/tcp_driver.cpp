// The TCPDRV register interface. (Placeholders until the transport lands.)
#include "net/net.hpp"

namespace net {

TcpDriverState Driver;

bool TcpInit() { return false; }
void TcpSetTimeout(uint16_t) {}
ConnectionHandle TcpOpen(const std::string&, uint16_t) { return kNoConnection; }
TcpStatusResult TcpStatus(ConnectionHandle) { return {}; }
std::string TcpReceive(ConnectionHandle) { return {}; }
void TcpSend(ConnectionHandle, const std::string&) {}
void TcpClose(ConnectionHandle) {}
void TcpPoll() {}

}  // namespace net
