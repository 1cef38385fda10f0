// The README's command table and the manual page's COMMANDS section name exactly the commands
// the interpreter carries out, so neither can drift from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "irc/irc.hpp"

namespace {

const std::filesystem::path kSourceRoot = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsCommandCharacter(char c) { return (c >= 'A' && c <= 'Z') || c == '?'; }

// Adds every command word that follows `opener` in `text` ("/" and at least one of A to Z or
// "?"), when the word is followed by one of `closers` (any character when there are none).
void AddCommandWords(std::string_view text, std::string_view opener, std::initializer_list<std::string_view> closers,
                     std::set<std::string>& into) {
  for (std::size_t at = text.find(opener); at != std::string_view::npos; at = text.find(opener, at + 1)) {
    std::size_t end = at + opener.size();
    if (end >= text.size() || text[end] != '/') continue;
    ++end;
    while (end < text.size() && IsCommandCharacter(text[end])) ++end;
    const std::string_view word = text.substr(at + opener.size(), end - at - opener.size());
    if (word.size() < 2) continue;
    const std::string_view rest = text.substr(end);
    if (closers.size() == 0 ||
        std::any_of(closers.begin(), closers.end(), [rest](std::string_view c) { return rest.starts_with(c); })) {
      into.insert(std::string(word));
    }
  }
}

// The command words in the first column of the table under the heading "Commands".
std::set<std::string> ReadmeCommands() {
  std::set<std::string> words;
  bool inSection = false;
  for (const std::string& line : ReadLines(kSourceRoot / "README.md")) {
    if (line.starts_with("#")) inSection = line.substr(line.find_first_not_of('#')) == " Commands";
    if (!inSection || !line.starts_with("| `/")) continue;
    AddCommandWords(std::string_view(line).substr(0, line.find(" |", 1)), "`", {}, words);
  }
  return words;
}

// The command words in the tags (the line after each .TP) of the manual page's COMMANDS section.
std::set<std::string> ManualCommands() {
  std::set<std::string> words;
  bool inSection = false;
  bool tagLine = false;
  for (const std::string& line : ReadLines(kSourceRoot / "halvane.1")) {
    if (line.starts_with(".SH")) inSection = line == ".SH COMMANDS";
    if (inSection && tagLine) AddCommandWords(line, "\\fB", {"\\fR", "\\fP"}, words);
    tagLine = line == ".TP";
  }
  return words;
}

std::set<std::string> KnownCommands() {
  std::set<std::string> words;
  for (std::string_view w : irc::CommandWords()) words.insert(std::string(w));
  return words;
}

std::string Listed(const std::set<std::string>& words) {
  std::ostringstream out;
  for (const std::string& w : words) out << ' ' << w;
  return out.str();
}

void ExpectSameCommands(const std::set<std::string>& documented, const char* where) {
  const std::set<std::string> known = KnownCommands();
  ASSERT_FALSE(known.empty());
  std::set<std::string> unknown, missing;
  std::set_difference(documented.begin(), documented.end(), known.begin(), known.end(),
                      std::inserter(unknown, unknown.end()));
  std::set_difference(known.begin(), known.end(), documented.begin(), documented.end(),
                      std::inserter(missing, missing.end()));
  EXPECT_TRUE(unknown.empty()) << where << " names commands the client does not know:" << Listed(unknown);
  EXPECT_TRUE(missing.empty()) << where << " leaves out commands the client knows:" << Listed(missing);
}

TEST(Docs, ReadmeCommandTableNamesExactlyTheClientsCommands) {
  ExpectSameCommands(ReadmeCommands(), "README.md");
}

TEST(Docs, ManualPageNamesExactlyTheClientsCommands) {
  ExpectSameCommands(ManualCommands(), "halvane.1");
}

}  // namespace
