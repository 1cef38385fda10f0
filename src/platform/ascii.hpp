// ASCII letter case, fixed-width text and line ends. Only the letters A to Z and a to z change case;
// every other byte (the CP437 characters above 127 among them) stays as it is. Inline, since
// the received lines' command words are compared through them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// Where the first CR or LF of `text` at or after `from` is, or text.size() when there is none:
// two searches of the C library's vectorised kind, the second only up to where the first
// stopped. Server lines and the lines of SERVERS.INI end at either.
inline std::size_t FindLineEnd(std::string_view text, std::size_t from = 0) {
  if (from >= text.size()) return text.size();
  const char* begin = text.data() + from;
  std::size_t end = text.size() - from;
  if (const void* cr = std::memchr(begin, '\r', end)) end = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
  if (const void* lf = std::memchr(begin, '\n', end)) end = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
  return from + end;
}

// The letter a to z in upper case; any other character as it is.
constexpr char UpperCaseAZ(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with the letters a to z turned to upper case; no other character changes.
inline std::string UpperCaseAZ(std::string text) {
  for (char& c : text) c = UpperCaseAZ(c);
  return text;
}

// True when `word` with the letters a to z in upper case is `upper`, which holds none of a to z;
// no copy is made. Every received line's command is looked up here, and servers send commands
// in upper case: a word that begins as `upper` does is first compared as it is, in one go.
inline bool EqualsInUpperCase(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  if (!word.empty() && word.front() == upper.front() && word == upper) return true;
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
