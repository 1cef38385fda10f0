// Formatting codes in text from the network, as today's clients write them: colour (^C with
// up to two digits, then a comma and up to two digits for the background), hexadecimal colour
// (^D RRGGBB[,RRGGBB]), bold (^B), underline (^_), italic (^]), strikethrough (^^), reverse
// (^V), monospace (^Q, which a terminal always is) and reset (^O). None of them is a cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace screen {

// The formatting in force at a point of a line.
struct TextStyle {
  uint8_t foreground = 7;  // DOS colour 0..15
  uint8_t background = 0;  // DOS colour 0..7
  bool bold = false;
  uint8_t looks = 0;       // platform::look bits

  uint8_t Attr() const { return static_cast<uint8_t>(background << 4 | foreground); }
  bool operator==(const TextStyle&) const = default;
};

// The style that text written after a screen attribute has: its colours, no bold, no looks.
TextStyle StyleOfAttr(uint8_t attr);

// Whether `c` begins a formatting code.
bool IsFormattingCode(char c);

// Reads the formatting code at the start of `text` (text[0] is one: IsFormattingCode) into
// `style`; returns how many bytes it takes, the code itself and its numbers.
std::size_t ReadFormatting(std::string_view text, TextStyle& style);

// The DOS colour that shows mIRC colour `number` (0..98) as a foreground: 0..15 as the
// colour map has it, 16..98 as the nearest of the sixteen by their RGB values.
uint8_t ColourOfNumber(unsigned number);
// The DOS colour nearest to an RGB value (ties go to the lower colour number).
uint8_t NearestColour(uint32_t rgb);

}  // namespace screen
