#include "platform/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/cp437.hpp"

namespace platform {
namespace {

constexpr char kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;
constexpr std::size_t kCompactAfter = 4096;  // decoded bytes kept before the buffer is shifted

uint8_t AltLetterScan(uint8_t letter) { return scan::AltLetter(static_cast<char>(letter)); }

// ESC [ n ~ : the keys named by number (xterm, VTE, tmux, the Linux console, rxvt).
struct NumberedKey {
  int number;
  uint8_t scan;
};
constexpr std::array<NumberedKey, 20> kTildeKeys = {{
    {1, scan::kHome},  {2, scan::kInsert},  {3, scan::kDelete},  {4, scan::kEnd},
    {5, scan::kPageUp}, {6, scan::kPageDown}, {7, scan::kHome},  {8, scan::kEnd},
    {11, scan::kF1},   {12, scan::kF1 + 1}, {13, scan::kF1 + 2}, {14, scan::kF1 + 3},
    {15, scan::kF1 + 4}, {17, scan::kF1 + 5}, {18, scan::kF1 + 6}, {19, scan::kF1 + 7},
    {20, scan::kF1 + 8}, {21, scan::kF1 + 9}, {23, scan::kF11},  {24, scan::kF12},
}};

// ESC [ x and ESC O x : the keys named by their final letter.
struct LetterKey {
  char final;
  uint8_t scan;
};
constexpr std::array<LetterKey, 11> kLetterKeys = {{
    {'A', scan::kUp}, {'B', scan::kDown}, {'C', scan::kRight}, {'D', scan::kLeft},
    {'H', scan::kHome}, {'F', scan::kEnd},
    {'P', scan::kF1}, {'Q', scan::kF1 + 1}, {'R', scan::kF1 + 2}, {'S', scan::kF1 + 3},
    {'Z', scan::kShiftTab},
}};
// Ctrl with the left and right arrows, the one modifier the client reads: CSI 1;5 D, and
// SS3 5 D or 1;5 D.
constexpr std::array<LetterKey, 2> kCtrlArrowKeys = {{{'C', scan::kCtrlRight}, {'D', scan::kCtrlLeft}}};
constexpr std::string_view kCtrlCsiParameters = "1;5";
constexpr std::string_view kCtrlSs3Parameters[] = {"5", "1;5"};

// Bracketed paste: the terminal sends a paste between ESC [200~ and ESC [201~.
constexpr int kPasteStartNumber = 200;
constexpr int kPasteEndNumber = 201;
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
constexpr char kConsoleFirstF = 'A', kConsoleLastF = 'E';

enum class Outcome { kKey, kDrop, kWait, kPasteStart };

struct Decoded {
  Outcome outcome = Outcome::kWait;
  std::size_t length = 0;  // bytes used up
  std::string key;
  bool skipping = false;  // an overlong control sequence is still being skipped afterwards
};

Decoded KeyOf(std::size_t length, std::string key) { return {Outcome::kKey, length, std::move(key)}; }
Decoded ExtendedOf(std::size_t length, uint8_t scanCode) { return KeyOf(length, ExtendedKey(scanCode)); }
Decoded Unbound(std::size_t length) { return ExtendedOf(length, scan::kUnbound); }
Decoded Drop(std::size_t length) { return {Outcome::kDrop, length, {}}; }
Decoded Wait() { return {}; }
Decoded PasteStart(std::size_t length) { return {Outcome::kPasteStart, length, {}}; }

bool IsLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool IsParameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

uint8_t At(std::string_view bytes, std::size_t i) { return static_cast<uint8_t>(bytes[i]); }

// The first number of a parameter string ("15;2" gives 15); 0 when it has none.
int FirstParameter(std::string_view params) {
  int number = 0;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > 9999) break;
  }
  return number;
}

Decoded LetterKeyOf(std::size_t length, uint8_t final, bool ctrl = false) {
  if (ctrl) {
    for (const auto& row : kCtrlArrowKeys) {
      if (row.final == static_cast<char>(final)) return ExtendedOf(length, row.scan);
    }
  }
  for (const auto& row : kLetterKeys) {
    if (row.final == static_cast<char>(final)) return ExtendedOf(length, row.scan);
  }
  return Unbound(length);
}

// Skips the rest of an overlong control sequence: its parameter and intermediate bytes and
// its final byte.
Decoded SkipSequence(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (IsParameter(At(bytes, i)) || IsIntermediate(At(bytes, i)))) ++i;
  if (i == bytes.size()) return {Outcome::kDrop, i, {}, true};
  if (IsFinal(At(bytes, i))) ++i;
  return Drop(i);
}

