/*
 * Feeds terminal bytes to a KeyDecoder at chosen times and compares the keys it gives back. A key
 * is a string: a single byte, a 0 with a scan code, the UTF-8 of a character, or a whole paste.
 * Feed takes bytes with their arrival time, and Next is called until it gives an empty string;
 * both get the time from the caller, so pauses are tested without waiting. One table decodes bytes
 * that arrive together and another cuts sequences across reads. Separate tests pin the time and
 * size limits, and random input checks the form of the keys.
 */
#include "platform/key_decoder.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "platform/cp437.hpp"

#include <random>
#include <string>
#include <vector>

namespace {

// The UTF-8 of a code point, as a typed character is given.
std::string U8(char32_t cp) {
  // Writes a lead byte that tells the length, then 6 bits a byte, highest first. The code point
  // must be 0x80 or above, since a smaller one would also come out as two bytes. U+20AC gives E2
  // 82 AC: 2 from the top four bits, 2 from the middle six and 2C from the last six.
  std::string out;
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  // The last six bits end the character at each length, so the branches share this byte.
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

using platform::KeyDecoder;
using platform::PasteKey;
namespace scan = platform::scan;

// Built from a list of characters, because a string made from a C string would end at the leading
// 0 and be empty.
std::string Ext(uint8_t code) { return std::string{'\0', static_cast<char>(code)}; }
std::string Byte(char c) { return std::string(1, c); }
const std::string kEscape = Byte(27);
const std::string kUnbound = Ext(scan::kUnbound);
// A terminal with bracketed paste turned on puts these marks around pasted text, which sets it
// apart from typing.
const std::string kPasteStart = "\x1b[200~";
const std::string kPasteEnd = "\x1b[201~";
std::string Pasted(const std::string& bytes) { return kPasteStart + bytes + kPasteEnd; }

// Every key the decoder gives at `nowMs`.
std::vector<std::string> TakeKeys(KeyDecoder& decoder, uint64_t nowMs) {
  std::vector<std::string> keys;
  // An empty string means no key for now: either nothing is held, or what is held is not decided
  // yet.
  for (std::string key = decoder.Next(nowMs); !key.empty(); key = decoder.Next(nowMs)) keys.push_back(key);
  return keys;
}

// The bytes arrive in one read at time 0; the keys are taken then and again once any held
// sequence has been decided.
std::vector<std::string> DecodeAll(const std::string& bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes, 0);
  std::vector<std::string> keys = TakeKeys(decoder, 0);
  // 1000 ms is past both the pause after an escape and the quiet time of a paste, so what was
  // undecided at 0 comes out here. ESC O gives nothing at 0 and Alt+O now.
  for (const auto& key : TakeKeys(decoder, 1000)) keys.push_back(key);
  // Bytes that give no key must be gone too: E2 96, a character cut at the end, yields nothing and
  // may not stay held.
  EXPECT_TRUE(decoder.Empty());
  return keys;
}

struct Case {
  const char* what;
  std::string bytes;
  // The keys in the order they come; an empty list means the bytes are dropped.
  std::vector<std::string> keys;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the row's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Ties the parameter type to the TEST_P below and holds no state; DecodeAll makes a new decoder
// for each row.
class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, DecodesToTheDosKeys) {
  const Case& c = GetParam();
  EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.what;
}

// The rows are built at start-up in order of definition, so kUnbound, kPasteStart and the other
// strings they use must stay above. Literals such as "\x1b" "f" are split because a hex escape
// takes in every hex digit after it. A text with a zero byte inside is given its length, like the
// six bytes of the paste with control bytes, or it would end at the zero.
const Case kCases[] = {
    // Ordinary keys and the control keys the client gives a meaning
    {"letter", "a", {"a"}},
    {"text", "Hi!", {"H", "i", "!"}},
    {"backspace as DEL", "\x7f", {"\x08"}},
    {"backspace as BS", "\x08", {"\x08"}},
    {"enter", "\r", {"\r"}},
    {"ctrl+j", "\n", {"\n"}},
    {"ctrl+c is the colour code", "\x03", {"\x03"}},
    {"ctrl+b is the bold code", "\x02", {"\x02"}},
    {"tab", "\t", {"\t"}},
    {"ctrl+space", std::string(1, '\0'), {kUnbound}},
    // Cursor keys, CSI and SS3
    {"up", "\x1b[A", {Ext(scan::kUp)}},
    {"down", "\x1b[B", {Ext(scan::kDown)}},
    {"right", "\x1b[C", {Ext(scan::kRight)}},
    {"left", "\x1b[D", {Ext(scan::kLeft)}},
    {"up ss3", "\x1bOA", {Ext(scan::kUp)}},
    {"down ss3", "\x1bOB", {Ext(scan::kDown)}},
    {"right ss3", "\x1bOC", {Ext(scan::kRight)}},
    {"left ss3", "\x1bOD", {Ext(scan::kLeft)}},
    {"ctrl+up reads as up", "\x1b[1;5A", {Ext(scan::kUp)}},
    {"shift+left reads as left", "\x1b[1;2D", {Ext(scan::kLeft)}},
    {"alt+right reads as right", "\x1b[1;3C", {Ext(scan::kRight)}},
    {"ctrl+shift+left reads as left", "\x1b[1;6D", {Ext(scan::kLeft)}},
    // Ctrl with the left and right arrows has keys of its own
    {"ctrl+left", "\x1b[1;5D", {Ext(scan::kCtrlLeft)}},
    {"ctrl+right", "\x1b[1;5C", {Ext(scan::kCtrlRight)}},
    {"ctrl+left ss3", "\x1bO5D", {Ext(scan::kCtrlLeft)}},
    {"ctrl+right ss3", "\x1bO5C", {Ext(scan::kCtrlRight)}},
    {"ctrl+left ss3 with a 1", "\x1bO1;5D", {Ext(scan::kCtrlLeft)}},
    {"ctrl+right ss3 with a 1", "\x1bO1;5C", {Ext(scan::kCtrlRight)}},
    {"ctrl+down ss3 reads as down", "\x1bO5B", {Ext(scan::kDown)}},
    {"shift+tab", "\x1b[Z", {Ext(scan::kShiftTab)}},
    // Home, End, Insert, Delete, Page Up, Page Down in every form
    {"home xterm", "\x1b[H", {Ext(scan::kHome)}},
    {"end xterm", "\x1b[F", {Ext(scan::kEnd)}},
    {"home ss3", "\x1bOH", {Ext(scan::kHome)}},
    {"end ss3", "\x1bOF", {Ext(scan::kEnd)}},
    {"home console", "\x1b[1~", {Ext(scan::kHome)}},
    {"end console", "\x1b[4~", {Ext(scan::kEnd)}},
    {"home rxvt", "\x1b[7~", {Ext(scan::kHome)}},
    {"end rxvt", "\x1b[8~", {Ext(scan::kEnd)}},
    {"insert", "\x1b[2~", {Ext(scan::kInsert)}},
    {"delete", "\x1b[3~", {Ext(scan::kDelete)}},
    {"page up", "\x1b[5~", {Ext(73)}},
    {"page down", "\x1b[6~", {Ext(81)}},
    {"ctrl+page up reads as page up", "\x1b[5;5~", {Ext(73)}},
    // Function keys
    {"f1 ss3", "\x1bOP", {Ext(59)}},
    {"f2 ss3", "\x1bOQ", {Ext(60)}},
    {"f3 ss3", "\x1bOR", {Ext(61)}},
    {"f4 ss3", "\x1bOS", {Ext(62)}},
    {"f1 old xterm", "\x1b[11~", {Ext(59)}},
    {"f4 old xterm", "\x1b[14~", {Ext(62)}},
    {"f1 console", "\x1b[[A", {Ext(59)}},
    {"f5 console", "\x1b[[E", {Ext(63)}},
    {"f5", "\x1b[15~", {Ext(63)}},
    {"f6", "\x1b[17~", {Ext(64)}},
    {"f7", "\x1b[18~", {Ext(65)}},
    {"f8", "\x1b[19~", {Ext(66)}},
    {"f9", "\x1b[20~", {Ext(67)}},
    {"f10", "\x1b[21~", {Ext(68)}},
    {"f11", "\x1b[23~", {Ext(133)}},
    {"f12", "\x1b[24~", {Ext(134)}},
    {"shift+f1 xterm", "\x1b[1;2P", {Ext(59)}},
    {"shift+f5", "\x1b[15;2~", {Ext(63)}},
    // Alt and Escape
    {"alt+f", "\x1b" "f", {Ext(33)}},
    {"alt+o", "\x1bo", {Ext(24)}},
    {"alt+O upper case, then nothing", "\x1bO", {Ext(24)}},
    {"alt+o then a control byte", "\x1bO\r", {Ext(24), "\r"}},
    {"lone escape", "\x1b", {kEscape}},
    {"escape twice", "\x1b\x1b", {kEscape, kEscape}},
    {"escape then up", "\x1b\x1b[A", {kEscape, Ext(scan::kUp)}},
    {"alt+1 is the extended code 120", "\x1b" "1", {Ext(120)}},
    {"alt+9 is the extended code 128", "\x1b" "9", {Ext(128)}},
    {"alt+0 is the extended code 129", "\x1b" "0x", {Ext(129), "x"}},
    {"alt+enter has no code", "\x1b\r", {kUnbound}},
    // Unknown sequences are consumed whole and read as one unbound key
    {"unknown tilde key", "\x1b[99~x", {kUnbound, "x"}},
    {"private reply", "\x1b[?1;2c", {kUnbound}},
    {"intermediate byte", "\x1b[1 q", {kUnbound}},
    {"unfinished csi", "\x1b[1;5", {kUnbound}},
    {"bare csi", "\x1b[", {kUnbound}},
    {"unknown ss3", "\x1bOz", {kUnbound}},
    {"unfinished console f-key", "\x1b[[", {kUnbound}},
    {"csi broken by a control byte", "\x1b[12\rq", {kUnbound, "\r", "q"}},
    {"overlong csi", "\x1b[" + std::string(200, '1') + "Ax", {kUnbound, "x"}},
    {"overlong ss3", "\x1bO" + std::string(200, '2') + "Px", {kUnbound, "x"}},
    // Typed characters beyond ASCII are their UTF-8, whether CP437 has them or not
    {"e acute", "\xc3\xa9", {"\xc3\xa9"}},
    {"a umlaut", "\xc3\xa4", {"\xc3\xa4"}},
    {"pound", "\xc2\xa3", {"\xc2\xa3"}},
    {"full block", "\xe2\x96\x88", {"\xe2\x96\x88"}},
    {"alpha", "\xce\xb1", {"\xce\xb1"}},
    {"mixed text", "caf\xc3\xa9!", {"c", "a", "f", "\xc3\xa9", "!"}},
    // ... the glyphs of the control bytes too
    {"euro sign", "\xe2\x82\xac", {U8(0x20AC)}},
    {"cjk", "\xe6\x97\xa5", {U8(0x65E5)}},
    {"emoji", "\xf0\x9f\x98\x80", {U8(0x1F600)}},
    {"heart is not typed as a control byte", "\xe2\x99\xa5", {U8(0x2665)}},
    {"smiley is not typed as a control byte", "\xe2\x98\xba", {U8(0x263A)}},
    {"inverse circle is not typed as LF", "\xe2\x97\x99", {U8(0x25D9)}},
    {"house is not typed as DEL", "\xe2\x8c\x82", {U8(0x2302)}},
    {"combining mark on its own", "\xcc\x81", {U8(0x0301)}},
    {"wide character between letters", "a\xe2\x82\xac" "b", {"a", U8(0x20AC), "b"}},
    // Broken UTF-8 is dropped, nothing stray left
    {"stray continuation", "\x80\xbfz", {"z"}},
    {"cut character", "\xc3z", {"z"}},
    {"cut at the end", "\xe2\x96", {}},
    {"overlong slash", "\xc0\xaf", {}},
    {"overlong three bytes", "\xe0\x80\xaf", {}},
    {"surrogate", "\xed\xa0\x80", {}},
    {"byte ff", "\xff", {}},
    {"alt with a non-ASCII character", "\x1b\xc3\xa9x", {kUnbound, "x"}},
    // Several keys in one read
    {"keys in a row", "ab\x1b[Ac\x1b[6~", {"a", "b", Ext(scan::kUp), "c", Ext(81)}},
    // A bracketed paste is one key, its text read as typed text
    {"paste", Pasted("hello, world"), {PasteKey("hello, world")}},
    {"paste between keys", "x" + Pasted("ab") + "y", {"x", PasteKey("ab"), "y"}},
    {"empty paste", Pasted(""), {PasteKey("")}},
    {"paste cr lf is one line end", Pasted("a\r\nb\r\n"), {PasteKey("a\nb\n")}},
    {"paste lone cr", Pasted("a\rb"), {PasteKey("a\nb")}},
    {"paste lf", Pasted("a\nb"), {PasteKey("a\nb")}},
    {"paste cr cr lf is two line ends", Pasted("a\r\r\nb"), {PasteKey("a\n\nb")}},
    {"paste lf cr is two line ends", Pasted("a\n\rb"), {PasteKey("a\n\nb")}},
    {"paste tab is a blank", Pasted("a\tb"), {PasteKey("a b")}},
    {"paste control bytes dropped", Pasted(std::string("a\x03\x00\x7f\x08" "b", 6)), {PasteKey("ab")}},
    {"paste escape sequence loses its escape", Pasted("a\x1b[Ab"), {PasteKey("a[Ab")}},
    {"paste glyph", Pasted("caf\xc3\xa9"), {PasteKey("caf\xc3\xa9")}},
    {"paste wide character", Pasted("1\xe2\x82\xac"), {PasteKey("1" + U8(0x20AC))}},
    {"paste glyph of a control byte", Pasted("\xe2\x98\xba"), {PasteKey(U8(0x263A))}},
    {"paste malformed utf-8 dropped", Pasted("\xc3z\xff\xed\xa0\x80y"), {PasteKey("zy")}},
    {"paste without its end mark ends after the quiet time", kPasteStart + "abc", {PasteKey("abc")}},
    {"end mark with no paste is no key", kPasteEnd + "x", {"x"}},
    {"paste start with a parameter", "\x1b[200;5~ab" + kPasteEnd, {PasteKey("ab")}},
};

// A row added to the table becomes a test by itself. The tests are numbered by place, so a row put
// in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTable, ::testing::ValuesIn(kCases));

TEST(KeyDecoder, AltLettersGiveTheirPcScanCodesInEitherCase) {
  struct Alt {
    char letter;
    uint8_t code;
  };
  // The codes run along the rows of the PC keyboard: 16 to 25 from q to p, 30 to 38 from a to l,
  // 44 to 50 from z to m.
  const Alt kAlt[] = {
      {'q', 16}, {'w', 17}, {'e', 18}, {'r', 19}, {'t', 20}, {'y', 21}, {'u', 22}, {'i', 23}, {'o', 24},
      {'p', 25}, {'a', 30}, {'s', 31}, {'d', 32}, {'f', 33}, {'g', 34}, {'h', 35}, {'j', 36}, {'k', 37},
      {'l', 38}, {'z', 44}, {'x', 45}, {'c', 46}, {'v', 47}, {'b', 48}, {'n', 49}, {'m', 50},
  };
  for (const Alt& alt : kAlt) {
    // The cases lie a fixed distance apart in ASCII: q is 16 past a, and 16 past A is Q.
    char upper = static_cast<char>(alt.letter - 'a' + 'A');
    EXPECT_EQ(DecodeAll(std::string("\x1b") + alt.letter), std::vector<std::string>{Ext(alt.code)}) << alt.letter;
    if (upper == 'O') continue;  // ESC O followed by nothing: see AltUpperOIsDecidedByThePause
    EXPECT_EQ(DecodeAll(std::string("\x1b") + upper), std::vector<std::string>{Ext(alt.code)}) << upper;
  }
}

struct Read {
  std::string bytes;
  uint64_t atMs;
};

struct SplitCase {
  const char* what;
  // At least one read is needed, since the closing time is taken from the last one, and the times
  // must not go backwards.
  std::vector<Read> reads;
  std::vector<std::string> keys;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class KeyDecoderSplit : public ::testing::TestWithParam<SplitCase> {};

// Each read is fed at its time and the keys are taken right after it, as the terminal
// platform does; at the end the keys left are taken once everything has been decided.
TEST_P(KeyDecoderSplit, SequencesSplitAcrossReadsDecodeAsOne) {
  const SplitCase& c = GetParam();
  KeyDecoder decoder;
  std::vector<std::string> keys;
  for (const Read& read : c.reads) {
    // Keys due by now are taken before the new bytes go in, so a pause that has run out is settled
    // first. With ESC at 0 and "[A" at 40, the Escape key comes out here and the two bytes are
    // then read as typed text.
    for (const auto& key : TakeKeys(decoder, read.atMs)) keys.push_back(key);
    decoder.Feed(read.bytes, read.atMs);
    for (const auto& key : TakeKeys(decoder, read.atMs)) keys.push_back(key);
  }
  for (const auto& key : TakeKeys(decoder, c.reads.back().atMs + 1000)) keys.push_back(key);
  EXPECT_EQ(keys, c.keys) << c.what;
}

// Outside a paste, gaps of up to 20 ms stay under the 25 ms pause and must join, while gaps of 40
// ms must part. Inside a paste that pause does not count: an ESC followed by b 100 ms later is
// dropped from the text and gives no Escape key. An end mark begun but not finished becomes text
// without its escape, so "ab", ESC "[20" and "x" make "ab[20x".
const SplitCase kSplitCases[] = {
    {"csi after its escape", {{"\x1b", 0}, {"[A", 10}}, {Ext(scan::kUp)}},
    {"csi cut in its parameters", {{"\x1b[", 0}, {"5~", 5}}, {Ext(73)}},
    {"csi cut before its final", {{"\x1b[1;5", 0}, {"B", 20}}, {Ext(scan::kDown)}},
    {"ss3 after its escape", {{"\x1b", 0}, {"OP", 3}}, {Ext(59)}},
    {"console f-key cut", {{"\x1b[[", 0}, {"C", 3}}, {Ext(61)}},
    {"utf-8 cut", {{"\xc3", 0}, {"\xa9", 3}}, {"\xc3\xa9"}},
    {"utf-8 cut twice", {{"\xe2", 0}, {"\x96", 2}, {"\x92", 4}}, {"\xe2\x96\x92"}},
    {"each byte alone", {{"\x1b", 0}, {"[", 5}, {"2", 10}, {"4", 15}, {"~", 20}}, {Ext(134)}},
    {"alt letter after its escape", {{"\x1b", 0}, {"x", 20}}, {Ext(45)}},
    // The pause decides: an ESC left alone for 25 ms was the Escape key
    {"escape, a pause, then a bracket", {{"\x1b", 0}, {"[A", 40}}, {kEscape, "[", "A"}},
    {"alt+O, a pause, then P", {{"\x1bO", 0}, {"P", 40}}, {Ext(24), "P"}},
    {"unfinished csi, a pause, then text", {{"\x1b[1", 0}, {"x", 40}}, {kUnbound, "x"}},
    {"cut utf-8, a pause, then text", {{"\xc3", 0}, {"x", 40}}, {"x"}},
    {"overlong csi in pieces", {{"\x1b[" + std::string(40, '1'), 0}, {std::string(40, '2'), 2}, {"~y", 4}},
     {kUnbound, "y"}},
    // A paste over many reads is one paste, wherever the reads cut it
    {"paste in three reads", {{kPasteStart + "ab", 0}, {"cd", 10}, {"ef" + kPasteEnd + "x", 20}},
     {PasteKey("abcdef"), "x"}},
    {"paste start mark cut", {{"\x1b[20", 0}, {"0~ab" + kPasteEnd, 5}}, {PasteKey("ab")}},
    {"paste end mark cut", {{kPasteStart + "ab\x1b[2", 0}, {"01~x", 5}}, {PasteKey("ab"), "x"}},
    {"paste end mark cut after its escape", {{kPasteStart + "ab\x1b", 0}, {"[201~", 5}}, {PasteKey("ab")}},
    {"paste end mark byte by byte",
     {{kPasteStart + "a", 0}, {"\x1b", 1}, {"[", 2}, {"2", 3}, {"0", 4}, {"1", 5}, {"~", 6}},
     {PasteKey("a")}},
    {"paste almost an end mark", {{kPasteStart + "ab\x1b[20", 0}, {"x" + kPasteEnd, 5}}, {PasteKey("ab[20x")}},
    {"paste utf-8 cut", {{kPasteStart + "\xe2\x82", 0}, {"\xac\xc3", 5}, {"\xa9" + kPasteEnd, 9}},
     {PasteKey(U8(0x20AC) + "\xc3\xa9")}},
    {"paste cr lf cut", {{kPasteStart + "a\r", 0}, {"\nb" + kPasteEnd, 5}}, {PasteKey("a\nb")}},
    {"paste over reads slower than an escape's pause",
     {{kPasteStart + "a\x1b", 0}, {"b", 100}, {"c" + kPasteEnd, 200}}, {PasteKey("abc")}},
};

INSTANTIATE_TEST_SUITE_P(Split, KeyDecoderSplit, ::testing::ValuesIn(kSplitCases));

TEST(KeyDecoder, LoneEscapeIsTheEscapeKeyOnceTwentyFiveMillisecondsPass) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 1000);
  // Nothing comes yet, because the escape may still be the start of a sequence.
  EXPECT_EQ(decoder.Next(1000), "");
  // After 24 ms the escape is undecided, and after 25 ms it is a key, so the limit itself counts
  // as passed. The times are written out, so a changed kLoneEscapeMs shows up here.
  EXPECT_FALSE(decoder.KeyReady(1024));
  EXPECT_EQ(decoder.Next(1024), "");
  // The deadline is when the held bytes will be decided if no more come. A missing one ends the
  // test here, before it is read.
  ASSERT_TRUE(decoder.Deadline().has_value());
  EXPECT_EQ(*decoder.Deadline(), 1000u + KeyDecoder::kLoneEscapeMs);
  EXPECT_TRUE(decoder.KeyReady(1025));
  EXPECT_EQ(decoder.Next(1025), kEscape);
  EXPECT_TRUE(decoder.Empty());
  EXPECT_FALSE(decoder.Deadline().has_value());
}

