// Turns the bytes a terminal sends into the key codes a DOS program reads: "" for no key, one
// byte for an ordinary key, or the byte 0 followed by the PC scan code for an extended key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// PC scan codes of the extended keys the terminal can send.
namespace scan {
inline constexpr uint8_t kUp = 72, kDown = 80, kLeft = 75, kRight = 77;
inline constexpr uint8_t kPageUp = 73, kPageDown = 81, kHome = 71, kEnd = 79;
inline constexpr uint8_t kInsert = 82, kDelete = 83;
inline constexpr uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr uint8_t kF2 = 60;
inline constexpr uint8_t kF11 = 133, kF12 = 134;
inline constexpr uint8_t kCtrlLeft = 115, kCtrlRight = 116;
inline constexpr uint8_t kShiftTab = 15;
// Not a PC key: a bracketed paste, read as one key with its text after the code (see Key).
inline constexpr uint8_t kPaste = 0xFE;
// Alt with a digit: the PC's extended codes 120 (Alt+1) to 128 (Alt+9) and 129 (Alt+0).
inline constexpr uint8_t kAltOne = 120, kAltZero = 129;
constexpr uint8_t AltDigit(char digit) { return digit == '0' ? kAltZero : static_cast<uint8_t>(kAltOne + (digit - '1')); }
// Read for anything the terminal sends that has no PC key: an unknown escape sequence, a
// key with no Alt form (Alt+Enter), Ctrl+Space. No loop binds it, so it beeps where a key that
// does nothing beeps.
inline constexpr uint8_t kUnbound = 0xFF;

// Alt with a letter: the PC scan code of the letter's key (Q 16 ... P 25, A 30 ... L 38,
// Z 44 ... M 50), the same for either case.
constexpr uint8_t AltLetter(char letter) {
  constexpr uint8_t kScans[26] = {
      30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A..M
      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N..Z
  };
  return kScans[(letter | 0x20) - 'a'];
}
}  // namespace scan

// The key as it is read for the extended key of `scanCode`, and for Alt with a letter (in
// either case).
std::string ExtendedKey(uint8_t scanCode);
std::string AltLetterKey(char letter);

// A key as the loops see it: no key, an ordinary key (one byte), an extended key (its scan
// code), a wide character (a typed character of several bytes of UTF-8), or a paste. Made
// from what ReadKey gave; the text of a wide character or a paste is read from that with
// KeyText.
//
// A paste's text is what the terminal pasted, read as typed text: each character as its
// UTF-8, a TAB as a blank, each line end (CR, LF or CR LF) as one LF; other control bytes and
// broken UTF-8 are dropped.
struct Key {
  enum class Kind : uint8_t { None, Byte, Extended, Wide, Paste };
  Kind kind = Kind::None;
  uint8_t code = 0;

  static constexpr Key Byte(char byte) { return {Kind::Byte, static_cast<uint8_t>(byte)}; }
  static constexpr Key Extended(uint8_t scanCode) { return {Kind::Extended, scanCode}; }
  // The key of what ReadKey gave: "" is no key, 0 and a scan code an extended key.
  static Key Of(std::string_view read) {
    if (read.empty()) return {};
    if (read.size() >= 2 && read[0] == '\0') {
      const auto code = static_cast<uint8_t>(read[1]);
      return code == scan::kPaste ? Key{Kind::Paste, code} : Extended(code);
    }
    if (read.size() >= 2) return {Kind::Wide, static_cast<uint8_t>(read[0])};
    return Byte(read[0]);
  }

  bool None() const { return kind == Kind::None; }
  bool IsByte() const { return kind == Kind::Byte; }
  bool IsExtended() const { return kind == Kind::Extended; }
  bool IsWide() const { return kind == Kind::Wide; }
  bool IsPaste() const { return kind == Kind::Paste; }
  char AsChar() const { return static_cast<char>(code); }
  bool operator==(const Key&) const = default;
};

// The keys the loops bind, by name.
namespace keys {
inline constexpr Key kBackspace = Key::Byte(8);
inline constexpr Key kTab = Key::Byte(9);
inline constexpr Key kCtrlJ = Key::Byte(10);  // what a terminal sends for Ctrl+Enter, if anything
inline constexpr Key kCtrlN = Key::Byte(14);
inline constexpr Key kCtrlP = Key::Byte(16);
inline constexpr Key kEnter = Key::Byte(13);
inline constexpr Key kEscape = Key::Byte(27);
inline constexpr Key kUp = Key::Extended(scan::kUp);
inline constexpr Key kDown = Key::Extended(scan::kDown);
inline constexpr Key kPageUp = Key::Extended(scan::kPageUp);
inline constexpr Key kPageDown = Key::Extended(scan::kPageDown);
inline constexpr Key kLeft = Key::Extended(scan::kLeft);
inline constexpr Key kRight = Key::Extended(scan::kRight);
inline constexpr Key kHome = Key::Extended(scan::kHome);
inline constexpr Key kEnd = Key::Extended(scan::kEnd);
inline constexpr Key kDelete = Key::Extended(scan::kDelete);
inline constexpr Key kCtrlLeft = Key::Extended(scan::kCtrlLeft);
inline constexpr Key kCtrlRight = Key::Extended(scan::kCtrlRight);
inline constexpr Key kShiftTab = Key::Extended(scan::kShiftTab);
inline constexpr Key kF2 = Key::Extended(scan::kF2);
inline constexpr Key Alt(char letter) { return Key::Extended(scan::AltLetter(letter)); }
// Ctrl with a letter or one of @ [ \ ] ^ _: the control byte the terminal sends for it.
inline constexpr Key Ctrl(char c) { return Key::Byte(static_cast<char>(c & 0x1F)); }
// A one-byte key that is a control byte (Ctrl+letter and the like, and DEL) rather than a
// character to type.
inline constexpr bool IsControl(Key key) { return key.kind == Key::Kind::Byte && (key.code < 0x20 || key.code == 0x7F); }
inline constexpr Key AltDigit(char digit) { return Key::Extended(scan::AltDigit(digit)); }
}  // namespace keys

