/*
 * Tests the yes/no question box by running ui::Confirm against a scripted platform and then
 * reading the screen cells it left behind. Keys are queued on fake_ before the call, or added by
 * its onIdle hook while the box waits, because Confirm returns only once it has read an answer.
 * The two tables drive the parameterised tests of layout and of answers, while the remaining tests
 * cover column rounding, button colours, and the scrollback and clock that must stay live behind
 * the box.
 */
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "platform/cp437.hpp"
#include "platform/key_decoder.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "ui/ui.hpp"

namespace {

// Code page 437 frame glyphs.
const std::string kTopLeft = "\xC9", kTopRight = "\xBB", kBottomLeft = "\xC8", kBottomRight = "\xBC";
const std::string kVertical = "\xBA", kTitleLeft = "\xB9", kTitleRight = "\xCC";
// The count must not be negative: converted to the string's size type it would become a huge
// length.
std::string Horizontal(int count) { return std::string(count, '\xCD'); }

// The prompt lengths of 49, 43 and 62 characters fix the columns and run lengths expected below,
// so rewording a prompt means recalculating its row in the table.
const std::string kSavePrompt = "Would you like to save the current configuration?";
const std::string kDeletePrompt = "Are you sure you want to delete this entry?";
const std::string kListPrompt = "A full channel list can take a while to receive. Are you sure?";

class DialogTest : public fake::PlatformTest {};

struct GeometryCase {
  const char* name;
  std::string prompt;
  // Left empty, it makes the box show " Halvane " as its title.
  std::string title;
  int firstCol;
  std::string topRow;  // row 11, from the box's first column to its last
};

// Lets a failing case be reported by its name instead of a dump of its bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

// Each top row must add up to the prompt length plus 4. For the save question that is
// 1+1+1+9+1+39+1 = 53, which is 49+4. The table copies the prompt strings during static
// initialisation, so it has to stay below them.
const GeometryCase kGeometryCases[] = {
    {"SaveQuestion", kSavePrompt, "", 14,
     kTopLeft + Horizontal(1) + kTitleLeft + " Halvane " + kTitleRight + Horizontal(39) + kTopRight},
    {"DeleteQuestion", kDeletePrompt, "Confirm", 16,
     kTopLeft + Horizontal(1) + kTitleLeft + " Confirm " + kTitleRight + Horizontal(33) + kTopRight},
    {"ChannelListQuestion", kListPrompt, "Channel list confirmation", 7,
     kTopLeft + Horizontal(1) + kTitleLeft + " Channel list confirmation " + kTitleRight + Horizontal(34) +
         kTopRight},
};

class GeometryTest : public fake::PlatformTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, FrameAndButtons) {
  const GeometryCase& c = GetParam();
  const int width = static_cast<int>(c.prompt.size()) + 4;
  const int lastCol = c.firstCol + width - 1;
  // Fills the screen with dots so that a cell drawn outside the box shows up in the checks left
  // and right of it.
  std::ranges::fill(platform::Video().cells, platform::Cell{'.', 0x07});
  fake_.Type("y");
  EXPECT_EQ(ui::Confirm(c.prompt, c.title), 1);

