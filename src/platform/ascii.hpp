// ASCII letter case and fixed-width text. Only the letters A to Z and a to z change case;
// every other byte (the CP437 characters above 127 among them) stays as it is. Inline, since
// the received lines' command words are compared through them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The letter a to z in upper case; any other character as it is.
constexpr char UpperCaseAZ(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with the letters a to z turned to upper case; no other character changes.
inline std::string UpperCaseAZ(std::string text) {
  for (char& c : text) c = UpperCaseAZ(c);
  return text;
}

// True when `word` with the letters a to z in upper case is `upper`; no copy is made.
inline bool EqualsInUpperCase(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (UpperCaseAZ(word[i]) != upper[i]) return false;
  }
  return true;
}

// True when `a` and `b` are the same text once the letters a to z of both are in upper case.
inline bool EqualsIgnoringCaseAZ(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseAZ(a[i]) != UpperCaseAZ(b[i])) return false;
  }
  return true;
}

// The text padded with blanks, or cut, to exactly `width` characters.
inline std::string PaddedTo(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace platform