// The text of a wide character's or a paste's key, from what ReadKey gave: the wide
// character's bytes, or the paste's text.
inline std::string_view KeyText(std::string_view read) {
  return Key::Of(read).IsPaste() ? read.substr(2) : read;
}
// A paste's first line: what a paste types into a text box of one line.
std::string FirstPastedLine(std::string_view paste);
// What ReadKey gives for a paste of `text` (already read as typed text).
inline std::string PasteKey(std::string_view text) {
  return std::string{'\0', static_cast<char>(scan::kPaste)} + std::string(text);
}

inline constexpr char kEscapeKey = keys::kEscape.code;
inline constexpr char kBackspaceKey = keys::kBackspace.code;

// One row of a loop's key table: the key and what the loop does for it.
template <typename Action>
struct KeyBinding {
  Key key;
  Action action;
};
// The row that binds `key`, or null when the table does not bind it.
template <typename Action, std::size_t N>
const KeyBinding<Action>* FindBinding(const KeyBinding<Action> (&table)[N], Key key) {
  for (const auto& binding : table) {
    if (binding.key == key) return &binding;
  }
  return nullptr;
}

// Keys with modifiers (Ctrl+Up as ESC[1;5A, Shift+F5 as ESC[15;2~) read as the plain key:
// the client has no use for the modifier, and the key still does what its name says. Ctrl
// with the left and right arrows is the exception: it has keys of its own.
//
// Fed with bytes as they arrive and asked for keys with the time, so that it can be driven
// by the terminal or by a test. A sequence that stops half-way (ESC alone, ESC [ with no end,
// part of a UTF-8 character) is held until more bytes come or kLoneEscapeMs pass since the
// last bytes arrived; then what was held is decided: a lone ESC is the Escape key, ESC O is
// Alt+O, an unfinished sequence is an unbound key, a broken UTF-8 character is dropped.
//
// A typed character beyond ASCII is given as its UTF-8 (a "wide" key: one of several bytes).
//
// A bracketed paste (ESC [200~ ... ESC [201~) is one key, given once its end mark has come,
// however many reads it took; a paste whose end mark never comes ends kPasteQuietMs after the
// last bytes. Its text is kept up to kMaxPasteBytes; the rest is dropped.
class KeyDecoder {
 public:
  static constexpr uint64_t kLoneEscapeMs = 25;
  // Parameter bytes of one control sequence that are kept; the rest up to its end is skipped.
  static constexpr std::size_t kMaxSequence = 32;
  static constexpr uint64_t kPasteQuietMs = 500;
  static constexpr std::size_t kMaxPasteBytes = 2 * 1024 * 1024;

  void Feed(std::string_view bytes, uint64_t nowMs);
  // The next key, or "" when no complete key is waiting at time `nowMs`.
  std::string Next(uint64_t nowMs);
  // True when Next(nowMs) would give a key (without taking it).
  bool KeyReady(uint64_t nowMs) const;
  // When bytes are held for an unfinished sequence or a paste: the time at which they will
  // be decided.
  std::optional<uint64_t> Deadline() const;
  // True when no bytes are held and no paste is under way.
  bool Empty() const { return pending_.size() == start_ && !pasting_; }
  // Bytes held that are not decoded yet.
  std::size_t Pending() const { return pending_.size() - start_; }

 private:
  bool TimedOut(uint64_t nowMs) const { return nowMs - lastFeedMs_ >= kLoneEscapeMs; }
  std::string_view Rest() const { return std::string_view(pending_).substr(start_); }
  void Consume(std::size_t length);
  // True when the paste whose bytes (so far) are `bytes` is over at `nowMs`.
  bool PasteEnds(std::string_view bytes, uint64_t nowMs) const;
  void StartPaste();
  // Takes the paste's bytes held; once it is over, its key, else "".
  std::string ContinuePaste(uint64_t nowMs);
  // Reads pasted bytes into paste_ and gives how many were used: unless `final`, a character
  // or an end mark cut off at the end is left for the bytes still to come.
  std::size_t TakePasted(std::string_view bytes, bool final);
  void KeepPasted(std::string_view text);

  std::string pending_;
  std::size_t start_ = 0;  // first byte of pending_ not decoded yet
  uint64_t lastFeedMs_ = 0;
  // A control sequence longer than kMaxSequence is being skipped up to its final byte.
  bool skippingSequence_ = false;
  // A paste is under way; its text so far, whether its last byte was a CR (an LF right after
  // ends the same line), and whether its text has reached kMaxPasteBytes.
  bool pasting_ = false;
  std::string paste_;
  bool pasteAfterCr_ = false;
  bool pasteFull_ = false;
};

}  // namespace platform