  EXPECT_EQ(fake::RowText(11, c.firstCol, lastCol), c.topRow);
  EXPECT_EQ(fake::RowText(12, c.firstCol, lastCol), kVertical + " " + c.prompt + " " + kVertical);
  EXPECT_EQ(fake::RowText(13, c.firstCol, c.firstCol), kVertical);
  EXPECT_EQ(fake::RowText(13, lastCol, lastCol), kVertical);
  // The buttons stay at columns 34 to 44 whatever the width of the box.
  EXPECT_EQ(fake::RowText(13, 34, 44), " Yes    No ");
  EXPECT_EQ(fake::RowText(14, c.firstCol, lastCol), kBottomLeft + Horizontal(width - 2) + kBottomRight);
  for (int row = 11; row <= 14; ++row) {
    EXPECT_EQ(fake::RowText(row, c.firstCol - 1, c.firstCol - 1), ".") << "left of the box, row " << row;
    EXPECT_EQ(fake::RowText(row, lastCol + 1, lastCol + 1), ".") << "right of the box, row " << row;
    for (int col = c.firstCol; col <= lastCol; ++col) {
      // Columns 39 and 40 are the gap between the buttons and keep the box colour. The buttons
      // themselves are left out because their colours depend on the key pressed.
      const bool button = row == 13 && col >= 34 && col <= 44 && col != 39 && col != 40;
      if (!button) {
        EXPECT_EQ(fake::AttrAt(row, col), 0x1F) << "row " << row << " col " << col;
      }
    }
  }
  EXPECT_FALSE(platform::Video().cursorVisible);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GeometryTest, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, BoxColumnRoundsHalvesToTheEvenNeighbour) {
  // The column is (80 - (length + 4)) / 2. Length 49 gives 13.5 and goes up to 14, while 43 gives
  // 16.5 and goes down to 16.
  struct {
    std::size_t length;
    int col;
  } const cases[] = {{49, 14}, {43, 16}, {62, 7}, {11, 32}, {13, 32}, {10, 33}, {74, 1}};
  for (const auto& c : cases) EXPECT_EQ(ui::ConfirmBoxColumn(c.length), c.col) << "length " << c.length;
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> keys;
  int answer;
  int bells;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// An extended key is a zero byte followed by a code, so its second byte must not be taken for a
// letter. The empty string is a pass without a key, which is why six entries before "n" ring only
// five bells.
const AnswerCase kAnswerCases[] = {
    {"LowerY", {"y"}, 1, 0},
    {"UpperY", {"Y"}, 1, 0},
    {"LowerN", {"n"}, 0, 0},
    {"UpperN", {"N"}, 0, 0},
    {"OtherKeysBeepAndWait", {"\x1b", "\r", "x", " ", std::string{'\0', 21}, "", "n"}, 0, 5},
    {"ExtendedKeyWithLetterCodeIsNotAnAnswer", {std::string{'\0', 'y'}, "Y"}, 1, 1},
    // A paste is no key pressed: no answer and no beep; a wide character beeps like any key.
    {"PasteIsNoAnswerAndNeverBeeps", {platform::PasteKey("y"), platform::PasteKey(""), "N"}, 0, 0},
    {"WideCharacterBeeps", {"€", "y"}, 1, 1},
};

class AnswerTest : public fake::PlatformTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, ResultAndBeeps) {
  const AnswerCase& c = GetParam();
  for (const auto& key : c.keys) fake_.keys.push_back(key);
  EXPECT_EQ(ui::Confirm(kSavePrompt, ""), c.answer);
  EXPECT_EQ(fake_.bells, c.bells);
  // Nothing left over shows that the last key gave the answer, not an earlier one.
  EXPECT_TRUE(fake_.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, WithoutAnAnswerTheBoxKeepsWaiting) {
  fake_.Type("q");
  // With "q" used up and no answer given, only the fake platform's exception ends the wait.
  EXPECT_THROW(ui::Confirm(kSavePrompt, ""), fake::LoopStopped);
}

TEST_F(DialogTest, PressedButtonsTurnBlack) {
  struct {
    char key;
    // The high digit is the background: 4 is red, 0 the black of a pressed button and 1 the blue
    // of the gap.
    std::vector<uint8_t> attrs;  // row 13, columns 34 to 44
  } const cases[] = {
      {'y', {0x0F, 0x0F, 0x07, 0x07, 0x07, 0x1F, 0x1F, 0x4F, 0x4F, 0x47, 0x47}},
      {'n', {0x4F, 0x4F, 0x47, 0x47, 0x47, 0x1F, 0x1F, 0x0F, 0x0F, 0x07, 0x07}},
  };
  for (const auto& c : cases) {
    fake_.Press(c.key);
    ui::Confirm(kSavePrompt, "");
    for (int col = 34; col <= 44; ++col) {
      EXPECT_EQ(fake::AttrAt(13, col), c.attrs[col - 34]) << "key " << c.key << " col " << col;
    }
    EXPECT_EQ(fake::RowText(13, 34, 44), " Yes    No ");
  }
}

TEST_F(DialogTest, LinesArrivingAreRepaintedAroundTheBox) {
  int passes = 0;
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    // Passes 1 to 25 each add a line of one letter, B to Z, and the next pass answers. The lines
    // are 79 wide, which leaves column 80 to the scroll bar.
    if (++passes <= 25) {
      screen::AppendLine(std::string(79, static_cast<char>('A' + passes % 26)));
    } else {
      platform.Press('y');
    }
  };
  fake_.keys.push_back("");  // a first pass without a key
  EXPECT_EQ(ui::Confirm(kSavePrompt, ""), 1);

  // The box spans columns 14 to 66 of rows 11 to 14; everything else shows the scrollback.
  for (int row = 3; row <= 23; ++row) {
    const std::string line = std::string(79, static_cast<char>('A' + (25 - 23 + row) % 26));
    if (row < 11 || row > 14) {
      EXPECT_EQ(fake::RowText(row, 1, 79), line) << "row " << row;
    } else {
      EXPECT_EQ(fake::RowText(row, 1, 13), line.substr(0, 13)) << "row " << row;
      // Column 67 is index 66 of the line, the first character right of the box.
      EXPECT_EQ(fake::RowText(row, 67, 79), line.substr(66)) << "row " << row;
    }
  }
  EXPECT_EQ(fake::RowText(11, 14, 14), kTopLeft);
  EXPECT_EQ(fake::RowText(12, 16, 64), kSavePrompt);
  EXPECT_EQ(fake::RowText(14, 66, 66), kBottomRight);
  EXPECT_EQ(platform::Video().At(23, 80).ch, platform::GlyphCode(0xDB)) << "the scroll bar is drawn";
  EXPECT_FALSE(screen::Window.WindowDirty);
}

TEST_F(DialogTest, ClockKeepsTickingWhileTheBoxWaits) {
  screen::Bars.LastClock = screen::ClockText();
  int passes = 0;
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    platform.AdvanceSeconds(1);
    if (++passes == 3) platform.Press('n');
  };
  fake_.keys.push_back("");
  // The clock area starts blank, so the time found there afterwards was drawn while the box
  // waited.
  EXPECT_EQ(fake::RowText(24, 57, 64), "        ");
  EXPECT_EQ(ui::Confirm(kSavePrompt, ""), 0);
  EXPECT_EQ(fake::RowText(24, 57, 64), "12:00:02");
  EXPECT_EQ(screen::Bars.LastClock, "12:00:02");
}

}  // namespace
