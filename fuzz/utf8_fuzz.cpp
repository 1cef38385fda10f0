// Arbitrary bytes through the UTF-8 pair: as a received line, as CP437 text to send, and as
// text for a file. Reading never lengthens a line or makes a control byte that was not there,
// and what goes out reads back to the bytes it came from.
//   build-fuzz/utf8_fuzz fuzz/corpus/utf8
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.hpp"

namespace {

bool IsControl(char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; }

std::string AsciiOf(std::string_view text) {
  std::string ascii;
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x80) ascii.push_back(c);
  }
  return ascii;
}

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // A received line.
  const std::string read = platform::Cp437FromUtf8(std::string(in));
  Check(read.size() <= in.size());
  Check(AsciiOf(read) == AsciiOf(in));
  Check(platform::Cp437FromUtf8(platform::Utf8FromCp437(read)) == read);

  // CP437 text sent: the same ASCII and control bytes, every other byte back as itself.
  const std::string wire = platform::Utf8FromCp437(in);
  Check(AsciiOf(wire) == AsciiOf(in));
  Check(platform::Cp437FromUtf8(wire) == std::string(in));
  const std::size_t limit = size == 0 ? 0 : data[0] * 2u;
  const std::string cut = platform::Utf8FromCp437(in, limit);
  // The cut keeps whole characters only, as many as fit.
  Check(cut.size() <= limit && wire.compare(0, cut.size(), cut) == 0);
  const std::string taken = platform::Cp437FromUtf8(cut);
  Check(in.substr(0, taken.size()) == taken);
  if (taken.size() < in.size()) {
    const auto next = static_cast<uint8_t>(in[taken.size()]);
    const std::size_t nextLength = next < 0x80 ? 1 : platform::Cp437Glyph(next).size();
    Check(cut.size() + nextLength > limit);
  }

  // Text for a file: not one control byte, and each non-ASCII byte reads back as itself.
  const std::string file = platform::Utf8GlyphsFromCp437(in);
  for (char c : file) Check(!IsControl(c));
  const std::string fileRead = platform::Cp437FromUtf8(file);
  Check(fileRead.size() == in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!IsControl(in[i])) Check(fileRead[i] == in[i]);
  }
  return 0;
}