// ESC [ ... : a CSI sequence.
Decoded DecodeCsi(std::string_view bytes, bool timedOut) {
  constexpr std::size_t kBody = 2;  // after ESC [
  if (bytes.size() == kBody) return timedOut ? Unbound(kBody) : Wait();
  if (bytes[kBody] == '[') {
    if (bytes.size() == kBody + 1) return timedOut ? Unbound(kBody + 1) : Wait();
    uint8_t f = At(bytes, kBody + 1);
    if (f >= kConsoleFirstF && f <= kConsoleLastF) return ExtendedOf(kBody + 2, scan::kF1 + (f - kConsoleFirstF));
    return IsFinal(f) ? Unbound(kBody + 2) : Unbound(kBody + 1);
  }
  std::size_t i = kBody;
  while (i < bytes.size() && IsParameter(At(bytes, i))) ++i;
  std::size_t paramsEnd = i;
  while (i < bytes.size() && IsIntermediate(At(bytes, i))) ++i;
  if (i == bytes.size()) {
    if (i - kBody > KeyDecoder::kMaxSequence) return {Outcome::kKey, i, ExtendedKey(scan::kUnbound), true};
    return timedOut ? Unbound(i) : Wait();
  }
  uint8_t final = At(bytes, i);
  // A byte that cannot be part of a sequence ends it; it is then read on its own.
  if (!IsFinal(final)) return Unbound(i);
  std::size_t length = i + 1;
  std::string_view params = bytes.substr(kBody, paramsEnd - kBody);
  bool privateParams = !params.empty() && params[0] >= '<';
  bool overlong = params.size() > KeyDecoder::kMaxSequence;
  if (privateParams || overlong || paramsEnd != i) return Unbound(length);
  if (final == '~') {
    int number = FirstParameter(params);
    if (number == kPasteStartNumber) return PasteStart(length);
    if (number == kPasteEndNumber) return Drop(length);  // an end with no start: no key
    for (const auto& row : kTildeKeys) {
      if (row.number == number) return ExtendedOf(length, row.scan);
    }
    return Unbound(length);
  }
  return LetterKeyOf(length, final, params == kCtrlCsiParameters);
}

// ESC O ... : an SS3 sequence, or Alt+O when nothing that can end one follows.
Decoded DecodeSs3(std::string_view bytes, bool timedOut) {
  constexpr std::size_t kBody = 2;  // after ESC O
  if (bytes.size() == kBody) return timedOut ? ExtendedOf(kBody, AltLetterScan('O')) : Wait();
  std::size_t i = kBody;
  while (i < bytes.size() && i - kBody < KeyDecoder::kMaxSequence &&
         ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) {
    ++i;
  }
  if (i - kBody >= KeyDecoder::kMaxSequence) return {Outcome::kKey, i, ExtendedKey(scan::kUnbound), true};
  if (i == bytes.size()) return timedOut ? Unbound(i) : Wait();
  uint8_t final = At(bytes, i);
  if (IsFinal(final)) {
    std::string_view params = bytes.substr(kBody, i - kBody);
    bool ctrl = std::find(std::begin(kCtrlSs3Parameters), std::end(kCtrlSs3Parameters), params) !=
                std::end(kCtrlSs3Parameters);
    return LetterKeyOf(i + 1, final, ctrl);
  }
  return i == kBody ? ExtendedOf(kBody, AltLetterScan('O')) : Unbound(i);
}

Decoded DecodeEscape(std::string_view bytes, bool timedOut) {
  if (bytes.size() == 1) return timedOut ? KeyOf(1, std::string(1, kEscapeKey)) : Wait();
  uint8_t next = At(bytes, 1);
  if (next == '[') return DecodeCsi(bytes, timedOut);
  if (next == 'O') return DecodeSs3(bytes, timedOut);
  if (IsLetter(next)) return ExtendedOf(2, AltLetterScan(next));
  if (next >= '0' && next <= '9') return ExtendedOf(2, scan::AltDigit(static_cast<char>(next)));
  // Escape pressed twice: the first is the Escape key, the second starts afresh.
  if (next == kEsc) return KeyOf(1, std::string(1, kEscapeKey));
  // Alt with a key that has no Alt code here (Alt+Enter). The second byte of Alt with
  // a non-ASCII character is dropped with the rest of that character.
  return Unbound(2);
}

// A UTF-8 character: its bytes, as the terminal sent them.
Decoded DecodeUtf8(std::string_view bytes, bool timedOut) {
  uint8_t lead = At(bytes, 0);
  std::size_t need;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
  } else {
    return Drop(1);  // a stray continuation byte or a byte that never starts a character
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i == bytes.size()) return timedOut ? Drop(i) : Wait();
    uint8_t b = At(bytes, i);
    if ((b & 0xC0) != 0x80) return Drop(i);
    cp = (cp << 6) | (b & 0x3F);
  }
  bool overlong = (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000);
  bool invalid = (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
  if (overlong || invalid) return Drop(need);
  return KeyOf(need, std::string(bytes.substr(0, need)));
}

