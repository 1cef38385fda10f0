#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"

namespace {

using platform::Cp437FromUtf8;
using platform::Utf8FromCp437;
using platform::Utf8GlyphsFromCp437;
using platform::CharacterCount;
using platform::CharacterLengthAt;
using platform::CharacterStartBefore;
using platform::CutToCharacters;

const std::string kSquare = "\xfe";  // ■, what a character CP437 lacks shows as

TEST(Utf8Pair, EveryUpperHalfByteRoundTrips) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::string one(1, static_cast<char>(byte));
    const std::string wire = Utf8FromCp437(one);
    EXPECT_EQ(wire, Utf8GlyphsFromCp437(one));
    EXPECT_GE(wire.size(), 2u);
    EXPECT_EQ(Cp437FromUtf8(wire), one);
  }
}

TEST(Utf8Pair, AsciiAndControlBytesPassBothWays) {
  std::string all;
  for (int byte = 0; byte < 0x80; ++byte) all.push_back(static_cast<char>(byte));
  EXPECT_EQ(Utf8FromCp437(all), all);
  EXPECT_EQ(Cp437FromUtf8(all), all);
  const std::string ctcp = "\x01" "ACTION \x02waves\x02 \x03" "4hi\x01";
  EXPECT_EQ(Utf8FromCp437(ctcp), ctcp);
  EXPECT_EQ(Cp437FromUtf8(ctcp), ctcp);
}

struct ReadCase {
  const char* name;
  std::string utf8;
  std::string cp437;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadUtf8Test : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadUtf8Test, GivesTheBytesShown) { EXPECT_EQ(Cp437FromUtf8(GetParam().utf8), GetParam().cp437); }

