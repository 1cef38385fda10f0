// The lines entered on the input line in this run, walked with Up and Down.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace shell {

class InputHistory {
 public:
  static constexpr std::size_t kMaxEntries = 100;

  // A line entered with Enter: kept as the newest entry (once, when it equals the newest),
  // and the walk starts again below it.
  void Add(const std::string& line);
  // Up and Down: false, changing nothing, at the oldest entry and at the line being typed.
  // `line` is the input line; the line being typed is kept when the walk leaves it and given
  // back when it returns. A recalled line's changes are dropped when the walk moves on.
  bool Older(std::string& line);
  bool Newer(std::string& line);
  // The walk starts again below the newest entry (Escape, or the line replaced otherwise).
  void StopWalking();

  std::size_t Size() const { return entries_.size(); }

 private:
  std::deque<std::string> entries_;
  std::size_t position_ = 0;  // entries_.size(): the line being typed
  std::string typing_;
};

}  // namespace shell
