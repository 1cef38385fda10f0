#include "platform/cell_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_platform.hpp"
#include "screen/screen.hpp"

namespace {

class CellTextTest : public fake::PlatformTest {};

// A cell gives back exactly the character it was made with, short or long, and two cells of
// the same character are equal cells.
TEST_F(CellTextTest, ACellHoldsItsCharacterAsUtf8) {
  const std::string texts[] = {
      "a", "é", "€", "日", "😀",
      "e\xcc\x81\xcc\xa3",                                      // e with two marks
      "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5",                       // a flag
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",  // a family
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const platform::Cell cell = platform::TextCell(text, 0x1E, platform::look::kItalic);
    EXPECT_EQ(platform::CellText(cell), text);
    EXPECT_EQ(cell.attr, 0x1E);
    EXPECT_EQ(cell.looks, platform::look::kItalic);
    EXPECT_EQ(platform::TextCell(text, 0x1E, platform::look::kItalic), cell);
  }
  EXPECT_NE(platform::TextCell("a", 7), platform::TextCell("b", 7));
  EXPECT_NE(platform::TextCell("e\xcc\x81\xcc\xa3", 7), platform::TextCell("e\xcc\xa3\xcc\x81", 7));
}

// At most 32 bytes of a character are kept, cut between code points.
TEST_F(CellTextTest, MarksPastThirtyTwoBytesAreDropped) {
  std::string piled = "a";
  for (int k = 0; k < 40; ++k) piled += "\xcc\x81";  // 81 bytes
  const std::string kept = platform::CellText(platform::TextCell(piled, 7));
  EXPECT_EQ(kept, piled.substr(0, 31));
  std::string threes = "a";
  for (int k = 0; k < 20; ++k) threes += "\xe2\x83\x9d";  // U+20DD, three bytes each
  EXPECT_EQ(platform::CellText(platform::TextCell(threes, 7)), threes.substr(0, 31));
}

// A CP437 character's cell shows its glyph, one byte or a glyph's UTF-8 alike; no cell
// gives out a control byte.
TEST_F(CellTextTest, GlyphCellsShowTheirGlyphs) {
  EXPECT_EQ(platform::CellText(platform::GlyphCell(0xC9, 7)), "╔");
  EXPECT_EQ(platform::CellText(platform::GlyphCell(0x01, 7)), "☺");
  EXPECT_EQ(platform::CellText(platform::GlyphCell('A', 7)), "A");
  EXPECT_EQ(platform::CellText(platform::GlyphCell(0, 7)), "");
  EXPECT_EQ(platform::CellText(platform::Cell{0x1B, 7}), "←");
  EXPECT_EQ(platform::CellText(platform::Cell{0xFF, 7}), "\u00a0");
}

// Long characters that no cell holds any more are freed once the store is full; those the
// scrollback or video memory still show stay, and the generation tells a presenter.
TEST_F(CellTextTest, ACollectionKeepsWhatCellsStillHold) {
  screen::Window.Scrollback(250)[0] = platform::TextCell("e\xcc\x81\xcc\xa3", 7);
  const platform::Cell kept = platform::TextCell("o\xcc\x88\xcc\xb1", 7);
  platform::Video().At(25, 1) = kept;
  std::size_t made = 0;
  for (char32_t cp = 0x4E00; platform::StoredCellTexts() < 30000; ++cp, ++made) {
    std::string text = "a\xcc\x81";
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
    platform::TextCell(text, 7);
  }
  const uint32_t generation = platform::CellTextGeneration();
  platform::CollectCellTextIfFull();
  EXPECT_NE(platform::CellTextGeneration(), generation);
  EXPECT_LT(platform::StoredCellTexts(), 10u);
  EXPECT_EQ(platform::CellText(platform::Video().At(25, 1)), "o\xcc\x88\xcc\xb1");
  EXPECT_EQ(platform::TextCell("o\xcc\x88\xcc\xb1", 7), kept) << "the same number still";
  // The number the scrollback holds shows its character still.
  EXPECT_EQ(platform::CellText(screen::Window.Scrollback(250)[0]), "e\xcc\x81\xcc\xa3");
  EXPECT_EQ(screen::Window.Scrollback(250)[0], platform::TextCell("e\xcc\x81\xcc\xa3", 7));
  EXPECT_GT(made, 0u);
}

// Below the size at which it is collected, nothing is freed.
TEST_F(CellTextTest, NoCollectionBeforeTheStoreIsFull) {
  const platform::Cell cell = platform::TextCell("a\xcc\x81\xcc\x81", 7);
  const uint32_t generation = platform::CellTextGeneration();
  platform::CollectCellTextIfFull();
  EXPECT_EQ(platform::CellTextGeneration(), generation);
  EXPECT_EQ(platform::CellText(cell), "a\xcc\x81\xcc\x81");
}

}  // namespace
