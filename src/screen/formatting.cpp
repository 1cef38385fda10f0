/*
 * Reduces the colours of formatting codes to the sixteen DOS colours for the inline readers in the
 * header. Colour numbers are resolved once into a table that those readers index, while a
 * hexadecimal colour is searched for at each call. Numbers from 16 up and hexadecimal colours
 * share one search, so equal RGB values give equal results.
 */
#include "screen/formatting.hpp"

#include <array>

namespace screen {
namespace {

using namespace formatting_detail;

// mIRC colour number to DOS colour, for 0..15.
constexpr std::array<uint8_t, 16> kColourMap = {15, 0, 1, 2, 12, 4, 5, 6, 14, 10, 3, 11, 9, 13, 8, 7};

// The RGB values mIRC gives its colours 16..98.
constexpr std::array<uint32_t, 83> kExtendedRgb = {
    0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472c, 0x004747, 0x002747, 0x000047, 0x2e0047, 0x470047, 0x47002a,
    0x740000, 0x743a00, 0x747400, 0x517400, 0x007400, 0x007449, 0x007474, 0x004074, 0x000074, 0x4b0074, 0x740074, 0x740045,
    0xb50000, 0xb56300, 0xb5b500, 0x7db500, 0x00b500, 0x00b571, 0x00b5b5, 0x0063b5, 0x0000b5, 0x7500b5, 0xb500b5, 0xb5006b,
    0xff0000, 0xff8c00, 0xffff00, 0xb2ff00, 0x00ff00, 0x00ffa0, 0x00ffff, 0x008cff, 0x0000ff, 0xa500ff, 0xff00ff, 0xff0098,
    0xff5959, 0xffb459, 0xffff71, 0xcfff60, 0x6fff6f, 0x65ffc9, 0x6dffff, 0x59b4ff, 0x5959ff, 0xc459ff, 0xff66ff, 0xff59bc,
    0xff9c9c, 0xffd39c, 0xffff9c, 0xe2ff9c, 0x9cff9c, 0x9cffdb, 0x9cffff, 0x9cd3ff, 0x9c9cff, 0xdc9cff, 0xff9cff, 0xff94d3,
    0x000000, 0x131313, 0x282828, 0x363636, 0x4d4d4d, 0x656565, 0x818181, 0x9f9f9f, 0xbcbcbc, 0xe2e2e2, 0xffffff,
};

// The sixteen colours of the VGA text screen, by DOS colour number.
constexpr std::array<uint32_t, 16> kVgaRgb = {
    0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
    0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
};

constexpr uint8_t NearestOf(uint32_t rgb) {
  uint8_t best = 0;
  long bestDistance = -1;
  for (std::size_t k = 0; k < kVgaRgb.size(); ++k) {
    long distance = 0;
    for (int shift : {16, 8, 0}) {
      // Both channels become signed before the subtraction, as an unsigned difference below zero
      // would wrap.
      const long d = static_cast<long>((rgb >> shift) & 0xFF) - static_cast<long>((kVgaRgb[k] >> shift) & 0xFF);
      distance += d * d;
    }
    // The strict comparison keeps the lower number on a tie; -1 marks that nothing is measured
    // yet. 0x740000 is 13456 from black but 2916 from 0xaa0000, so it gives 4.
    if (bestDistance < 0 || distance < bestDistance) {
      best = static_cast<uint8_t>(k);
      bestDistance = distance;
    }
  }
  return best;
}

// Every colour number 0..98 as its DOS colour, worked out once.
constexpr std::array<uint8_t, 99> MakeNumberColours() {
  std::array<uint8_t, 99> colours{};
  for (std::size_t n = 0; n < colours.size(); ++n) {
    // Number 16 reads entry 0 and 98 reads entry 82, the last, so the two tables' sizes must add
    // up to 99.
    colours[n] = n < kColourMap.size() ? kColourMap[n] : NearestOf(kExtendedRgb[n - kColourMap.size()]);
  }
  return colours;
}
}  // namespace

const std::array<uint8_t, 99> formatting_detail::kNumberColours = MakeNumberColours();

// The background loses its top bit: 0x9F gives foreground 15 and background 1, and Attr() then
// returns 0x1F.
TextStyle StyleOfAttr(uint8_t attr) {
  TextStyle style;
  style.foreground = attr & 0x0F;
  style.background = Background(static_cast<uint8_t>(attr >> 4));
  return style;
}

uint8_t NearestColour(uint32_t rgb) { return NearestOf(rgb); }

}  // namespace screen
