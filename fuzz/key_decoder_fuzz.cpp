// Feeds arbitrary bytes to the key decoder as a terminal would send them: in reads of varying
// length at varying times. Every key must be one non-zero byte or 0 + a scan code, and once a
// pause has decided what was held, nothing may be left.
//   build-fuzz/key_decoder_fuzz -dict=fuzz/keys.dict build-fuzz/corpus/key_decoder fuzz/corpus/key_decoder
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/key_decoder.hpp"

namespace {

void CheckKey(const std::string& key) {
  bool ordinary = key.size() == 1 && key[0] != '\0';
  bool extended = key.size() == 2 && key[0] == '\0';
  if (!ordinary && !extended) __builtin_trap();
}

void TakeKeys(platform::KeyDecoder& decoder, uint64_t nowMs) {
  for (std::string key = decoder.Next(nowMs); !key.empty(); key = decoder.Next(nowMs)) CheckKey(key);
}

}  // namespace

// Each read is one control byte (low five bits: its length; high three: the pause before it,
// in steps of 8 ms) followed by that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  platform::KeyDecoder decoder;
  uint64_t now = 0;
  std::size_t at = 0;
  while (at < size) {
    uint8_t control = data[at++];
    std::size_t length = std::min<std::size_t>(control & 0x1F, size - at);
    now += (control >> 5) * 8;
    TakeKeys(decoder, now);
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + at), length), now);
    TakeKeys(decoder, now);
    at += length;
  }
  TakeKeys(decoder, now + platform::KeyDecoder::kLoneEscapeMs);
  if (!decoder.Empty()) __builtin_trap();
  return 0;
}
