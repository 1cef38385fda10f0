// Code page 437, the character set of the colour text screen, and its Unicode equivalents.
#pragma once

#include <cstdint>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 bytes that show CP437 character `ch` on a Unicode terminal. Every one of the 256
// characters has a printable glyph (0 is a blank, 1..31 and 127 are the PC's symbols), so a
// cell's byte can never reach the terminal as a control character.
std::string_view Cp437Glyph(uint8_t ch);

// The Unicode code point of CP437 character `ch` (0 gives a blank).
char32_t Cp437CodePoint(uint8_t ch);

// The CP437 byte 0x80..0xFF that shows `codePoint`, when code page 437 has it. The bytes
// below 0x80 are not given out: they arrive from the keyboard as themselves.
std::optional<uint8_t> Cp437FromCodePoint(char32_t codePoint);

// ---- Text in code page 437 -------------------------------------------------------------
// The client's text is UTF-8 (platform/cell_text.hpp); these convert text that is CP437: a
// settings file that is not UTF-8, and a peer's text read as CP437 before.

// A line read as UTF-8 into CP437 bytes. Bytes 00h..7Fh stay themselves; a character that is
// the glyph of a byte 80h..FFh becomes that byte; invisible characters (combining marks,
// format characters, variation selectors, tags) are dropped; every other character becomes
// one FEh (a small square). Bytes that are not well-formed UTF-8 stay the bytes they are.
std::string Cp437FromUtf8(std::string line);
// The same, in place.
void ReadUtf8InPlace(std::string& line);

// CP437 text as UTF-8: bytes 80h..FFh as the UTF-8 of their glyph, every other byte as it is.
std::string Utf8FromCp437(std::string_view text);

// Text for a file or a file name: every byte as the UTF-8 of the glyph the screen shows for
// it (NUL as a blank), so no control byte is ever written raw.
std::string Utf8GlyphsFromCp437(std::string_view text);

}  // namespace platform
