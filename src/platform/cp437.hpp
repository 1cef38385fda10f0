// Code page 437, the character set of the colour text screen, and its Unicode equivalents.
#pragma once

#include <cstdint>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 bytes that show CP437 character `ch` on a Unicode terminal. Every one of the 256
// characters has a printable glyph (0 is a blank, 1..31 and 127 are the PC's symbols), so a
// cell's byte can never reach the terminal as a control character.
std::string_view Cp437Glyph(uint8_t ch);

// The Unicode code point of CP437 character `ch` (0 gives a blank).
char32_t Cp437CodePoint(uint8_t ch);

// The CP437 byte 0x80..0xFF that shows `codePoint`, when code page 437 has it. The bytes
// below 0x80 are not given out: they arrive from the keyboard as themselves.
std::optional<uint8_t> Cp437FromCodePoint(char32_t codePoint);

// ---- Text on the wire and in files ------------------------------------------------------
// The client works in CP437 bytes; peers speak UTF-8. These convert at the edges.

// A received line read as UTF-8. Bytes 00h..7Fh stay themselves; a character that is the
// glyph of a byte 80h..FFh becomes that byte; invisible characters (combining marks,
// format characters, variation selectors, tags) are dropped; every other character,
// the glyphs of the control bytes 01h..1Fh and 7Fh included, becomes one FEh (a small
// square), so no character ever turns into a control byte. Bytes that are not well-formed
// UTF-8 stay the bytes they are. The result is never longer than the line, and is made in
// the line's own storage.
std::string Cp437FromUtf8(std::string line);
// The same, in place.
void ReadUtf8InPlace(std::string& line);

// A line to send: bytes 80h..FFh as the UTF-8 of their glyph, a wide character (below) as
// its UTF-8, every other byte below 80h (control bytes included) as it is. Only whole characters are taken: the result is the longest
// conversion of a prefix of `text` that fits in `maxBytes`.
std::string Utf8FromCp437(std::string_view text,
                          std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// ---- Typed characters that code page 437 has no glyph for -------------------------------
// A character the user types that CP437 cannot show (€, 日, an emoji, or one of the glyphs
// of the control bytes, such as ☺ or ⌂) is kept in CP437 text as the byte 7Fh followed by
// its UTF-8: a "wide character", one character of the line, shown as ■ and sent as the UTF-8
// the terminal gave. The keyboard never gives 7Fh on its own (DEL is read as Backspace), and
// only a well-formed character that CP437 lacks counts, so the form is never mistaken for
// text received from a server. Cursor positions in such text are byte offsets that always
// lie between characters.
inline constexpr char kWideLead = 0x7F;

// The wide character of `codePoint`; "" when the code point is ASCII or CP437 shows it with
// a byte 80h..FFh (it is then typed as that byte).
std::string WideCharacter(char32_t codePoint);
// The bytes of the wide character that starts at `at`; 0 when none starts there.
std::size_t WideLengthAt(std::string_view text, std::size_t at);
// The bytes of the character that starts at `at`: a wide character, or 1.
std::size_t CharacterLengthAt(std::string_view text, std::size_t at);
// Where the character that ends at `at` (at > 0, at a character boundary) starts.
std::size_t CharacterStartBefore(std::string_view text, std::size_t at);
std::size_t CharacterCount(std::string_view text);
// The text as the screen shows it: one ■ (FEh) for each wide character.
std::string ShownCharacters(std::string_view text);

// Text for a file or a file name: every byte as the UTF-8 of the glyph the screen shows for
// it (NUL as a blank), so no control byte is ever written raw.
std::string Utf8GlyphsFromCp437(std::string_view text);

}  // namespace platform
