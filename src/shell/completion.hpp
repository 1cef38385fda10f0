// Tab completion of the word before the input line's cursor: a command, a channel or a
// nickname, with Tab again (and Shift+Tab) stepping through the candidates.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class WordKind { Command, Channel, Nickname };

// What a word completes to: a "/" word at the start of the line a command, a word that
// begins with a channel prefix a channel, any other a nickname.
WordKind KindOfWord(std::string_view word, bool atLineStart, bool (*isChannelPrefix)(char));

using CandidateSource = std::function<std::vector<std::string>(WordKind, std::string_view word)>;

class TabCompletion {
 public:
  // Completes the word before the cursor (direction +1 for Tab, -1 for Shift+Tab), or, when
  // the line and cursor are as the last step left them, puts in the next candidate. A
  // nickname at the start of the line gets ": " after it, anything else one blank. False,
  // changing nothing, when there is no candidate or it does not fit in `max` characters.
  bool Step(std::string& line, std::size_t& cursor, int direction, std::size_t max,
            bool (*isChannelPrefix)(char), const CandidateSource& candidatesFor);
  void Forget() { candidates_.clear(); }

 private:
  bool PutIn(std::string& line, std::size_t& cursor, std::size_t replacedEnd, std::size_t max);

  std::vector<std::string> candidates_;
  std::size_t index_ = 0;
  std::size_t wordStart_ = 0;
  std::string suffix_;
  std::string leftLine_;  // the line and cursor as the last step left them
  std::size_t leftCursor_ = 0;
};

}  // namespace shell
