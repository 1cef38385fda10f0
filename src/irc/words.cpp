// The word index: where the blank-separated words of a text stand, found only as they are read.
#include <algorithm>
#include <bit>
#include <cstring>

#include "irc/irc.hpp"
#include "irc/words.hpp"

namespace irc {

namespace {

constexpr char kBlank = ' ';

// How many bytes of `text` are blanks, eight bytes at a time.
std::size_t CountBlanks(std::string_view text) {
  constexpr uint64_t kEachByte = 0x0101010101010101;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  constexpr uint64_t kBlanks = kEachByte * static_cast<uint8_t>(kBlank);
  // Each byte of `found` counts the blanks of its column; the eight columns are added up
  // every 31 rounds, before their sum could pass 255.
  constexpr int kRounds = 31;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at + 8 <= text.size()) {
    uint64_t found = 0;
    for (int round = 0; round < kRounds && at + 8 <= text.size(); ++round, at += 8) {
      uint64_t bytes;
      std::memcpy(&bytes, text.data() + at, sizeof bytes);
      const uint64_t x = bytes ^ kBlanks;  // 0 where a blank is
      // The top bit of a byte ends up set exactly where the byte of x is 0; no carry crosses.
      found += ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
    }
    count += static_cast<std::size_t>((found * kEachByte) >> 56);
  }
  for (; at < text.size(); ++at) count += text[at] == kBlank;
  return count;
}

}  // namespace

int WordIndex::Count(std::string_view text) const {
  if (count_ < 0) {
    // A word starts at the start and after every blank, except a blank at the very end.
    const std::size_t count = text.empty() ? 0 : 1 + CountBlanks(text) - (text.back() == kBlank ? 1 : 0);
    count_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(leading_) + count, kWordSlots));
  }
  return count_;
}

std::string_view WordIndex::CutTo(std::string_view text, int n) const {
  if (n < 1 || n > kWordSlots) return {};
  while (cut_ < n) {
    // The next word is there while its start lies within the text: the text ran out after
    // the last word, or after a blank at its very end.
    if (next_ >= text.size()) return {};
    const std::size_t blank = std::min(NextBlank(text, next_), text.size());
    ++cut_;
    starts_[cut_] = static_cast<uint32_t>(next_);
    lengths_[cut_] = static_cast<uint32_t>(blank - next_);
    next_ = blank + 1;
  }
  return std::string_view(text.data() + starts_[n], lengths_[n]);
}

std::size_t WordIndex::StartOf(std::string_view text, int n) const {
  if (n <= leading_ || n > kWordSlots) return std::string_view::npos;
  CutTo(text, n);
  return n <= cut_ ? starts_[n] : std::string_view::npos;
}

std::size_t WordIndex::NextBlank(std::string_view text, std::size_t from) const {
  if (from < kMarkedBytes) {
    const uint64_t ahead = headBlanks_ >> from;
    if (ahead != 0) return from + static_cast<std::size_t>(std::countr_zero(ahead));
    from = kMarkedBytes;
  }
  return text.find(kBlank, from);
}

void WordList::Clear() {
  text_.clear();
  index_.Start(0);
}

void WordList::Split(std::string_view text) {
  CopyInto(text_, text);
  index_.Start(MarksOf(text_).blanks);
}

}  // namespace irc
