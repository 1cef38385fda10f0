// Messages, notices and DCC offers. (Placeholders until the transport lands.)
#include "irc/irc.hpp"

namespace irc {
void HandleNotice() {}
void HandlePrivmsg() {}
bool ParseDccSend(const std::string&, DccSendRequest&) { return false; }
}  // namespace irc
