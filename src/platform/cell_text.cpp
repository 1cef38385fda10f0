#include "platform/cell_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/cp437.hpp"

#include <utf8proc.h>

namespace platform {
namespace {

constexpr uint32_t kStoredMark = 0xFF;  // the lowest byte of a long character's `ch`
constexpr int kNumberShift = 8;
// The store is collected once it holds this many: more than the scrollback and video memory
// together can show, so that a collection always leaves room for the lines to come.
constexpr std::size_t kCollectAt = 24576;

struct StoredText {
  uint8_t size = 0;
  bool used = false;
  std::array<char, kCellTextMax> bytes{};
  std::string_view Text() const { return {bytes.data(), size}; }
};

struct Store {
  std::deque<StoredText> texts;  // a deque: the index's views stay valid as it grows
  std::vector<uint32_t> freeNumbers;
  std::unordered_map<std::string_view, uint32_t> numbers;
  std::size_t used = 0;
  uint32_t generation = 0;
};
Store gStore;

std::vector<std::span<const Cell>>& Storages() {
  static std::vector<std::span<const Cell>> storages;
  return storages;
}

constexpr uint32_t Pack(std::string_view text) {
  uint32_t packed = 0;
  for (std::size_t k = 0; k < text.size(); ++k) packed |= static_cast<uint32_t>(static_cast<uint8_t>(text[k])) << (8 * k);
  return packed;
}

std::array<uint32_t, 256> MakeGlyphCodes() {
  std::array<uint32_t, 256> codes{};  // 0 stays an empty cell
  for (std::size_t ch = 1; ch < codes.size(); ++ch) codes[ch] = Pack(Cp437Glyph(static_cast<uint8_t>(ch)));
  return codes;
}

const std::array<uint32_t, 256>& GlyphCodes() {
  static const std::array<uint32_t, 256> codes = MakeGlyphCodes();
  return codes;
}

// Where `text` is cut to at most kCellTextMax bytes without splitting a character.
std::string_view CutToCell(std::string_view text) {
  if (text.size() <= kCellTextMax) return text;
  std::size_t size = kCellTextMax;
  while (size > 0 && (static_cast<uint8_t>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

uint32_t StoreText(std::string_view text) {
  if (auto found = gStore.numbers.find(text); found != gStore.numbers.end()) return found->second;
  uint32_t number;
  if (!gStore.freeNumbers.empty()) {
    number = gStore.freeNumbers.back();
    gStore.freeNumbers.pop_back();
  } else {
    number = static_cast<uint32_t>(gStore.texts.size());
    gStore.texts.emplace_back();
  }
  StoredText& stored = gStore.texts[number];
  stored.size = static_cast<uint8_t>(text.size());
  stored.used = true;
  std::memcpy(stored.bytes.data(), text.data(), text.size());
  gStore.numbers.emplace(stored.Text(), number);
  ++gStore.used;
  return number;
}

// A stored character's number counts from 1 in `ch`, so that a lone byte FFh is not one.
bool IsStored(uint32_t ch) { return (ch & 0xFF) == kStoredMark && ch > 0xFF; }
uint32_t NumberOf(uint32_t ch) { return (ch >> kNumberShift) - 1; }

// A well-formed UTF-8 sequence at text[at]: its code point and length; length 0 when the
// bytes there are not one.
struct Sequence {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
// Read here rather than with utf8proc_iterate, as every character of a line passes: the same
// well-formed forms (no overlong form, no surrogate, nothing past U+10FFFF).
Sequence ReadSequence(std::string_view text, std::size_t at) {
  const std::size_t left = text.size() - at;
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[at + k]); };
  const auto continues = [&](std::size_t k) { return k < left && (byte(k) & 0xC0) == 0x80; };
  const uint8_t first = byte(0);
  if (first < 0x80) return {first, 1};
  if (first < 0xC2 || first > 0xF4) return {};
  if (first < 0xE0) {
    if (!continues(1)) return {};
    return {static_cast<char32_t>((first & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  // The second byte's range: narrower after E0h (no overlong form), EDh (no surrogate), F0h
  // (no overlong form) and F4h (nothing past U+10FFFF).
  if (left < 2) return {};
  const uint8_t second = byte(1);
  const uint8_t low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
  const uint8_t high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high || !continues(2)) return {};
  if (first < 0xF0) {
    return {static_cast<char32_t>((first & 0x0F) << 12 | (second & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
  }
  if (!continues(3)) return {};
  return {static_cast<char32_t>((first & 0x07) << 18 | (second & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)), 4};
}

constexpr std::string_view kSquareUtf8 = "\xe2\x96\xa0";
constexpr char32_t kEmojiPresentation = 0xFE0F;

// Characters that a terminal acts on, or that reorder what follows: shown as the square.
bool ShowsAsSquare(char32_t cp) {
  if (cp < 0x80 || (cp > 0x9F && cp < 0x200E) || cp > 0x2069) return false;
  return cp <= 0x9F || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

bool IsRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Characters that join nothing before them and that nothing but a prepended mark joins: ASCII
// and Latin below the combining marks, the CJK ideographs, the kana letters and the Hangul
// syllables (which only a leading jamo joins). Text in these scripts is read with no rule of
// utf8proc's at each character.
bool JoinsNothing(char32_t cp) {
  return cp < 0x300 || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3041 && cp <= 0x3096) ||
         (cp >= 0x30A1 && cp <= 0x30FA) || (cp >= 0xAC00 && cp <= 0xD7A3);
}

// Whether there is a boundary between `previous` and `next` that none of utf8proc's rules with
// state can take away: `next` joins nothing, and `previous` is no prepended mark (nor, before a
// Hangul syllable, a leading jamo), nor a zero-width joiner, after which © and ® may go on
// an emoji sequence. Every other pair is left to utf8proc.
constexpr char32_t kZeroWidthJoiner = 0x200D;
bool PlainBoundary(char32_t previous, char32_t next) {
  if (!JoinsNothing(next)) return false;
  if (previous < 0x600 || JoinsNothing(previous)) return true;
  if (previous == kZeroWidthJoiner) return false;
  const auto boundclass = utf8proc_get_property(static_cast<utf8proc_int32_t>(previous))->boundclass;
  if (boundclass == UTF8PROC_BOUNDCLASS_PREPEND) return false;
  return next < 0xAC00 || boundclass != UTF8PROC_BOUNDCLASS_L;
}

// Whether CP437 has `cp` as one of its glyphs: the frame and symbols every terminal shows in
// one column.
bool IsCp437Glyph(char32_t cp) {
  if (Cp437FromCodePoint(cp)) return true;
  for (int ch = 1; ch < 0x20; ++ch) {
    if (Cp437CodePoint(static_cast<uint8_t>(ch)) == cp) return true;
  }
  return cp == Cp437CodePoint(0x7F);
}

// Whether terminals may give `cp`, the first of a character of `codePoints`, another width
// than utf8proc does: a sequence (variation selectors, joiners, marks, flags), an emoji, a
// symbol that may be drawn as one, or a character of East Asian ambiguous width among the
// symbols (arrows, mathematical signs, circled numbers) and the private use area, which a
// terminal set for East Asian text draws in two columns. The CP437 glyphs are not: the frame
// is drawn with them, and every terminal gives them one column.
bool WidthUncertain(char32_t cp, std::size_t codePoints) {
  if (codePoints > 1 || cp >= 0x1F000) return true;
  if (JoinsNothing(cp)) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;
  if (cp < 0x2000) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  const bool symbol = category == UTF8PROC_CATEGORY_SO ||
                      (cp < 0x2C00 && (category == UTF8PROC_CATEGORY_SM || category == UTF8PROC_CATEGORY_NO));
  return symbol && !IsCp437Glyph(cp);
}

ShownCharacter GlyphCharacter(uint8_t byte) {
  ShownCharacter shown;
  shown.length = 1;
  shown.cell.ch = byte == 0 ? 0 : GlyphCode(byte);
  return shown;
}

}  // namespace

ShownCharacter ReadCharacter(std::string_view text, std::size_t at) {
  const auto first = static_cast<uint8_t>(text[at]);
  if (first < 0x20 || first == 0x7F) return GlyphCharacter(first);
  if (first < 0x80 && (at + 1 == text.size() || static_cast<uint8_t>(text[at + 1]) < 0x80)) {
    ShownCharacter ascii;
    ascii.length = 1;
    ascii.cell.ch = first;
    return ascii;
  }
  const Sequence lead = ReadSequence(text, at);
  if (lead.length == 0) return GlyphCharacter(first);
  ShownCharacter shown;
  if (ShowsAsSquare(lead.codePoint)) {
    shown.length = lead.length;
    shown.cell = TextCell(kSquareUtf8, 0);
    return shown;
  }
  // The character runs on as long as utf8proc finds no boundary.
  std::size_t end = at + lead.length;
  std::size_t codePoints = 1;
  bool emojiPresentation = false;
  // The widest code point gives the character's width: a base after a prepended mark counts,
  // and so does a wide syllable after its leading jamo.
  int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(lead.codePoint));
  utf8proc_int32_t state = 0;
  char32_t previous = lead.codePoint;
  while (end < text.size()) {
    if (static_cast<uint8_t>(text[end]) < 0x20) break;
    const Sequence next = ReadSequence(text, end);
    if (next.length == 0 || ShowsAsSquare(next.codePoint) || PlainBoundary(previous, next.codePoint)) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next.codePoint), &state)) {
      break;
    }
    emojiPresentation |= next.codePoint == kEmojiPresentation;
    width = std::max(width, utf8proc_charwidth(static_cast<utf8proc_int32_t>(next.codePoint)));
    previous = next.codePoint;
    end += next.length;
    ++codePoints;
  }
  shown.length = end - at;
  if (emojiPresentation || (IsRegionalIndicator(lead.codePoint) && codePoints > 1)) width = 2;
  shown.width = std::clamp(width, 0, 2);
  uint8_t flags = 0;
  if (shown.width == 2) flags |= cellflag::kWide;
  if (WidthUncertain(lead.codePoint, codePoints)) flags |= cellflag::kPlaceAfter;
  shown.cell = TextCell(text.substr(at, shown.length), 0, 0, flags);
  return shown;
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  return at < text.size() ? ReadSequence(text, at).length : 0;
}

std::size_t CharacterLengthAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<uint8_t>(text[at]);
  if (byte < 0x80 && (at + 1 == text.size() || static_cast<uint8_t>(text[at + 1]) < 0x80)) return 1;
  return ReadCharacter(text, at).length;
}

std::size_t CharacterStartBefore(std::string_view text, std::size_t at) {
  std::size_t start = 0;
  for (std::size_t next = 0; next < at; next += CharacterLengthAt(text, next)) start = next;
  return start;
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += CharacterLengthAt(text, at)) ++count;
  return count;
}

std::string_view CutToCodePoints(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t size = bytes;
  while (size > 0 && (static_cast<uint8_t>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

std::string_view CutToCharacters(std::string_view text, std::size_t characters, std::size_t bytes) {
  if (text.size() <= characters && text.size() <= bytes) return text;
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < characters; ++count) {
    const std::size_t length = CharacterLengthAt(text, at);
    if (length > bytes - at) {
      // A first character longer than the whole room (a pile of marks) could never be kept
      // whole: it is cut between code points, so that the text is not lost.
      if (at == 0) at = CutToCodePoints(text, bytes).size();
      break;
    }
    at += length;
  }
  return text.substr(0, at);
}

std::size_t ShownWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const ShownCharacter shown = ReadCharacter(text, at);
    width += static_cast<std::size_t>(shown.width);
    at += shown.length;
  }
  return width;
}

std::string ShownUtf8(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const ShownCharacter character = ReadCharacter(text, at);
    if (character.cell.ch == 0) {
      shown += ' ';
    } else {
      AppendCellText(character.cell, shown);
    }
    at += character.length;
  }
  return shown;
}

Cell JoinedCell(const Cell& cell, std::string_view joining) {
  std::string text;
  text.reserve(kCellTextMax + joining.size() + 1);
  AppendCellText(cell, text);
  if (text.empty()) text.push_back(' ');
  text.append(joining.data(), joining.size());
  return TextCell(text, cell.attr, cell.looks, cell.flags | cellflag::kPlaceAfter);
}

Cell TextCell(std::string_view text, uint8_t attr, uint8_t looks, uint8_t flags) {
  text = CutToCell(text);
  Cell cell;
  cell.attr = attr;
  cell.looks = looks;
  cell.flags = flags;
  if (text.size() <= 4 && (text.empty() || static_cast<uint8_t>(text[0]) != kStoredMark)) {
    cell.ch = Pack(text);
  } else {
    cell.ch = (StoreText(text) + 1) << kNumberShift | kStoredMark;
  }
  return cell;
}

uint32_t GlyphCode(uint8_t ch) { return GlyphCodes()[ch]; }

Cell GlyphCell(uint8_t ch, uint8_t attr, uint8_t looks) { return Cell{GlyphCode(ch), attr, looks}; }

void AppendCellText(const Cell& cell, std::string& out) {
  if ((cell.flags & cellflag::kContinuation) != 0) return;
  if (IsStored(cell.ch)) {
    const uint32_t number = NumberOf(cell.ch);
    if (number < gStore.texts.size()) out += gStore.texts[number].Text();
    return;
  }
  // One byte is a CP437 character, shown as its glyph: no control byte is ever given out. A
  // printable ASCII character is its own glyph (the log takes a flood of them).
  if (cell.ch >= 0x20 && cell.ch < 0x7F) {
    out += static_cast<char>(cell.ch);
    return;
  }
  if (cell.ch < 0x100) {
    if (cell.ch != 0) out += Cp437Glyph(static_cast<uint8_t>(cell.ch));
    return;
  }
  for (uint32_t packed = cell.ch; packed != 0; packed >>= 8) out += static_cast<char>(packed & 0xFF);
}

std::string CellText(const Cell& cell) {
  std::string text;
  AppendCellText(cell, text);
  return text;
}

void RegisterCellStorage(std::span<const Cell> cells) { Storages().push_back(cells); }

void UnregisterCellStorage(std::span<const Cell> cells) {
  std::erase_if(Storages(), [&](std::span<const Cell> kept) { return kept.data() == cells.data(); });
}

void CollectCellTextIfFull() {
  if (gStore.used < kCollectAt) return;
  std::vector<bool> held(gStore.texts.size(), false);
  const auto mark = [&](std::span<const Cell> cells) {
    for (const Cell& cell : cells) {
      if (IsStored(cell.ch) && NumberOf(cell.ch) < held.size()) held[NumberOf(cell.ch)] = true;
    }
  };
  mark(VideoAsItStands().cells);
  for (const auto& cells : Storages()) mark(cells);
  bool freed = false;
  for (uint32_t number = 0; number < gStore.texts.size(); ++number) {
    StoredText& stored = gStore.texts[number];
    if (!stored.used || held[number]) continue;
    gStore.numbers.erase(stored.Text());
    stored.used = false;
    gStore.freeNumbers.push_back(number);
    --gStore.used;
    freed = true;
  }
  if (freed) ++gStore.generation;
}

uint32_t CellTextGeneration() { return gStore.generation; }

std::size_t StoredCellTexts() { return gStore.used; }

void ResetCellTextState() {
  const uint32_t generation = gStore.generation + 1;  // what any presenter showed is stale
  gStore = Store{};
  gStore.generation = generation;
}

}  // namespace platform
