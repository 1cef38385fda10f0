// Arbitrary text as a DCC SEND request and as a dotted-quad address; the 8.3 name an offer
// would be saved under: at most 8.3 characters (UTF-8 characters, not bytes), and when it may
// be written, a plain name in the current directory (no "/", no NUL, not empty, "." or "..").
#include <cstddef>
#include <cstdint>
#include <string>

#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "platform/ascii.hpp"
#include "platform/cell_text.hpp"

namespace {
constexpr std::size_t kLongestSavedName = 8 + 1 + 3;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  irc::DccSendRequest request;
  if (irc::ParseDccSend("\x01" "DCC SEND " + text, request)) {
    // A quoted name is the text between the quotes; any other ends at the first blank.
    const bool quoted = !text.empty() && text[0] == '"';
    if (request.fileName.find(quoted ? '"' : ' ') != std::string::npos) __builtin_trap();
    // An IPv6 offer leaves the IPv4 address at zero; only port 0 makes an offer passive.
    if (!request.ipv6Address.empty() && request.address != net::Octets{}) __builtin_trap();
    if (request.passive && request.port != 0) __builtin_trap();
  }
  const std::string saved = dcc::SavedName(platform::UpperCaseAZ(text));
  if (platform::CharacterCount(saved) > kLongestSavedName) __builtin_trap();
  if (dcc::NameAllowed(saved)) {
    const std::string disk = dcc::DiskFileName(saved);
    if (disk.empty() || disk == "." || disk == ".." || disk.find('/') != std::string::npos ||
        disk.find('\0') != std::string::npos) {
      __builtin_trap();
    }
  }
  if (auto octets = net::ParseDottedQuad(text)) {
    // What is formatted again parses to the same octets.
    if (net::ParseDottedQuad(net::FormatDottedQuad(*octets)) != octets) __builtin_trap();
  }
  return 0;
}
