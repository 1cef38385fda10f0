// Editing the input line: pure functions over the line's text and a cursor (the place
// between characters where typing goes in, 0 before the first), so that the loops that own
// a line share one editor and it can be tested without a screen.
#pragma once

#include <cstddef>
#include <string>

namespace shell::edit {

// Puts `c` in at the cursor and moves the cursor past it; false, changing nothing, when the
// line already holds `max` characters.
bool Insert(std::string& line, std::size_t& cursor, char c, std::size_t max);
// Backspace: removes the character before the cursor; false when there is none.
bool EraseBefore(std::string& line, std::size_t& cursor);
void Clear(std::string& line, std::size_t& cursor);

// What a row of `width` cells shows of the line: the characters from `from` on, with the
// cursor in cell `cursorCell` (from 1). The cursor is kept in view, in the cell after the
// row's last character at most.
struct ShownPart {
  std::size_t from = 0;
  int cursorCell = 1;
};
ShownPart Shown(const std::string& line, std::size_t cursor, std::size_t width);

}  // namespace shell::edit
