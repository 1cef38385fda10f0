// Feeds arbitrary bytes to the key decoder as a terminal would send them: in reads of varying
// length at varying times. Every key must be one non-zero byte, 0 + a scan code, one typed
// character of several bytes of UTF-8, or a paste of typed text, and once a pause has decided
// what was held (a paste included), nothing may be left.
//   build-fuzz/key_decoder_fuzz -dict=fuzz/keys.dict build-fuzz/corpus/key_decoder fuzz/corpus/key_decoder
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <utf8proc.h>

#include "platform/key_decoder.hpp"

namespace {

bool IsPaste(const std::string& key) {
  return key.size() >= 2 && key[0] == '\0' && static_cast<uint8_t>(key[1]) == platform::scan::kPaste;
}

// The length of the well-formed UTF-8 sequence at text[at]; 0 when there is none.
std::size_t SequenceAt(std::string_view text, std::size_t at) {
  utf8proc_int32_t cp = 0;
  const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// A paste's text is well-formed UTF-8 with no control byte but the line end.
bool IsTypedText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
    const std::size_t length = SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return text.size() <= platform::KeyDecoder::kMaxPasteBytes;
}

void CheckKey(const std::string& key) {
  bool ordinary = key.size() == 1 && key[0] != '\0';
  bool extended = key.size() == 2 && key[0] == '\0' && !IsPaste(key);
  // A typed character of several bytes: one well-formed UTF-8 sequence, passed as it came.
  bool wide = key.size() >= 2 && static_cast<uint8_t>(key[0]) >= 0xC2 && SequenceAt(key, 0) == key.size();
  bool paste = IsPaste(key) && IsTypedText(platform::KeyText(key));
  if (!ordinary && !extended && !wide && !paste) __builtin_trap();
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
  TakeKeys(decoder, now + std::max(platform::KeyDecoder::kLoneEscapeMs, platform::KeyDecoder::kPasteQuietMs));
  if (!decoder.Empty()) __builtin_trap();
  return 0;
}
