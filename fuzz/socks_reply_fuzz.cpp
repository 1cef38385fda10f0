// Arbitrary bytes as a SOCKS5 proxy's CONNECT reply, read the way the driver reads it: never
// more than the reader asks for. The reader asks for more only while the reply is unfinished
// and always beyond what it holds, a finished reply is exactly as long as its address type
// says, and a refusal carries a code from 1 to 8.
//   build-fuzz/socks_reply_fuzz fuzz/corpus/socks_reply
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tcpdrv_socks.hpp"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// What a successful reply of this address type is long, or 0 for a type it has no length for.
std::size_t ExpectedLength(std::string_view reply) {
  switch (static_cast<uint8_t>(reply[3])) {
    case 1: return 4 + 4 + 2;
    case 4: return 4 + 16 + 2;
    case 3: return reply.size() > 4 ? 4 + 1 + static_cast<uint8_t>(reply[4]) + 2 : 0;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string read;
  for (;;) {
    const platform::SocksReply reply = platform::ReadSocksReply(read);
    using State = platform::SocksReply::State;
    if (reply.state == State::kNeedMore) {
      Check(reply.length > read.size());
      if (input.size() < reply.length) return 0;  // the proxy said no more
      read.assign(input.substr(0, reply.length));
      continue;
    }
    Check(read.size() >= 4);
    if (reply.state == State::kRefused) {
      Check(reply.code >= 1 && reply.code <= 8);
      Check(platform::SocksReplyReason(reply.code).find("(SOCKS5 reply ") != std::string::npos);
    } else if (reply.state == State::kConnected) {
      Check(read[0] == 5 && read[1] == 0);
      Check(ExpectedLength(read) == read.size());
    }
    return 0;
  }
}
