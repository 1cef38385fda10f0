/*
 * Walks an index over the entries, where the index one past the newest stands for the line being
 * typed, kept in typing_ while older entries are shown.
 */
#include "shell/history.hpp"

namespace shell {

void InputHistory::Add(const std::string& line) {
  if (!line.empty() && (entries_.empty() || entries_.back() != line)) {
    entries_.push_back(line);
    if (entries_.size() > kMaxEntries) entries_.pop_front();
  }
  // Dropping the oldest entry shifts the indices, so the position is set anew.
  StopWalking();
}

bool InputHistory::Older(std::string& line) {
  if (position_ == 0) return false;
  if (position_ == entries_.size()) typing_ = line;
  line = entries_[--position_];
  return true;
}

bool InputHistory::Newer(std::string& line) {
  if (position_ >= entries_.size()) return false;
  ++position_;
  line = position_ == entries_.size() ? typing_ : entries_[position_];
  return true;
}

void InputHistory::StopWalking() {
  position_ = entries_.size();
  typing_.clear();
}

}  // namespace shell
