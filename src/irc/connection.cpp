// The server connection. (Placeholders until the transport lands.)
#include "irc/irc.hpp"

namespace irc {

ConnectionState Connection;

void ConnectServer() {}
void SendLine(const std::string&) {}
void PumpReceive(bool) {}
void Disconnect(const std::string&) {}
const std::string& QuitMessage(std::size_t) {
  static const std::string kNone;
  return kNone;
}
void CheckServerClosed() {}

}  // namespace irc
