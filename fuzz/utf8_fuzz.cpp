// Arbitrary bytes through the character model that the window, the input line and the cuts
// share, and through the code page 437 pair that old files use. Characters end where utf8proc
// alone finds their boundaries; stepping over them covers the text exactly, forwards and
// backwards; a cut keeps whole characters; what the
// screen and the log show is well-formed UTF-8 without a control byte, a C1 control or a
// bidirectional control; and CP437 text reads back from its UTF-8 as itself.
//   build-fuzz/utf8_fuzz fuzz/corpus/utf8
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <utf8proc.h>

#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Whether `text` is well-formed UTF-8 holding nothing a terminal acts on or reorders by.
bool SafeToShow(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t cp = 0;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                         static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (length <= 0) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    if (cp == 0x2028 || cp == 0x2029) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

bool SquareOrControl(utf8proc_int32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

// The bytes of the character at text[at] as utf8proc alone reads it: one byte where no
// well-formed sequence starts or a control byte stands; one sequence for a character shown as
// the square; otherwise code points up to utf8proc's next boundary, a control, a square or a
// byte that is no UTF-8.
std::size_t ReferenceLength(std::string_view text, std::size_t at) {
  const auto read = [&](std::size_t from, utf8proc_int32_t& cp) {
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + from),
                                         static_cast<utf8proc_ssize_t>(text.size() - from), &cp);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
  };
  utf8proc_int32_t previous = 0;
  const std::size_t first = read(at, previous);
  if (first == 0 || previous < 0x20 || previous == 0x7F) return 1;
  if (SquareOrControl(previous)) return first;
  std::size_t end = at + first;
  utf8proc_int32_t state = 0;
  while (end < text.size()) {
    utf8proc_int32_t next = 0;
    const std::size_t length = read(end, next);
    if (length == 0 || SquareOrControl(next) || utf8proc_grapheme_break_stateful(previous, next, &state)) break;
    previous = next;
    end += length;
  }
  return end - at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // Characters: forward steps cover the text, and each step back lands where the step began.
  std::vector<std::size_t> starts;
  std::size_t width = 0;
  for (std::size_t at = 0; at < in.size();) {
    const platform::ShownCharacter shown = platform::ReadCharacter(in, at);
    Check(shown.length >= 1 && shown.length <= in.size() - at);
    Check(shown.length == platform::CharacterLengthAt(in, at));
    Check(shown.length == ReferenceLength(in, at));
    Check(shown.width >= 0 && shown.width <= 2);
    const std::string cellText = platform::CellText(shown.cell);
    Check(cellText.size() <= platform::kCellTextMax && SafeToShow(cellText));
    starts.push_back(at);
    width += static_cast<std::size_t>(shown.width);
    at += shown.length;
  }
  Check(platform::CharacterCount(in) == starts.size());
  Check(platform::ShownWidth(in) == width);
  for (std::size_t k = 1; k < starts.size(); ++k) Check(platform::CharacterStartBefore(in, starts[k]) == starts[k - 1]);
  if (!starts.empty()) Check(platform::CharacterStartBefore(in, in.size()) == starts.back());

  // A cut: a start of the text that ends between characters, within both limits.
  const std::size_t characters = size == 0 ? 0 : data[0] % 64;
  const std::size_t bytes = size < 2 ? 0 : data[1] * 2u;
  const std::string_view cut = platform::CutToCharacters(in, characters, bytes);
  Check(cut.size() <= bytes || cut.size() == 0 || (in.size() <= characters && in.size() <= bytes));
  Check(cut.size() <= in.size() && in.compare(0, cut.size(), cut) == 0);
  Check(cut.size() == in.size() || platform::CharacterCount(cut) <= characters);
  bool boundary = cut.size() == in.size();
  for (std::size_t start : starts) boundary |= start == cut.size();
  // Only a first character longer than the whole room is cut inside, between code points.
  const bool firstTooLong = !starts.empty() && characters > 0 && (starts.size() > 1 ? starts[1] : in.size()) > bytes;
  Check(boundary || (firstTooLong && cut.size() <= bytes && platform::CutToCodePoints(in, bytes) == cut));

  // What the screen and the log show.
  Check(SafeToShow(platform::ShownUtf8(in)));

  // Code page 437 text: its UTF-8 reads back as itself, and its glyphs are safe to show.
  Check(platform::Cp437FromUtf8(platform::Utf8FromCp437(in)) == std::string(in));
  const std::string glyphs = platform::Utf8GlyphsFromCp437(in);
  for (char c : glyphs) Check(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
  return 0;
}
