/*
 * Edits a UTF-8 line through a byte cursor, leaving the finding of character boundaries to the
 * platform helpers so that no step splits a character. A cursor past the end is first pulled back
 * to the line's size. The word moves are built from the single-character moves, and the cuts share
 * one helper that removes a range. Shown works out which part of a long line fits the row.
 */
#include "shell/input_line.hpp"

#include <algorithm>
#include <vector>

#include "platform/cell_text.hpp"

namespace shell::edit {
namespace {

// Needs a cursor above 0; callers test that first.
bool BlankBefore(const std::string& line, std::size_t cursor) {
  return line[platform::CharacterStartBefore(line, cursor)] == ' ';
}

// Removes line[from, to) and gives it; the cursor goes to `from`.
std::string CutRange(std::string& line, std::size_t& cursor, std::size_t from, std::size_t to) {
  std::string cut = line.substr(from, to - from);
  line.erase(from, to - from);
  // `from` and `to` are copies, so a caller may pass the cursor itself as either of them.
  cursor = from;
  return cut;
}

}  // namespace

bool Insert(std::string& line, std::size_t& cursor, std::string_view character, std::size_t max) {
  // The limit counts characters, not bytes, and is tested before the cursor is clamped, so a
  // refusal leaves both arguments alone.
  if (platform::CharacterCount(line) >= max) return false;
  cursor = std::min(cursor, line.size());
  line.insert(cursor, character);
  cursor += character.size();
  return true;
}

bool InsertText(std::string& line, std::size_t& cursor, std::string_view text, std::size_t max) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = platform::CharacterLengthAt(text, at);
    // What went in before the refusal stays: "wxyz" at the end of "abc" with max 5 leaves "abcwx".
    if (!Insert(line, cursor, text.substr(at, length), max)) return false;
    at += length;
  }
  return true;
}

bool EraseBefore(std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  if (cursor == 0) return false;
  const std::size_t start = platform::CharacterStartBefore(line, cursor);
  line.erase(start, cursor - start);
  cursor = start;
  return true;
}

bool EraseAt(std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  if (cursor == line.size()) return false;
  line.erase(cursor, platform::CharacterLengthAt(line, cursor));
  return true;
}

void Clear(std::string& line, std::size_t& cursor) {
  line.clear();
  cursor = 0;
}

bool MoveLeft(const std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  if (cursor == 0) return false;
  cursor = platform::CharacterStartBefore(line, cursor);
  return true;
}

bool MoveRight(const std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  if (cursor == line.size()) return false;
  cursor += platform::CharacterLengthAt(line, cursor);
  return true;
}

// Passes blanks first, then the word: in "ab cd  " from 7 to 5, then to 3.
void MoveWordLeft(const std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  while (cursor > 0 && BlankBefore(line, cursor)) MoveLeft(line, cursor);
  while (cursor > 0 && !BlankBefore(line, cursor)) MoveLeft(line, cursor);
}

void MoveWordRight(const std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  while (cursor < line.size() && line[cursor] == ' ') MoveRight(line, cursor);
  while (cursor < line.size() && line[cursor] != ' ') MoveRight(line, cursor);
}

std::string CutToStart(std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  return CutRange(line, cursor, 0, cursor);
}

std::string CutToEnd(std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  return CutRange(line, cursor, cursor, line.size());
}

std::string CutWordBefore(std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  std::size_t start = cursor;
  // Moves a copy, as the cursor still marks the end of the cut: "say hello  " from 11 gives start
  // 4 and cuts "hello  ".
  MoveWordLeft(line, start);
  return CutRange(line, cursor, start, cursor);
}

ShownPart Shown(const std::string& line, std::size_t cursor, std::size_t width, std::size_t lastFirstShown) {
  cursor = std::min(cursor, line.size());
  // Each character's place and columns (a wide one takes two).
  std::vector<std::size_t> starts, widths;
  for (std::size_t at = 0; at < line.size();) {
    const platform::ShownCharacter shown = platform::ReadCharacter(line, at);
    starts.push_back(at);
    // Every character counts for at least one column, even if its reported width is zero or less.
    widths.push_back(static_cast<std::size_t>(std::max(shown.width, 1)));
    at += shown.length;
  }
  const std::size_t count = starts.size();
  // Index of the character under the cursor, or count when the cursor is at the end.
  const std::size_t before = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), cursor) - starts.begin());
  const auto columns = [&](std::size_t from, std::size_t to) {
    std::size_t sum = 0;
    for (std::size_t k = from; k < to; ++k) sum += widths[k];
    return sum;
  };
  // The first character from which the rest of the line fills the row.
  std::size_t lastFirst = 0;
  while (lastFirst < count && columns(lastFirst, count) > width) ++lastFirst;
  // With 15 one-cell characters and width 10, lastFirst is 5. A cursor at the end gives first 5
  // and cell 11; at 14, coming from first 0, the row scrolls to 5 and the cell is 10; at 3, coming
  // from 5, it goes back to 3 and the cell is 1.
  std::size_t first;
  if (cursor == line.size()) {
    first = lastFirst;
  } else {
    first = std::min(lastFirstShown, lastFirst);
    if (before < first) first = before;
    while (first < before && columns(first, before + 1) > width) ++first;
  }
  // An empty line has no entry in starts, so the offset is then the line's size.
  const std::size_t from = first < count ? starts[first] : line.size();
  return {from, first, static_cast<int>(columns(first, before)) + 1};
}

// Unlike MoveWordLeft it skips no blanks: "hi al" at 5 gives 3, but "hi " at 3 stays at 3, an
// empty word.
std::size_t WordStart(const std::string& line, std::size_t cursor) {
  cursor = std::min(cursor, line.size());
  while (cursor > 0 && !BlankBefore(line, cursor)) cursor = platform::CharacterStartBefore(line, cursor);
  return cursor;
}

}  // namespace shell::edit
