// What a cell of the screen holds: one character (a base with its marks, a sequence joined by
// zero-width joiners, a flag) as its UTF-8, at most kCellTextMax bytes of it. A character of
// up to four bytes is kept in the cell itself; a longer one is kept once in a store of such
// characters, the cell holding its number there, so that every cell stays eight bytes and
// two cells holding the same character compare equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace platform {

inline constexpr std::size_t kCellTextMax = 32;

// The cell holding `text` (1 to kCellTextMax bytes of UTF-8; longer text is cut to its first
// kCellTextMax bytes by the caller) in `attr` with `looks` and `flags` (cellflag).
Cell TextCell(std::string_view text, uint8_t attr, uint8_t looks = 0, uint8_t flags = 0);
// The cell showing CP437 character `ch` as its glyph (0 is an empty cell, shown blank).
Cell GlyphCell(uint8_t ch, uint8_t attr, uint8_t looks = 0);
// The packed text of the glyph of CP437 character `ch`, as a cell's `ch` holds it.
uint32_t GlyphCode(uint8_t ch);

// ---- Text as the screen shows it ------------------------------------------------------
// Text inside the client is UTF-8. A byte that is not part of valid UTF-8 shows as its CP437
// glyph, and so do the control bytes below 20h and 7Fh (NUL as a blank); the C1 controls, the
// bidirectional controls and the line and paragraph separators, which a terminal would act
// on, show as the small square; every other character as itself.

// One character of a text, as it is shown.
struct ShownCharacter {
  std::size_t length = 0;  // the bytes of the text it takes (at least 1)
  Cell cell;               // its text and flags; the caller sets attribute and looks
  int width = 1;           // columns: 0 for one that joins the character before it
};
// The character that starts at `at` (< text.size()).
ShownCharacter ReadCharacter(std::string_view text, std::size_t at);
// The bytes of the well-formed UTF-8 sequence (one code point) at text[at]; 0 when the bytes
// there are not one (an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
// The bytes of the character that starts at `at`.
std::size_t CharacterLengthAt(std::string_view text, std::size_t at);
// Where the character that ends at `at` (at > 0, at a character boundary) starts.
std::size_t CharacterStartBefore(std::string_view text, std::size_t at);
std::size_t CharacterCount(std::string_view text);
// The longest start of `text` of whole characters with at most `characters` of them and at
// most `bytes` bytes; a first character longer than `bytes` is cut between its code points.
std::string_view CutToCharacters(std::string_view text, std::size_t characters,
                                 std::size_t bytes = std::string_view::npos);
// The longest start of `text` of at most `bytes` bytes that ends between code points.
std::string_view CutToCodePoints(std::string_view text, std::size_t bytes);
// The columns the text takes on screen.
std::size_t ShownWidth(std::string_view text);
// The text as the screen shows it, as UTF-8 (for the log and file names): no control byte,
// nothing that is not UTF-8.
std::string ShownUtf8(std::string_view text);
// The cell for a character that joins `cell` (a mark after its base): the two texts together,
// cut as a cell's text is.
Cell JoinedCell(const Cell& cell, std::string_view joining);

// Appends a cell's UTF-8 to `out`: nothing for an empty cell or a continuation. A cell whose
// `ch` is one byte shows the CP437 glyph of that byte, so that no cell can hold a control.
void AppendCellText(const Cell& cell, std::string& out);
// A cell's UTF-8 ("" for an empty cell or a continuation).
std::string CellText(const Cell& cell);
// Whether the cell's text is one printable ASCII byte (or the cell is empty), shown in one
// column by every terminal.
inline bool IsAsciiCell(const Cell& cell) {
  return (cell.ch == 0 || (cell.ch >= 0x20 && cell.ch < 0x7F)) && cell.flags == 0;
}

// The store of long characters keeps those that a cell still holds. Cells live in video
// memory and in the places registered here (the scrollback); every other cell is made and
// placed in one of them before the next collection.
void RegisterCellStorage(std::span<const Cell> cells);
// The cells registered so are going away.
void UnregisterCellStorage(std::span<const Cell> cells);
// Frees the long characters that no registered cell holds, once the store has grown large:
// called where no cell is being made (before a line is laid out, before a row is drawn).
void CollectCellTextIfFull();
// Changes whenever a collection freed a long character, whose number a new one may then take:
// what was shown with the old number is to be drawn again.
uint32_t CellTextGeneration();
// How many long characters are kept (for tests).
std::size_t StoredCellTexts();
// Empties the store (a fresh process has it empty).
void ResetCellTextState();

}  // namespace platform
