// Editing the input line: pure functions over the line's text and a cursor (the place
// between characters where typing goes in, 0 before the first), so that the loops that own
// a line share one editor and it can be tested without a screen.
//
// The line is UTF-8 text; the cursor is a byte offset that always lies between characters
// (platform/cell_text.hpp), and every limit and movement counts characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::edit {

// Puts `character` (one byte, or the UTF-8 of one character) in at the cursor and moves the cursor
// past it; false, changing nothing, when the line already holds `max` characters.
bool Insert(std::string& line, std::size_t& cursor, std::string_view character, std::size_t max);
inline bool Insert(std::string& line, std::size_t& cursor, char c, std::size_t max) {
  return Insert(line, cursor, std::string_view(&c, 1), max);
}
// Puts `text` in at the cursor, character by character, until the line holds `max`
// characters; false when some of it did not fit.
bool InsertText(std::string& line, std::size_t& cursor, std::string_view text, std::size_t max);
// Backspace: removes the character before the cursor; false when there is none.
bool EraseBefore(std::string& line, std::size_t& cursor);
// Delete: removes the character under the cursor; false when the cursor is at the end.
bool EraseAt(std::string& line, std::size_t& cursor);
void Clear(std::string& line, std::size_t& cursor);

// One character to the left or right; false when the cursor is already at that end.
bool MoveLeft(const std::string& line, std::size_t& cursor);
bool MoveRight(const std::string& line, std::size_t& cursor);
// Words are runs of characters other than blanks. Left: to the start of the word before the
// cursor (or of the one it is in); right: to the end of the word after it (or of the one it
// is in).
void MoveWordLeft(const std::string& line, std::size_t& cursor);
void MoveWordRight(const std::string& line, std::size_t& cursor);

// The cuts of Ctrl+U, Ctrl+K and Ctrl+W: each removes part of the line and gives the text it
// removed ("" when there was none, the line unchanged). To the start: the characters before
// the cursor; to the end: those from the cursor on; the word before: the blanks before the
// cursor and the word before them (what MoveWordLeft passes over).
std::string CutToStart(std::string& line, std::size_t& cursor);
std::string CutToEnd(std::string& line, std::size_t& cursor);
std::string CutWordBefore(std::string& line, std::size_t& cursor);

// What a row of `width` cells shows of the line: the characters from `from` on (a byte
// offset; `firstShown` counts the characters before it), with the cursor in cell
// `cursorCell` (from 1). A wide character takes two cells.
//
// With the cursor at the end, the row shows the last characters that fill `width` cells and
// the cursor in the cell after them. Elsewhere the cursor stands on a character of the row: the row starts
// where it started last time (`lastFirstShown`) and scrolls only as far as the cursor needs,
// and never so far that cells at the end stay empty while characters before the row are
// hidden.
struct ShownPart {
  std::size_t from = 0;
  std::size_t firstShown = 0;
  int cursorCell = 1;
};
ShownPart Shown(const std::string& line, std::size_t cursor, std::size_t width,
                std::size_t lastFirstShown = 0);

// The word before the cursor: from the blank before it (or the line's start) to the cursor.
std::size_t WordStart(const std::string& line, std::size_t cursor);

}  // namespace shell::edit
