#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.hpp"

namespace {

using platform::Cp437FromUtf8;
using platform::Utf8FromCp437;
using platform::Utf8GlyphsFromCp437;
using platform::CharacterCount;
using platform::CharacterLengthAt;
using platform::CharacterStartBefore;
using platform::ShownCharacters;
using platform::WideCharacter;
using platform::WideLengthAt;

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
  EXPECT_EQ(Utf8FromCp437("ab\x82", 3), "ab");
  EXPECT_EQ(Utf8FromCp437("ab\x82", 4), "abé");
  EXPECT_EQ(Utf8FromCp437("\xb0\xb0", 5), "░");
  EXPECT_EQ(Utf8FromCp437("abc", 0), "");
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

// A typed character that CP437 cannot show is one character of the line, shown as a small
// square and sent as the UTF-8 it was typed as.
TEST(WideCharacters, AreOneCharacterShownAsASquareAndSentAsTyped) {
  const std::string euro = WideCharacter(0x20AC);   // €
  const std::string han = WideCharacter(0x65E5);    // 日
  const std::string emoji = WideCharacter(0x1F600);  // 😀
  const std::string smiley = WideCharacter(0x263A);  // ☺, the glyph of byte 01h
  ASSERT_EQ(euro, "\x7f\xe2\x82\xac");
  ASSERT_EQ(emoji, "\x7f\xf0\x9f\x98\x80");
  const std::string line = "a" + euro + han + "\x82" + emoji + smiley + "z";
  EXPECT_EQ(CharacterCount(line), 7u);
  EXPECT_EQ(ShownCharacters(line), "a\xfe\xfe\x82\xfe\xfez");
  EXPECT_EQ(Utf8FromCp437(line), "a\xe2\x82\xac\xe6\x97\xa5\xc3\xa9\xf0\x9f\x98\x80\xe2\x98\xbaz");
  // Walking the line both ways steps over whole characters.
  std::vector<std::size_t> forward;
  for (std::size_t at = 0; at < line.size(); at += CharacterLengthAt(line, at)) forward.push_back(at);
  std::vector<std::size_t> backward;
  for (std::size_t at = line.size(); at > 0;) backward.insert(backward.begin(), at = CharacterStartBefore(line, at));
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward, (std::vector<std::size_t>{0, 1, 5, 9, 10, 15, 19}));
  // Sending never cuts a wide character.
  EXPECT_EQ(Utf8FromCp437(line, 3), "a");
  EXPECT_EQ(Utf8FromCp437(line, 6), "a\xe2\x82\xac");
}

TEST(WideCharacters, OnlyCharactersWithoutAGlyphAreWide) {
  EXPECT_EQ(WideCharacter('A'), "");
  EXPECT_EQ(WideCharacter(0xE9), "");    // é is CP437's 82h
  EXPECT_EQ(WideCharacter(0xD800), "");  // a surrogate is no character
  EXPECT_EQ(WideCharacter(0x2302).size(), 4u);  // ⌂, the glyph of 7Fh, has no byte that types it
  // 7Fh before anything but a character CP437 lacks is the plain byte, and is sent as it is.
  for (std::string text : {std::string("\x7f"), std::string("\x7f" "A"), std::string("\x7f\xc3\xa9"),
                           std::string("\x7f\xe2\x82")}) {
    EXPECT_EQ(WideLengthAt(text, 0), 0u);
    EXPECT_EQ(CharacterCount(text), text.size());
    EXPECT_EQ(ShownCharacters(text), text);
  }
  EXPECT_EQ(Utf8FromCp437("\x7f\xc3\xa9"), "\x7f\xe2\x94\x9c\xe2\x8c\x90");
}

}  // namespace
