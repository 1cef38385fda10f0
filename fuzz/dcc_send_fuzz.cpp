// Arbitrary text as a DCC SEND request and as a dotted-quad address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "irc/irc.hpp"
#include "net/net.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  irc::DccSendRequest request;
  if (irc::ParseDccSend("\x01" "DCC SEND " + text, request)) {
    // A well-formed offer names a file that does not hold a blank.
    if (request.fileName.find(' ') != std::string::npos) __builtin_trap();
  }
  if (auto octets = net::ParseDottedQuad(text)) {
    // What is formatted again parses to the same octets.
    if (net::ParseDottedQuad(net::FormatDottedQuad(*octets)) != octets) __builtin_trap();
  }
  return 0;
}