TEST(KeyDecoder, AltUpperOIsDecidedByThePause) {
  KeyDecoder decoder;
  // ESC O may be Alt+O or the start of an SS3 key such as F1, which is ESC O P. It is held like a
  // lone escape and settled after the same 25 ms.
  decoder.Feed("\x1bO", 0);
  EXPECT_EQ(decoder.Next(10), "");
  EXPECT_EQ(decoder.Next(25), Ext(24));
}

TEST(KeyDecoder, PasteWithoutItsEndMarkEndsOnceTheQuietTimePasses) {
  KeyDecoder decoder;
  decoder.Feed(kPasteStart + "ab", 1000);
  EXPECT_EQ(decoder.Next(1000), "");
  decoder.Feed("cd", 1200);  // bytes keep the paste going: the quiet time starts again
  // One ms before the quiet time counted from 1200 is over. Had it run from the first read at
  // 1000, the paste would have ended 199 ms earlier.
  EXPECT_EQ(decoder.Next(1200 + KeyDecoder::kPasteQuietMs - 1), "");
  EXPECT_FALSE(decoder.KeyReady(1200 + KeyDecoder::kPasteQuietMs - 1));
  // The text gathered so far counts as held although no key is ready, so a decoder can be neither
  // empty nor ready.
  EXPECT_FALSE(decoder.Empty());
  ASSERT_TRUE(decoder.Deadline().has_value());
  EXPECT_EQ(*decoder.Deadline(), 1200 + KeyDecoder::kPasteQuietMs);
  EXPECT_TRUE(decoder.KeyReady(1200 + KeyDecoder::kPasteQuietMs));
  EXPECT_EQ(decoder.Next(1200 + KeyDecoder::kPasteQuietMs), PasteKey("abcd"));
  EXPECT_TRUE(decoder.Empty());
  EXPECT_FALSE(decoder.Deadline().has_value());
  // What comes afterwards is typed again.
  decoder.Feed("x", 2000);
  EXPECT_EQ(decoder.Next(2000), "x");
}

