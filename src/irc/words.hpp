// Inside irc/: where the blanks, the "!" and the ":" that follow a blank are among the first 64
// bytes of a line, found in one pass, for the word index and for the parse of a server line.
// Inline: every received line is marked.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace irc {

// Where blanks, "!" and the ":" that directly follow a blank are among the first kMarkedBytes
// bytes of a text: bit k set for byte k.
inline constexpr std::size_t kMarkedBytes = 64;
struct HeadMarks {
  uint64_t blanks = 0, bangs = 0, colonsAfterBlank = 0;
};

inline HeadMarks MarksOf(std::string_view text) {
  std::array<char, kMarkedBytes> head{};
  std::memcpy(head.data(), text.data(), std::min(text.size(), kMarkedBytes));
  HeadMarks marks;
  uint64_t colons = 0;
#if defined(__SSE2__)
  for (std::size_t k = 0; k < kMarkedBytes; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head.data() + k));
    auto mask = [&](char c) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))))) << k;
    };
    marks.blanks |= mask(' ');
    marks.bangs |= mask('!');
    colons |= mask(':');
  }
#else
  for (std::size_t k = 0; k < kMarkedBytes; ++k) {
    marks.blanks |= static_cast<uint64_t>(head[k] == ' ') << k;
    marks.bangs |= static_cast<uint64_t>(head[k] == '!') << k;
    colons |= static_cast<uint64_t>(head[k] == ':') << k;
  }
#endif
  marks.colonsAfterBlank = colons & (marks.blanks << 1);
  return marks;
}

// The first `c` of `text`, whose first kMarkedBytes bytes `marks` marks; npos when none.
inline std::size_t FirstMarked(uint64_t marks, std::string_view text, char c) {
  if (marks != 0) return static_cast<std::size_t>(std::countr_zero(marks));
  return text.size() > kMarkedBytes ? text.find(c, kMarkedBytes) : std::string_view::npos;
}

// The ":" of the first " :" of `text` whose blank stands at or after `from`; npos when none.
inline std::size_t FirstColonAfterBlank(const HeadMarks& marks, std::string_view text, std::size_t from) {
  if (from + 1 < kMarkedBytes) {
    const uint64_t ahead = marks.colonsAfterBlank >> (from + 1);
    if (ahead != 0) return from + 1 + static_cast<std::size_t>(std::countr_zero(ahead));
  }
  // The marks hold every " :" whose colon is among the first kMarkedBytes bytes.
  const std::size_t blank = text.find(" :", std::max(from, kMarkedBytes - 1));
  return blank == std::string_view::npos ? blank : blank + 1;
}

}  // namespace irc
