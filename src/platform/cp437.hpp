// Code page 437, the character set of the colour text screen, and its Unicode equivalents.
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace platform