TEST(KeyDecoder, PasteIsReadyOnlyOnceItsEndMarkHasCome) {
  KeyDecoder decoder;
  decoder.Feed("x" + kPasteStart + "ab", 0);
  // The letter before the mark is ready on its own; once it is taken, the open paste behind it is
  // not.
  EXPECT_TRUE(decoder.KeyReady(0));
  EXPECT_EQ(decoder.Next(0), "x");
  EXPECT_FALSE(decoder.KeyReady(0));
  decoder.Feed("c" + kPasteEnd, 1);
  EXPECT_TRUE(decoder.KeyReady(1));
  EXPECT_EQ(decoder.Next(1), PasteKey("abc"));
}

// The text kept stops at the cap at a character boundary; the rest of the paste is dropped,
// and the key after the paste is still read.
TEST(KeyDecoder, PasteTextStopsAtItsCap) {
  // The paste is filled to two bytes below the cap, so that the next character, of three bytes, is
  // the first that does not fit.
  const std::size_t kCap = KeyDecoder::kMaxPasteBytes;
  KeyDecoder decoder;
  std::vector<std::string> keys;
  decoder.Feed(kPasteStart, 0);
  const std::string chunk(4096, 'a');
  // Whole chunks go in while they stay within the cap less 2, and the feed after the loop adds the
  // remainder. Were the cap 10000, two chunks would make 8192 and the remainder 1806, together
  // 9998.
  for (std::size_t fed = 0; fed + chunk.size() <= kCap - 2; fed += chunk.size()) {
    decoder.Feed(chunk, 1);
    // An open paste should give nothing here; a key that did come out would spoil the count below.
    for (const auto& key : TakeKeys(decoder, 1)) keys.push_back(key);
  }
  decoder.Feed(std::string(kCap - 2 - (kCap - 2) / chunk.size() * chunk.size(), 'a'), 1);
  // The b would fit in the two bytes left, yet the expected text lacks it: after the first
  // character that does not fit, shorter ones are dropped too. The end mark must still be found
  // behind the dropped letters, or x would not be read as a key.
  decoder.Feed("\xe2\x82\xac" "b" + std::string(10000, 'c') + kPasteEnd + "x", 1);
  for (const auto& key : TakeKeys(decoder, 1)) keys.push_back(key);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], PasteKey(std::string(kCap - 2, 'a')));  // the wide character does not fit
  EXPECT_EQ(keys[1], "x");
}

