// The input line's editor: what typing and Backspace do at the cursor, and what part of a
// long line a row shows with the cursor in view.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ascii.hpp"
#include "platform/cp437.hpp"
#include "shell/completion.hpp"
#include "shell/history.hpp"
#include "shell/input_line.hpp"

namespace {

namespace edit = shell::edit;

// Both edits change line and cursor in place and tell whether they did anything. A refused edit
// must leave both as they were, as with Backspace at 0 or a sixth character where five are
// allowed. A cursor past the end is brought back first: 9 in "ab" counts as 2, so typing c gives
// "abc" and 3.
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
    // The limit of 5 makes the row of five letters a full line; 0 picks Backspace, so a NUL cannot
    // be typed here.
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

// Cells count from 1, so for these one-cell letters the cursor's cell is cursor - from + 1. The
// text has 79 cells, and cell 80 is for a cursor after the last character. At 80 of 80 the row
// starts at 1 and the cursor is in cell 80; at 100 of 256 a character lies under the cursor, which
// must stay within the 79, so the row starts at 22.
TEST(InputLineEdit, TheRowShowsThePartOfTheLineWithTheCursor) {
  struct {
    std::size_t length, cursor;
    std::size_t from;
    int cell;
  } const cases[] = {
      {0, 0, 0, 1},     {10, 10, 0, 11},  {79, 79, 0, 80},  {80, 80, 1, 80},
      {256, 256, 177, 80}, {256, 40, 0, 41}, {256, 100, 22, 79},
  };
  for (const auto& c : cases) {
    const edit::ShownPart part = edit::Shown(std::string(c.length, 'x'), c.cursor, 79);
    EXPECT_EQ(part.from, c.from) << "length " << c.length << ", cursor " << c.cursor;
    EXPECT_EQ(part.cursorCell, c.cell) << "length " << c.length << ", cursor " << c.cursor;
  }
}

// Characters of several bytes in tests: € (3 bytes of UTF-8) and 😀 (4).
const std::string kEuro = "€";
const std::string kGrin = "😀";

// Keys as the editor is given them, one letter each: < > left and right, [ ] word left and
// right, ^ $ home and end, D delete, B backspace; any other letter is typed, and * types a €.
// `|` in a line marks the cursor.
struct EditCase {
  const char* name;
  std::string before;
  const char* keys;
  std::string after;
  int refused;  // keys that changed nothing and would beep
};

// The mark's place becomes the cursor as a byte offset: after "a€" it is 4, not 2. The text must
// hold a mark, since without one find gives npos and erase throws std::out_of_range.
std::string WithoutCursor(const std::string& text, std::size_t& cursor) {
  cursor = text.find('|');
  std::string line = text;
  line.erase(cursor, 1);
  return line;
}

TEST(InputLineEdit, KeysEditAtTheCursorAndStepOverWholeCharacters) {
  const EditCase cases[] = {
      {"left then type", "abc|", "<<x", "ax|bc", 0},
      {"left at the start", "|abc", "<", "|abc", 1},
      {"right at the end", "abc|", ">", "abc|", 1},
      {"home and end", "ab|c", "^x$y", "xabcy|", 0},
      {"delete under the cursor", "a|bc", "D", "a|c", 0},
      {"delete at the end", "abc|", "D", "abc|", 1},
      {"backspace in the middle", "ab|c", "B", "a|c", 0},
      {"backspace at the start", "|abc", "B", "|abc", 1},
      {"word left from the end", "one two  three|", "[", "one two  |three", 0},
      {"word left over blanks", "one two  |three", "[", "one |two  three", 0},
      {"word left at the start", "|one", "[", "|one", 0},
      {"word right to the end of a word", "|one two", "]", "one| two", 0},
      {"word right over blanks", "one| two", "]", "one two|", 0},
      {"a wide character is one step", "a" + kEuro + "|b", "<", "a|" + kEuro + "b", 0},
      {"backspace takes a whole wide character", "a" + kGrin + "|b", "B", "a|b", 0},
      {"delete takes a whole wide character", "a|" + kGrin + "b", "D", "a|b", 0},
      {"typing a wide character at the cursor", "a|b", "*", "a" + kEuro + "|b", 0},
      {"moving right over wide characters", "|" + kEuro + kGrin, ">>", kEuro + kGrin + "|", 0},
  };
  for (const auto& c : cases) {
    std::size_t cursor;
    std::string line = WithoutCursor(c.before, cursor);
    int refused = 0;
    // The keys act one after another on the same line. For "^x$y" on "ab|c" the cursor goes from 2
    // to 0, to 1 after x, to 4 at the end and to 5 after y, which leaves "xabcy".
    for (const char* k = c.keys; *k != '\0'; ++k) {
      bool done = true;
      switch (*k) {
        case '<': done = edit::MoveLeft(line, cursor); break;
        case '>': done = edit::MoveRight(line, cursor); break;
        // The word moves, Home and End leave done true, so they do not count as refused even where
        // the cursor stays put. Word left goes back over blanks and then over the word: from 9 in
        // "one two  three" it stops at 4.
        case '[': edit::MoveWordLeft(line, cursor); break;
        // Word right skips blanks first too, but stops behind the word: from 3 in "one two" it
        // goes to 7, not to 4.
        case ']': edit::MoveWordRight(line, cursor); break;
        case '^': cursor = 0; break;
        case '$': cursor = line.size(); break;
        case 'D': done = edit::EraseAt(line, cursor); break;
        case 'B': done = edit::EraseBefore(line, cursor); break;
        case '*': done = edit::Insert(line, cursor, kEuro, 256); break;
        default: done = edit::Insert(line, cursor, *k, 256);
      }
      if (!done) ++refused;
    }
    std::string expectedLine = c.after;
    // An expected line without a mark stands for a cursor at its end; WithoutCursor needs the mark
    // to be there.
    if (expectedLine.find('|') == std::string::npos) expectedLine += '|';
    std::size_t expectedCursor;
    expectedLine = WithoutCursor(expectedLine, expectedCursor);
    EXPECT_EQ(line, expectedLine) << c.name;
    EXPECT_EQ(cursor, expectedCursor) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

// The cuts of Ctrl+U, Ctrl+K and Ctrl+W take whole characters and give what they took.
TEST(InputLineEdit, CutsTakeWholeCharactersAndGiveWhatTheyTook) {
  struct {
    const char* name;
    std::string before;
    // The cuts share this signature, so a row can name the one it tests. Line and cursor are
    // changed in place and the text cut out is returned.
    std::string (*cut)(std::string&, std::size_t&);
    std::string after;
    std::string taken;
  } const cases[] = {
      {"to the start", "a" + kEuro + "|b", edit::CutToStart, "|b", "a" + kEuro},
      {"to the end", "a|" + kGrin + "b", edit::CutToEnd, "a|", kGrin + "b"},
      {"the word before, of wide characters", "x " + kEuro + kGrin + "|", edit::CutWordBefore, "x |",
       kEuro + kGrin},
      {"the word before and the blanks after it", "one two  |", edit::CutWordBefore, "one |", "two  "},
      {"nothing before the cursor", "|ab", edit::CutWordBefore, "|ab", ""},
      {"nothing after the cursor", "ab|", edit::CutToEnd, "ab|", ""},
  };
  for (const auto& c : cases) {
    std::size_t cursor;
    std::string line = WithoutCursor(c.before, cursor);
    // Cutting to the start of "a€|b" takes 4 bytes, leaves "b" with the cursor at 0 and returns
    // "a€". With nothing to take, the result is an empty string and the line stays.
    const std::string taken = c.cut(line, cursor);
    std::size_t expectedCursor;
    const std::string expectedLine = WithoutCursor(c.after, expectedCursor);
    EXPECT_EQ(line, expectedLine) << c.name;
    EXPECT_EQ(cursor, expectedCursor) << c.name;
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

TEST(InputLineEdit, TheLimitCountsCharactersNotBytes) {
  std::string line;
  std::size_t cursor = 0;
  // Each 😀 adds one character but 4 bytes, and the cursor moves on by 4. With the x the line has 5
  // characters in 17 bytes; a limit in bytes would have refused the second 😀.
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(edit::Insert(line, cursor, kGrin, 5));
  EXPECT_TRUE(edit::Insert(line, cursor, 'x', 5));
  EXPECT_FALSE(edit::Insert(line, cursor, kEuro, 5));
  EXPECT_EQ(line, kGrin + kGrin + kGrin + kGrin + "x");
  // Text put in at once stops where the line is full.
  std::string other = "ab";
  // The cursor still stands at 17 from the first line, so it is set anew for this one.
  cursor = 1;
  // False means here that not all of the text went in. Under a limit of 4, "ab" has two places
  // left; x and y take them and the cursor moves from 1 to 3.
  EXPECT_FALSE(edit::InsertText(other, cursor, "xyz" + kEuro, 4));
  EXPECT_EQ(other, "axyb");
  EXPECT_EQ(cursor, 3u);
}

// Row 25 while the cursor walks a 256-character line: at the end the last 79 characters
// with the cursor after them; from there, moving left keeps the row where it is until the
// cursor reaches its first cell, and the row then follows the cursor; back at the end it is
// the end's row again.
TEST(InputLineEdit, TheRowScrollsOnlyAsFarAsTheCursorNeeds) {
  // One-byte letters make byte offset and character count equal, so the walk expects the same
  // number for from and firstShown.
  const std::string line(256, 'x');
  struct {
    std::size_t cursor;
    std::size_t first;
    int cell;
  } const walk[] = {
      {256, 177, 80}, {255, 177, 79}, {200, 177, 24}, {177, 177, 1}, {176, 176, 1},
      {100, 100, 1},  {150, 100, 51}, {178, 100, 79}, {179, 101, 79}, {256, 177, 80},
      {0, 0, 1},      {78, 0, 79},    {79, 1, 79},
  };
  std::size_t first = 0;
  for (const auto& step : walk) {
    const edit::ShownPart part = edit::Shown(line, step.cursor, 79, first);
    // The row's start goes into the next call, so the order of the steps matters: cursor 100 is in
    // cell 1 when reached from the right, but in cell 79 in the earlier test, which passes no
    // start. Going right in a row from 100, cursor 178 fits in cell 79; 179 has a character under
    // it and would need cell 80, so the row moves on to 101.
    first = part.firstShown;
    EXPECT_EQ(part.firstShown, step.first) << "cursor " << step.cursor;
    EXPECT_EQ(part.from, step.first) << "cursor " << step.cursor;
    EXPECT_EQ(part.cursorCell, step.cell) << "cursor " << step.cursor;
  }
  // A line that got shorter under a row that started late shows as much of it as fits.
  const edit::ShownPart part = edit::Shown(std::string(100, 'x'), 50, 79, 177);
  // A start of 177 lies beyond the 100 characters, so the row goes back to 100 - 79 = 21, and the
  // cursor at 50 is in cell 50 - 21 + 1 = 30.
  EXPECT_EQ(part.firstShown, 21u);
  EXPECT_EQ(part.cursorCell, 30);
  // Characters of several bytes: the offset in bytes differs from the count. € takes one
  // cell, 日 two, so one 日 moves the row's start as two € do.
  const std::string euros = kEuro + kEuro + std::string(100, 'y');
  const edit::ShownPart end = edit::Shown(euros, euros.size(), 79);
  // Of 102 characters 79 are shown, which leaves 23 before the row: two € of 3 bytes and 21
  // letters, 27 bytes in all.
  EXPECT_EQ(end.firstShown, 23u);
  EXPECT_EQ(end.from, 6u + 21u);
  const std::string wide = "日" + std::string(100, 'y');
  const edit::ShownPart wideEnd = edit::Shown(wide, wide.size(), 79);
  EXPECT_EQ(wideEnd.firstShown, 22u);
  EXPECT_EQ(wideEnd.from, 3u + 21u);
  EXPECT_EQ(wideEnd.cursorCell, 80);
  const edit::ShownPart wideStart = edit::Shown(wide, 3, 79);
  EXPECT_EQ(wideStart.cursorCell, 3) << "the cursor stands after the two cells of 日";
}

TEST(InputHistory, WalksTheEnteredLinesAndKeepsTheLineBeingTyped) {
  shell::InputHistory history;
  for (const char* entered : {"/join #a", "hello", "hello", "", "second"}) history.Add(entered);
  EXPECT_EQ(history.Size(), 3u) << "a repeat and an empty line are not kept";
  std::string line = "half typ";
  EXPECT_FALSE(history.Newer(line)) << "the line being typed is the newest";
  // The first step back puts the unfinished line aside, which lets the last Newer bring "half typ"
  // back.
  EXPECT_TRUE(history.Older(line));
  EXPECT_EQ(line, "second");
  line += " changed";
  EXPECT_TRUE(history.Older(line));
  EXPECT_EQ(line, "hello");
  EXPECT_TRUE(history.Older(line));
  EXPECT_EQ(line, "/join #a");
  EXPECT_FALSE(history.Older(line)) << "the oldest entry";
  // A refused step leaves the line as it is.
  EXPECT_EQ(line, "/join #a");
  EXPECT_TRUE(history.Newer(line));
  EXPECT_TRUE(history.Newer(line));
  EXPECT_EQ(line, "second") << "the change made to a recalled line is dropped";
  EXPECT_TRUE(history.Newer(line));
  EXPECT_EQ(line, "half typ");
}

TEST(InputHistory, KeepsTheLastHundredLines) {
  shell::InputHistory history;
  for (int n = 1; n <= 150; ++n) history.Add("line " + std::to_string(n));
  EXPECT_EQ(history.Size(), 100u);
  std::string line;
  int steps = 0;
  while (history.Older(line)) ++steps;
  EXPECT_EQ(steps, 100);
  // The loop ended on a refused step, so the line still holds the oldest entry.
  EXPECT_EQ(line, "line 51");
}

// The caller tells the completion which first characters make a channel name; + is accepted
// besides # so that "+h" is looked up as a channel.
bool HashIsChannel(char c) { return c == '#' || c == '+'; }

TEST(TabCompletion, CompletesCyclesAndAddsTheRightEnding) {
  std::vector<std::pair<shell::WordKind, std::string>> asked;
  // Gives the names of the asked kind that begin with the word, ignoring case. Tab walks them in
  // this order, so "al" gives alice first and then albert.
  const shell::CandidateSource source = [&](shell::WordKind kind, std::string_view word) {
    asked.emplace_back(kind, std::string(word));
    std::vector<std::string> all;
    if (kind == shell::WordKind::Command) all = {"/JOIN", "/JUMP"};
    if (kind == shell::WordKind::Channel) all = {"#halvane", "+help"};
    if (kind == shell::WordKind::Nickname) all = {"alice", "albert"};
    std::vector<std::string> found;
    for (const auto& name : all) {
      if (platform::EqualsIgnoringCaseAZ(std::string_view(name).substr(0, word.size()), word)) found.push_back(name);
    }
    return found;
  };
  struct {
    const char* name;
    std::string before;
    std::vector<int> steps;  // +1 Tab, -1 Shift+Tab
    std::string after;
    bool done;  // the last step
  } const cases[] = {
      {"a nickname at the start gets a colon", "al|", {+1}, "alice: |", true},
      {"Tab again cycles", "al|", {+1, +1}, "albert: |", true},
      {"and comes round", "al|", {+1, +1, +1}, "alice: |", true},
      {"Shift+Tab goes back", "al|", {+1, -1}, "albert: |", true},
      {"a nickname later gets a blank", "hi al|", {+1}, "hi alice |", true},
      {"in the middle of the line", "hi al| there", {+1}, "hi alice | there", true},
      {"a command at the start", "/ju|", {+1, +1}, "/JUMP |", true},
      {"a slash word later is a nickname", "say /ju|", {+1}, "say /ju|", false},
      {"a channel", "join #h|", {+1}, "join #halvane |", true},
      {"a channel prefix from the server", "+h|", {+1}, "+help |", true},
      {"no candidate", "zz|", {+1}, "zz|", false},
  };
  for (const auto& c : cases) {
    // The completion carries the cycle from one step to the next, so each case starts with a fresh
    // one.
    shell::TabCompletion completion;
    std::size_t cursor;
    std::string line = WithoutCursor(c.before, cursor);
    bool done = false;
    // After one Tab on "al" gives alice, Shift+Tab goes round to the last candidate, albert. "/ju"
    // matches one command, so a second Tab comes back to it. In "hi al| there" the added blank
    // joins the one already there, which leaves two.
    for (int step : c.steps) done = completion.Step(line, cursor, step, 256, HashIsChannel, source);
    std::size_t expectedCursor;
    const std::string expected = WithoutCursor(c.after, expectedCursor);
    EXPECT_EQ(line, expected) << c.name;
    EXPECT_EQ(cursor, expectedCursor) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
  }
  // After anything else is typed, Tab completes the new word instead of cycling.
  shell::TabCompletion completion;
  std::string line = "al";
  std::size_t cursor = 2;
  // This leaves "alice: " with the cursor at 7. No call reports the two letters typed next, so
  // Step has to notice them from the line and cursor it is given.
  completion.Step(line, cursor, +1, 256, HashIsChannel, source);
  edit::Insert(line, cursor, 'a', 256);
  edit::Insert(line, cursor, 'l', 256);
  EXPECT_TRUE(completion.Step(line, cursor, +1, 256, HashIsChannel, source));
  EXPECT_EQ(line, "alice: alice ");
  // A completion that would pass the limit is refused.
  line = std::string(250, 'x') + " al";
  cursor = line.size();
  // 251 characters stand before the word, so "alice " would make 257, over the limit of 255. The
  // word must stay as typed, with no part of the name put in.
  EXPECT_FALSE(completion.Step(line, cursor, +1, 255, HashIsChannel, source));
  EXPECT_EQ(line, std::string(250, 'x') + " al");
}

}  // namespace
