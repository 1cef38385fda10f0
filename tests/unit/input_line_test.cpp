// The input line's editor: what typing and Backspace do at the cursor, and what part of a
// long line a row shows with the cursor in view.
#include <string>

#include <gtest/gtest.h>

#include "shell/input_line.hpp"

namespace {

namespace edit = shell::edit;

TEST(InputLineEdit, TypingAndBackspaceWorkAtTheCursor) {
  struct {
    const char* name;
    std::string line;
    std::size_t cursor;
    char typed;  // 0: Backspace
    bool done;
    std::string after;
    std::size_t cursorAfter;
  } const cases[] = {
      {"typed at the end", "abc", 3, 'd', true, "abcd", 4},
      {"typed in the middle", "abc", 1, 'x', true, "axbc", 2},
      {"typed at the start", "abc", 0, 'x', true, "xabc", 1},
      {"typed into a full line", std::string(5, 'a'), 5, 'b', false, std::string(5, 'a'), 5},
      {"backspace at the end", "abc", 3, 0, true, "ab", 2},
      {"backspace in the middle", "abc", 2, 0, true, "ac", 1},
      {"backspace at the start", "abc", 0, 0, false, "abc", 0},
      {"backspace on an empty line", "", 0, 0, false, "", 0},
      {"a cursor past the end stands at the end", "ab", 9, 'c', true, "abc", 3},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    std::size_t cursor = c.cursor;
    const bool done = c.typed != 0 ? edit::Insert(line, cursor, c.typed, 5) : edit::EraseBefore(line, cursor);
    EXPECT_EQ(done, c.done) << c.name;
    EXPECT_EQ(line, c.after) << c.name;
    EXPECT_EQ(cursor, c.cursorAfter) << c.name;
  }
}

TEST(InputLineEdit, ClearEmptiesTheLineAndPutsTheCursorAtItsStart) {
  std::string line = "typed";
  std::size_t cursor = 3;
  edit::Clear(line, cursor);
  EXPECT_EQ(line, "");
  EXPECT_EQ(cursor, 0u);
}

TEST(InputLineEdit, TheRowShowsThePartOfTheLineWithTheCursor) {
  struct {
    std::size_t length, cursor;
    std::size_t from;
    int cell;
  } const cases[] = {
      {0, 0, 0, 1},     {10, 10, 0, 11},  {79, 79, 0, 80},  {80, 80, 1, 80},
      {256, 256, 177, 80}, {256, 40, 0, 41}, {256, 100, 21, 80},
  };
  for (const auto& c : cases) {
    const edit::ShownPart part = edit::Shown(std::string(c.length, 'x'), c.cursor, 79);
    EXPECT_EQ(part.from, c.from) << "length " << c.length << ", cursor " << c.cursor;
    EXPECT_EQ(part.cursorCell, c.cell) << "length " << c.length << ", cursor " << c.cursor;
  }
}

}  // namespace
