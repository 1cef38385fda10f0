#include "shell/input_line.hpp"

#include <algorithm>

namespace shell::edit {

bool Insert(std::string& line, std::size_t& cursor, char c, std::size_t max) {
  if (line.size() >= max) return false;
  cursor = std::min(cursor, line.size());
  line.insert(line.begin() + static_cast<std::ptrdiff_t>(cursor), c);
  ++cursor;
  return true;
}

bool EraseBefore(std::string& line, std::size_t& cursor) {
  cursor = std::min(cursor, line.size());
  if (cursor == 0) return false;
  --cursor;
  line.erase(cursor, 1);
  return true;
}

void Clear(std::string& line, std::size_t& cursor) {
  line.clear();
  cursor = 0;
}

ShownPart Shown(const std::string& line, std::size_t cursor, std::size_t width) {
  cursor = std::min(cursor, line.size());
  const std::size_t from = cursor > width ? cursor - width : 0;
  return {from, static_cast<int>(cursor - from) + 1};
}

}  // namespace shell::edit
