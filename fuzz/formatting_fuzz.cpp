// Arbitrary bytes read as formatting codes one after another, from a style taken from the
// first two input bytes: every code takes at least its own byte and never more than the text
// has, and the style it leaves is one the screen can show (a foreground of the sixteen, a
// background of the eight, only the four looks).
//   build-fuzz/formatting_fuzz -dict=fuzz/colour.dict build-fuzz/corpus/formatting
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "screen/formatting.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  screen::TextStyle style = screen::StyleOfAttr(data[0]);
  style.bold = (data[1] & 0x10) != 0;
  style.looks = data[1] & 0x0F;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t at = 0;
  while (at < text.size()) {
    if (!screen::IsFormattingCode(text[at])) {
      ++at;
      continue;
    }
    const std::size_t taken = screen::ReadFormatting(text.substr(at), style);
    if (taken == 0 || taken > text.size() - at) __builtin_trap();
    if (style.foreground > 15 || style.background > 7 || style.looks > 15) __builtin_trap();
    at += taken;
  }
  return 0;
}
