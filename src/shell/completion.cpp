/*
 * Replaces the word before the cursor with a candidate and remembers the result, so that the next
 * Tab can tell whether to step on or start afresh. Step either advances through the stored list or
 * asks candidatesFor for a new one; both ways end in PutIn, which alone changes the line.
 */
#include "shell/completion.hpp"

#include "platform/cell_text.hpp"
#include "shell/input_line.hpp"

namespace shell {

// An empty word, as after a blank, counts as a nickname; the empty checks must precede front().
WordKind KindOfWord(std::string_view word, bool atLineStart, bool (*isChannelPrefix)(char)) {
  if (atLineStart && !word.empty() && word.front() == '/') return WordKind::Command;
  if (!word.empty() && isChannelPrefix(word.front())) return WordKind::Channel;
  return WordKind::Nickname;
}

bool TabCompletion::Step(std::string& line, std::size_t& cursor, int direction, std::size_t max,
                         bool (*isChannelPrefix)(char), const CandidateSource& candidatesFor) {
  const bool cycling = !candidates_.empty() && line == leftLine_ && cursor == leftCursor_;
  if (cycling) {
    const std::size_t count = candidates_.size();
    const std::size_t before = index_;
    // Adding count - 1 steps back without going below zero: with 3 candidates, index 0 becomes (0
    // + 2) % 3 = 2.
    index_ = (index_ + (direction > 0 ? 1 : count - 1)) % count;
    if (PutIn(line, cursor, leftCursor_, max)) return true;
    // The index must keep naming the candidate that still stands in the line.
    index_ = before;
    return false;
  }
  const std::size_t start = edit::WordStart(line, cursor);
  const std::string_view word = std::string_view(line).substr(start, cursor - start);
  const WordKind kind = KindOfWord(word, start == 0, isChannelPrefix);
  std::vector<std::string> found = candidatesFor(kind, word);
  if (found.empty()) {
    Forget();
    return false;
  }
  candidates_ = std::move(found);
  index_ = direction > 0 ? 0 : candidates_.size() - 1;
  wordStart_ = start;
  suffix_ = kind == WordKind::Nickname && start == 0 ? ": " : " ";
  if (PutIn(line, cursor, cursor, max)) return true;
  Forget();
  return false;
}

// Puts the current candidate and its suffix in place of what lies between the word's start
// and `replacedEnd`.
bool TabCompletion::PutIn(std::string& line, std::size_t& cursor, std::size_t replacedEnd, std::size_t max) {
  // Works on a copy, so a result over the limit leaves line and cursor untouched.
  std::string changed = line;
  changed.replace(wordStart_, replacedEnd - wordStart_, candidates_[index_] + suffix_);
  if (platform::CharacterCount(changed) > max) return false;
  cursor = wordStart_ + candidates_[index_].size() + suffix_.size();
  line = std::move(changed);
  leftLine_ = line;
  leftCursor_ = cursor;
  return true;
}

}  // namespace shell