TEST(KeyDecoder, KeyReadyTellsWithoutTaking) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.KeyReady(0));
  decoder.Feed("\x80x", 0);  // a dropped byte, then a key
  // KeyReady has to look past the stray byte, which gives no key. Asked twice it gives the same
  // answer, and the x is still there for Next.
  EXPECT_TRUE(decoder.KeyReady(0));
  EXPECT_TRUE(decoder.KeyReady(0));
  EXPECT_EQ(decoder.Next(0), "x");
  EXPECT_FALSE(decoder.KeyReady(0));
}

// Whether `text` is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text) {
  // With no buffer and a size of 0, utf8proc goes through the text and returns how many code
  // points it would write, or a negative error if the text is malformed. The length is passed, so
  // a zero byte does not end the check early. An empty text passes.
  return utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                            static_cast<utf8proc_ssize_t>(text.size()), nullptr, 0, UTF8PROC_STABLE) >= 0;
}

// One non-zero byte, 0 + a scan code, a wide character (one character of well-formed UTF-8),
// or a paste of typed text (well-formed UTF-8 with no control byte but LF).
bool WellFormedKey(const std::string& key) {
  // The order of the tests matters: a single byte is settled first, then a character by its high
  // lead byte, and what is left must begin with 0.
  if (key.size() == 1) return key[0] != '\0';
  if (static_cast<uint8_t>(key[0]) >= 0x80) return key.size() <= 4 && IsUtf8(key);
  if (key.size() < 2 || key[0] != '\0') return false;
  // A scan code key is exactly two bytes; a paste may be longer, as its text follows the code.
  if (static_cast<uint8_t>(key[1]) != scan::kPaste) return key.size() == 2;
  const std::string_view text = platform::KeyText(key);
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    // LF is the one control byte a paste keeps, for its line ends. DEL needs its own test because
    // it lies above 0x20.
    if ((byte != '\n' && byte < 0x20) || byte == 0x7F) return false;
  }
  return IsUtf8(text);
}

