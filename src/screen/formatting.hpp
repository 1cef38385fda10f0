// Formatting codes in text from the network, as today's clients write them: colour (^C with
// up to two digits, then a comma and up to two digits for the background), hexadecimal colour
// (^D RRGGBB[,RRGGBB]), bold (^B), underline (^_), italic (^]), strikethrough (^^), reverse
// (^V), monospace (^Q, which a terminal always is) and reset (^O). None of them is a cell.
#pragma once

#include <array>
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

// The DOS colour that shows mIRC colour `number` (0..98) as a foreground: 0..15 as the
// colour map has it, 16..98 as the nearest of the sixteen by their RGB values.
inline uint8_t ColourOfNumber(unsigned number);
// The DOS colour nearest to an RGB value (ties go to the lower colour number).
uint8_t NearestColour(uint32_t rgb);

// Whether `c` begins a formatting code.
bool IsFormattingCode(char c);

// Reads the formatting code at the start of `text` (text[0] is one: IsFormattingCode) into
// `style`; returns how many bytes it takes, the code itself and its numbers.
std::size_t ReadFormatting(std::string_view text, TextStyle& style);

// The reading of the codes is here, inline, as every coded line of a flood goes through it.
namespace formatting_detail {

constexpr char kBold = 0x02;
constexpr char kColour = 0x03;
constexpr char kHexColour = 0x04;
constexpr char kReset = 0x0F;
constexpr char kMonospace = 0x11;
constexpr char kReverse = 0x16;
constexpr char kItalic = 0x1D;
constexpr char kStrikethrough = 0x1E;
constexpr char kUnderline = 0x1F;

constexpr uint8_t kGrey = 7;
constexpr uint8_t kBlack = 0;
constexpr uint8_t kBoldColour = 15;
// A number that means the default colour: grey as a foreground, black as a background.
constexpr unsigned kDefaultNumber = 99;

// Every colour number 0..98 as its DOS colour (ColourOfNumber).
extern const std::array<uint8_t, 99> kNumberColours;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or two digits at text[at]: their number, and `at` moved past them; nothing when no digit.
inline bool TakeNumber(std::string_view text, std::size_t& at, unsigned& number) {
  if (at >= text.size() || !IsDigit(text[at])) return false;
  number = static_cast<unsigned>(text[at++] - '0');
  if (at < text.size() && IsDigit(text[at])) number = number * 10 + static_cast<unsigned>(text[at++] - '0');
  return true;
}

// Six hexadecimal digits at text[at]: their RGB value, and `at` moved past them.
inline bool TakeRgb(std::string_view text, std::size_t& at, uint32_t& rgb) {
  if (text.size() - at < 6) return false;
  uint32_t value = 0;
  for (std::size_t k = 0; k < 6; ++k) {
    const int digit = HexValue(text[at + k]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  rgb = value;
  at += 6;
  return true;
}

// Whether a background follows at text[at]: a comma and then the first character of one.
inline bool BackgroundFollows(std::string_view text, std::size_t at, bool hex) {
  return at + 1 < text.size() && text[at] == ',' && (hex ? HexValue(text[at + 1]) >= 0 : IsDigit(text[at + 1]));
}

inline uint8_t Background(uint8_t colour) { return colour & 0x07; }

inline void ResetColours(TextStyle& style) {
  style.foreground = kGrey;
  style.background = kBlack;
}

inline std::size_t ReadColour(std::string_view text, TextStyle& style) {
  std::size_t at = 1;
  unsigned number = 0;
  if (!TakeNumber(text, at, number)) {
    ResetColours(style);
    return at;
  }
  style.foreground = number == kDefaultNumber ? kGrey : ColourOfNumber(number);
  if (BackgroundFollows(text, at, false)) {
    ++at;
    TakeNumber(text, at, number);
    style.background = number == kDefaultNumber ? kBlack : Background(ColourOfNumber(number));
  }
  return at;
}

inline std::size_t ReadHexColour(std::string_view text, TextStyle& style) {
  std::size_t at = 1;
  uint32_t rgb = 0;
  if (!TakeRgb(text, at, rgb)) {
    ResetColours(style);
    return at;
  }
  style.foreground = NearestColour(rgb);
  if (BackgroundFollows(text, at, true)) {
    std::size_t background = at + 1;
    if (TakeRgb(text, background, rgb)) {
      style.background = Background(NearestColour(rgb));
      at = background;
    }
  }
  return at;
}

}  // namespace formatting_detail

inline uint8_t ColourOfNumber(unsigned number) {
  using namespace formatting_detail;
  return number < kNumberColours.size() ? kNumberColours[number] : kGrey;
}

inline bool IsFormattingCode(char c) {
  using namespace formatting_detail;
  switch (c) {
    case kBold: case kColour: case kHexColour: case kReset: case kMonospace:
    case kReverse: case kItalic: case kStrikethrough: case kUnderline:
      return true;
    default:
      return false;
  }
}

inline std::size_t ReadFormatting(std::string_view text, TextStyle& style) {
  using namespace formatting_detail;
  switch (text[0]) {
    case kColour:
      return ReadColour(text, style);
    case kHexColour:
      return ReadHexColour(text, style);
    case kBold:
      // Bold shows as bright white, and its end as grey, whatever the colour was.
      style.bold = !style.bold;
      style.foreground = style.bold ? kBoldColour : kGrey;
      return 1;
    case kReset:
      style = TextStyle{};
      return 1;
    case kUnderline:
      style.looks ^= platform::look::kUnderline;
      return 1;
    case kItalic:
      style.looks ^= platform::look::kItalic;
      return 1;
    case kStrikethrough:
      style.looks ^= platform::look::kStrikethrough;
      return 1;
    case kReverse:
      style.looks ^= platform::look::kReverse;
      return 1;
    default:  // monospace: every cell of a terminal already is
      return 1;
  }
}

}  // namespace screen
