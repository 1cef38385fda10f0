#include "platform/cell_text.hpp"

#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/cp437.hpp"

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

}  // namespace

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

void CollectCellTextIfFull() {
  if (gStore.used < kCollectAt) return;
  std::vector<bool> held(gStore.texts.size(), false);
  const auto mark = [&](std::span<const Cell> cells) {
    for (const Cell& cell : cells) {
      if (IsStored(cell.ch) && NumberOf(cell.ch) < held.size()) held[NumberOf(cell.ch)] = true;
    }
  };
  mark(Video().cells);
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
