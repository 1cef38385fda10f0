/*
 * Translates between CP437 bytes and Unicode by table lookup. One table, kCp437, is the source;
 * from it the compiler builds the UTF-8 form of each byte, for output, and an index of the upper
 * half sorted by code point, for reading characters back. Everything is constant, so the lookups
 * need no set-up and may be called in any order. A change to kCp437 carries through to both
 * derived tables.
 */
#include "platform/cp437.hpp"

#include <algorithm>
#include <array>

namespace platform {
namespace {

// CP437 character -> Unicode code point. 0 shows as a blank; 1..31 and 127 are the symbols
// the PC's character generator draws for them.
constexpr std::array<char32_t, 256> kCp437 = {
    // 0x00
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 .. 0x7E: ASCII
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?',
    '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_',
    '`', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '{', '|', '}', '~', 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The bytes carry no terminator; `length` tells how many of them count, and the rest stay zero.
struct Utf8Glyph {
  std::array<char, 4> bytes{};
  uint8_t length = 0;
};

constexpr Utf8Glyph EncodeUtf8(char32_t cp) {
  Utf8Glyph glyph;
  if (cp < 0x80) {
    glyph.bytes[0] = static_cast<char>(cp);
    glyph.length = 1;
  } else if (cp < 0x800) {
    // Two bytes hold 5 and 6 bits: 00C7h gives C0h | 3 = C3h and 80h | 07h = 87h.
    glyph.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    glyph.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    glyph.length = 2;
  } else {  // every CP437 glyph lies in the Basic Multilingual Plane
    // Three bytes hold 4, 6 and 6 bits: 2592h gives E2h, 96h and 92h. A code point above FFFFh
    // would not fit this form, so the table must not hold one.
    glyph.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    glyph.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    glyph.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    glyph.length = 3;
  }
  return glyph;
}

constexpr std::array<Utf8Glyph, 256> BuildGlyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = EncodeUtf8(kCp437[i]);
  return glyphs;
}

// Encoded once at compile time and kept for the whole run, which is what lets Cp437Glyph hand out
// views instead of copies.
constexpr std::array<Utf8Glyph, 256> kGlyphs = BuildGlyphs();

constexpr uint8_t kFirstUpperHalf = 0x80;
constexpr std::size_t kUpperHalfSize = 128;

// The glyphs of 80h..FFh sorted by code point, for reading text back into bytes.
struct GlyphByte {
  char32_t codePoint;
  uint8_t ch;
};

constexpr std::array<GlyphByte, kUpperHalfSize> BuildUpperHalfIndex() {
  std::array<GlyphByte, kUpperHalfSize> index{};
  for (std::size_t i = 0; i < kUpperHalfSize; ++i) {
    // Each code point is paired with its byte before sorting, since its position no longer tells
    // the byte afterwards: the first pair made is 00C7h with 80h, but the first after sorting is
    // 00A0h with FFh.
    index[i] = {kCp437[kFirstUpperHalf + i], static_cast<uint8_t>(kFirstUpperHalf + i)};
  }
  // The binary search in Cp437FromCodePoint depends on this order. The 128 code points all differ,
  // so each has exactly one byte.
  std::sort(index.begin(), index.end(),
            [](const GlyphByte& a, const GlyphByte& b) { return a.codePoint < b.codePoint; });
  return index;
}

constexpr std::array<GlyphByte, kUpperHalfSize> kUpperHalfIndex = BuildUpperHalfIndex();

}  // namespace

// Every value of `ch` is a valid index into the 256 entries. The view points into kGlyphs and
// stays valid, but has no terminating zero.
std::string_view Cp437Glyph(uint8_t ch) {
  const Utf8Glyph& glyph = kGlyphs[ch];
  return {glyph.bytes.data(), glyph.length};
}

char32_t Cp437CodePoint(uint8_t ch) { return kCp437[ch]; }

std::optional<uint8_t> Cp437FromCodePoint(char32_t codePoint) {
  const auto* found = std::lower_bound(
      kUpperHalfIndex.begin(), kUpperHalfIndex.end(), codePoint,
      [](const GlyphByte& entry, char32_t cp) { return entry.codePoint < cp; });
  // The search stops at the first entry not below the code point, so a match still has to be
  // checked: 'A' (41h) stops at 00A0h and gives nothing, 263Ah lies past the last entry, 25A0h,
  // and reaches the end, and 00E9h is found and gives 82h. The end is tested first because it must
  // not be dereferenced.
  if (found == kUpperHalfIndex.end() || found->codePoint != codePoint) return std::nullopt;
  return found->ch;
}

}  // namespace platform