Decoded DecodeFront(std::string_view bytes, bool timedOut, bool skipping) {
  if (skipping) return SkipSequence(bytes);
  uint8_t first = At(bytes, 0);
  if (first == kEsc) return DecodeEscape(bytes, timedOut);
  if (first == kDel || first == kBackspaceKey) return KeyOf(1, std::string(1, kBackspaceKey));
  // Ctrl+Space sends NUL, which on its own would read as half an extended key.
  if (first == 0) return Unbound(1);
  if (first < 0x80) return KeyOf(1, std::string(1, static_cast<char>(first)));
  return DecodeUtf8(bytes, timedOut);
}

}  // namespace

std::string FirstPastedLine(std::string_view paste) { return std::string(paste.substr(0, paste.find('\n'))); }

std::string ExtendedKey(uint8_t scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }

std::string AltLetterKey(char letter) { return ExtendedKey(AltLetterScan(static_cast<uint8_t>(letter))); }

void KeyDecoder::Feed(std::string_view bytes, uint64_t nowMs) {
  if (bytes.empty()) return;
  if (skippingSequence_ && TimedOut(nowMs)) skippingSequence_ = false;
  if (start_ >= kCompactAfter) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes);
  lastFeedMs_ = nowMs;
}

std::string KeyDecoder::Next(uint64_t nowMs) {
  bool timedOut = TimedOut(nowMs);
  while (!Empty()) {
    if (pasting_) return ContinuePaste(nowMs);
    Decoded decoded = DecodeFront(Rest(), timedOut, skippingSequence_);
    if (decoded.outcome == Outcome::kWait) return {};
    Consume(decoded.length);
    skippingSequence_ = decoded.skipping;
    if (decoded.outcome == Outcome::kPasteStart) StartPaste();
    if (decoded.outcome == Outcome::kKey) return decoded.key;
  }
  return {};
}

bool KeyDecoder::KeyReady(uint64_t nowMs) const {
  if (pasting_) return PasteEnds(Rest(), nowMs);
  bool timedOut = TimedOut(nowMs);
  std::size_t at = start_;
  bool skipping = skippingSequence_;
  while (at < pending_.size()) {
    Decoded decoded = DecodeFront(std::string_view(pending_).substr(at), timedOut, skipping);
    if (decoded.outcome == Outcome::kWait) return false;
    if (decoded.outcome == Outcome::kKey) return true;
    at += decoded.length;
    if (decoded.outcome == Outcome::kPasteStart) return PasteEnds(std::string_view(pending_).substr(at), nowMs);
    skipping = decoded.skipping;
  }
  return false;
}

std::optional<uint64_t> KeyDecoder::Deadline() const {
  if (pasting_) return lastFeedMs_ + kPasteQuietMs;
  if (Empty()) return std::nullopt;
  return lastFeedMs_ + kLoneEscapeMs;
}

void KeyDecoder::Consume(std::size_t length) {
  start_ += length;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  }
}

bool KeyDecoder::PasteEnds(std::string_view bytes, uint64_t nowMs) const {
  return bytes.find(kPasteEnd) != std::string_view::npos || nowMs - lastFeedMs_ >= kPasteQuietMs;
}

void KeyDecoder::StartPaste() {
  pasting_ = true;
  paste_.clear();
  pasteAfterCr_ = false;
  pasteFull_ = false;
}

std::string KeyDecoder::ContinuePaste(uint64_t nowMs) {
  std::string_view bytes = Rest();
  const std::size_t end = bytes.find(kPasteEnd);
  const bool ends = PasteEnds(bytes, nowMs);
  const std::size_t used = TakePasted(bytes.substr(0, end), ends);
  Consume(end != std::string_view::npos ? end + kPasteEnd.size() : used);
  if (!ends) return {};
  pasting_ = false;
  std::string key = PasteKey(paste_);
  paste_ = std::string();
  return key;
}

std::size_t KeyDecoder::TakePasted(std::string_view bytes, bool final) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t byte = At(bytes, at);
    const bool afterCr = std::exchange(pasteAfterCr_, byte == '\r');
    if (byte == '\r' || (byte == '\n' && !afterCr)) {
      KeepPasted("\n");
    } else if (byte == '\t') {
      KeepPasted(" ");
    } else if (byte >= 0x80) {
      Decoded decoded = DecodeUtf8(bytes.substr(at), final);
      if (decoded.outcome == Outcome::kWait) break;  // the rest of the character is still to come
      KeepPasted(decoded.key);
      at += decoded.length;
      continue;
    } else if (byte == kEsc && !final && kPasteEnd.starts_with(bytes.substr(at))) {
      break;  // perhaps the start of the end mark
    } else if (byte >= 0x20 && byte != kDel) {
      KeepPasted(bytes.substr(at, 1));
    }
    ++at;
  }
  return at;
}

void KeyDecoder::KeepPasted(std::string_view text) {
  if (pasteFull_ || paste_.size() + text.size() > kMaxPasteBytes) {
    pasteFull_ = true;
    return;
  }
  paste_.append(text);
}

}  // namespace platform
