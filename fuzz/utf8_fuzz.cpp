// Arbitrary bytes through the UTF-8 pair: as a received line, as CP437 text to send, and as
// text for a file. Reading never lengthens a line or makes a control byte that was not there,
// and what goes out reads back to the bytes it came from, but for a typed wide character
// (7Fh and the UTF-8 of a character CP437 lacks), which goes out as the UTF-8 it holds.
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

bool HasWideCharacter(std::string_view text) { return platform::CharacterCount(text) != text.size(); }

// The text without the 7Fh that leads each of its wide characters.
std::string WithoutWideLeads(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (platform::WideLengthAt(text, at) == 0) out.push_back(text[at]);
  }
  return out;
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
  if (!HasWideCharacter(read)) Check(platform::Cp437FromUtf8(platform::Utf8FromCp437(read)) == read);

  // CP437 text sent: the same ASCII and control bytes, every other byte back as itself, and a
  // wide character as the character it holds.
  const bool wide = HasWideCharacter(in);
  const std::string wire = platform::Utf8FromCp437(in);
  Check(AsciiOf(wire) == AsciiOf(WithoutWideLeads(in)));
  if (!wide) Check(platform::Cp437FromUtf8(wire) == std::string(in));
  const std::size_t limit = size == 0 ? 0 : data[0] * 2u;
  const std::string cut = platform::Utf8FromCp437(in, limit);
  // The cut keeps whole characters only, as many as fit.
  Check(cut.size() <= limit && wire.compare(0, cut.size(), cut) == 0);
  std::size_t whole = 0;
  std::size_t wholeBytes = 0;
  while (whole < in.size()) {
    const std::size_t length = platform::CharacterLengthAt(in, whole);
    const std::size_t bytes = platform::Utf8FromCp437(in.substr(whole, length)).size();
    if (wholeBytes + bytes > limit) break;
    wholeBytes += bytes;
    whole += length;
  }
  Check(cut.size() == wholeBytes);
  if (!wide) Check(platform::Cp437FromUtf8(cut) == in.substr(0, whole));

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