INSTANTIATE_TEST_SUITE_P(
    Table, ReadUtf8Test,
    ::testing::Values(
        // Characters code page 437 has become their byte.
        ReadCase{"LettersOfCodePage437", "é ü ñ £ ½", "\x82 \x81 \xa4 \x9c \xab"},
        ReadCase{"BlocksAndGreek", "░ π Σ", "\xb0 \xe3 \xe4"},
        ReadCase{"FromIrssi", "café ünïcode €", "caf\x82 \x81n\x8b" "code " + kSquare},
        ReadCase{"NoBreakSpaceIsFF", "a\u00a0b", "a\xff" "b"},
        // One character among many ASCII ones, wherever it stands.
        ReadCase{"LetterAcrossTheEighthByte", "abcdefgéhijklmnop", "abcdefg\x82hijklmnop"},
        ReadCase{"LetterNearTheEndOfALongLine", std::string(16, 'a') + "é" + "bc", std::string(16, 'a') + "\x82" "bc"},
        // Every other visible character is one square, wide ones and emoji included.
        ReadCase{"Cyrillic", "Привет", std::string(6, '\xfe')},
        ReadCase{"Cjk", "漢字", std::string(2, '\xfe')},
        ReadCase{"Emoji", "ok 😀", "ok " + kSquare},
        ReadCase{"ThumbAndSkinToneAreTwo", "👍🏽", std::string(2, '\xfe')},
        ReadCase{"FlagIsTwoRegionalIndicators", "🇩🇪", std::string(2, '\xfe')},
        ReadCase{"C1ControlIsASquare", "a\u0085b\u009bc", "a\xfe" "b\xfe" "c"},
        // The glyphs of the control bytes never become control bytes.
        ReadCase{"ControlGlyphsAreSquares", "☺♥♪⌂◙←•", std::string(7, '\xfe')},
        ReadCase{"SmileyDccSendIsNoOffer", "☺DCC SEND x 1 2 3☺", kSquare + "DCC SEND x 1 2 3" + kSquare},
        // Invisible characters vanish.
        ReadCase{"CombiningAcute", "e\u0301", "e"},
        ReadCase{"VariationSelector16", "\u2764\ufe0f", kSquare},
        ReadCase{"ZeroWidthJoiner", "👨\u200d👩", std::string(2, '\xfe')},
        ReadCase{"ByteOrderMarkAndSoftHyphen", "\ufeffab\u00adc", "abc"},
        ReadCase{"EnclosingKeycap", "1\ufe0f\u20e3", "1"},
        ReadCase{"TagCharacters", "🏴\U000E0067\U000E0062\U000E007F", kSquare},
        ReadCase{"SupplementaryVariationSelector", "x\U000E0100", "x"},
        // Bytes that are not well-formed UTF-8 stay the bytes they are.
        ReadCase{"LoneContinuation", "caf\x82", "caf\x82"},
        ReadCase{"Cp437Text", "\x82t\x82 \x88 \xb0\xb1\xb2 \xc9\xcd", "\x82t\x82 \x88 \xb0\xb1\xb2 \xc9\xcd"},
        // CP437 text that happens to be well-formed UTF-8 cannot be told apart: ═╗ is U+037B.
        ReadCase{"Cp437ThatIsAlsoUtf8", "\xcd\xbb", kSquare},
        ReadCase{"OverlongSlash", "\xc0\xaf", "\xc0\xaf"},
        ReadCase{"OverlongNul", "\xc0\x80", "\xc0\x80"},
        ReadCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\xe0\x80\xaf"},
        ReadCase{"OverlongFourBytes", "\xf0\x82\x82\xac", "\xf0\x82\x82\xac"},
        ReadCase{"OverlongControl", "\xc1\x81", "\xc1\x81"},
        ReadCase{"Surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
        ReadCase{"SurrogatePair", "\xed\xa0\xbd\xed\xb8\x80", "\xed\xa0\xbd\xed\xb8\x80"},
        ReadCase{"BeyondU10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
        ReadCase{"LeadBytesThatNeverBeginOne", "\xf5\x80\xf8\xff", "\xf5\x80\xf8\xff"},
        ReadCase{"CutAtTheLineEnd", "ab\xe2\x94", "ab\xe2\x94"},
        ReadCase{"CutByAnAsciiByte", "\xe2\x94" "a\xc3", "\xe2\x94" "a\xc3"},
        ReadCase{"GoodAfterBad", "\xff\xc3\xa9", "\xff\x82"},
        ReadCase{"ControlInsideASequenceStays", "\xc3\x01", "\xc3\x01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Pair, SendingWritesGlyphsAsUtf8) {
  EXPECT_EQ(Utf8FromCp437("caf\x82 \xab"), "café ½");
  EXPECT_EQ(Utf8FromCp437("\xb0\xe3\xe4\xfe"), "░πΣ■");
}

TEST(Utf8Pair, SendingStopsAtTheLastWholeCharacterThatFits) {
  const auto npos = std::string_view::npos;
  EXPECT_EQ(CutToCharacters("abé", npos, 3), "ab");
  EXPECT_EQ(CutToCharacters("abé", npos, 4), "abé");
  EXPECT_EQ(CutToCharacters("░░", npos, 5), "░");
  EXPECT_EQ(CutToCharacters("abc", npos, 0), "");
  EXPECT_EQ(CutToCharacters("ab€d", 3), "ab€");
}

TEST(Utf8Pair, FileTextShowsEveryByteAsItsGlyph) {
  EXPECT_EQ(Utf8GlyphsFromCp437(std::string("\0\x01\x07\x0a\x0d\x1b\x7f", 7)), " ☺•◙♪←⌂");
  EXPECT_EQ(Utf8GlyphsFromCp437("HALVANE.LOG"), "HALVANE.LOG");
  EXPECT_EQ(Utf8GlyphsFromCp437("CAF\x90.TXT"), "CAFÉ.TXT");
}

// Whatever arrives, the reading never makes text longer, never makes a control byte that was
// not there (the bytes below 80h come out exactly as they went in), and what it gives goes
// back out as well-formed UTF-8 that reads back to the same bytes.
TEST(Utf8Pair, RandomBytesKeepTheirControlBytesAndRoundTrip) {
  uint32_t seed = 99;
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    const int length = static_cast<int>(seed % 24);
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      in.push_back(static_cast<char>(seed >> 16));
    }
    seed = seed * 1103515245 + 12345;
    const std::string read = Cp437FromUtf8(in);
    ASSERT_LE(read.size(), in.size());
    std::string asciiIn;
    std::string asciiRead;
    for (char c : in) if (static_cast<uint8_t>(c) < 0x80) asciiIn.push_back(c);
    for (char c : read) if (static_cast<uint8_t>(c) < 0x80) asciiRead.push_back(c);
    ASSERT_EQ(asciiRead, asciiIn);
    ASSERT_EQ(Cp437FromUtf8(Utf8FromCp437(read)), read);
  }
}

// A line is first looked through many bytes at a time for anything outside ASCII: a
// character is read wherever it stands, in lines of every length around those steps.
TEST(Utf8Pair, ACharacterIsReadWhereverItStandsInALine) {
  for (std::size_t length = 1; length <= 100; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      const std::string plain(length, 'a');
      std::string line = plain.substr(0, at) + "\xc3\xa9" + plain.substr(at + 1);  // é
      std::string expected = plain;
      expected[at] = '\x82';
      ASSERT_EQ(Cp437FromUtf8(line), expected) << "length " << length << ", at " << at;
    }
  }
}

// Text is UTF-8: a character (a base with its marks, a flag, a sequence joined by zero-width
// joiners) is one character of the line whatever its bytes, and is sent as it is.
TEST(Characters, AreWholeGraphemeClustersOfUtf8) {
  const std::string line = "a€日é😀☺z";
  EXPECT_EQ(CharacterCount(line), 7u);
  // Walking the line both ways steps over whole characters.
  std::vector<std::size_t> forward;
  for (std::size_t at = 0; at < line.size(); at += CharacterLengthAt(line, at)) forward.push_back(at);
  std::vector<std::size_t> backward;
  for (std::size_t at = line.size(); at > 0;) backward.insert(backward.begin(), at = CharacterStartBefore(line, at));
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward, (std::vector<std::size_t>{0, 1, 4, 7, 9, 13, 16}));
  // Sending never cuts a character.
  EXPECT_EQ(CutToCharacters(line, std::string_view::npos, 3), "a");
  EXPECT_EQ(CutToCharacters(line, std::string_view::npos, 6), "a€");
  const std::string clusters[] = {
      "e\xcc\x81\xcc\xa3",                                           // e with two marks
      "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5",                        // the flag of Japan
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",           // woman, joiner, computer
      "\xe2\x9d\xa4\xef\xb8\x8f",                                 // heart with its emoji selector
  };
  for (const std::string& cluster : clusters) {
    SCOPED_TRACE(cluster);
    EXPECT_EQ(CharacterCount("x" + cluster + "y"), 3u);
    EXPECT_EQ(CharacterLengthAt("x" + cluster + "y", 1), cluster.size());
  }
}

// A byte that is not part of valid UTF-8 is a character of its own, and 7Fh is one too.
TEST(Characters, BytesThatAreNotUtf8AreOneCharacterEach) {
  for (std::string text : {std::string("\x7f"), std::string("\x7f" "A"), std::string("\x82\x82"),
                           std::string("\xe2\x82"), std::string("\xc3")}) {
    EXPECT_EQ(CharacterCount(text), text.size());
  }
  EXPECT_EQ(Utf8FromCp437("\x7f\xc3\xa9"), "\x7f\xe2\x94\x9c\xe2\x8c\x90");
}

}  // namespace
