// Dotted-quad address text. (Placeholders until the transport lands.)
#include "net/net.hpp"

namespace net {
std::optional<Octets> ParseDottedQuad(const std::string&) { return std::nullopt; }
std::string FormatDottedQuad(const Octets&) { return {}; }
}  // namespace net