// Whatever arrives, every key is well formed, and after the pause nothing is left held.
TEST(KeyDecoder, AnyBytesDecodeToWellFormedKeysAndNothingIsLeftHeld) {
  // The fixed seed makes a failing round repeatable. The numbers are cut down with % because the
  // output of mt19937 is set by the standard, while that of the library's distributions is not.
  std::mt19937 random(437);
  // Bytes that start, continue and end sequences, so that random strings hit the edge cases.
  static constexpr char kPieces[] = "\x1b\x1b\x1b[[O;~0123456789ABCDHFPQRSZaqz\r\x7f\x00\x80\xc3\xa9\xe2\x96\xf0";
  // The length is given because the pieces hold a zero byte, at which a C string would end; the 1
  // taken off is the closing zero.
  const std::string alphabet(kPieces, sizeof kPieces - 1);
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder decoder;
    uint64_t now = 0;
    int reads = 1 + static_cast<int>(random() % 4);
    for (int r = 0; r < reads; ++r) {
      std::string bytes;
      // From 0 to 11 bytes, so that an empty read is tried as well.
      int length = static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) {
        // One byte in four is drawn from all 256 and the rest from the alphabet, since evenly
        // random bytes would seldom form a sequence.
        bool anyByte = random() % 4 == 0;
        bytes.push_back(anyByte ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()]);
        // Whole paste marks are mixed in, because their six bytes would hardly come up in the
        // right order by chance.
        if (random() % 16 == 0) bytes += random() % 2 == 0 ? kPasteStart : kPasteEnd;
      }
      // Steps of 0 to 39 ms fall on both sides of the 25 ms pause; one in eight is the full quiet
      // time, so that open pastes meet their limit.
      now += random() % 8 == 0 ? KeyDecoder::kPasteQuietMs : random() % 40;
      decoder.Feed(bytes, now);
      // Keys are taken after each read, so the decoder goes into the next one holding just what is
      // still undecided.
      for (const auto& key : TakeKeys(decoder, now)) ASSERT_TRUE(WellFormedKey(key)) << round;
    }
    for (const auto& key : TakeKeys(decoder, now + 1000)) ASSERT_TRUE(WellFormedKey(key)) << round;
    // By now each pause has run out and the keys are taken, so bytes still held would be stuck
    // until the next read.
    ASSERT_TRUE(decoder.Empty()) << round;
  }
}

}  // namespace
