// The README's command table and the manual page's COMMANDS section name exactly the commands
// the interpreter carries out, so neither can drift from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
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

void AddMatches(const std::string& text, const std::regex& pattern, std::set<std::string>& into) {
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    into.insert((*it)[1].str());
  }
}

// The command words in the first column of the table under the heading "Commands".
std::set<std::string> ReadmeCommands() {
  const std::regex word("`(/[A-Z?]+)");
  std::set<std::string> words;
  bool inSection = false;
  for (const std::string& line : ReadLines(kSourceRoot / "README.md")) {
    if (line.starts_with("#")) inSection = line.substr(line.find_first_not_of('#')) == " Commands";
    if (!inSection || !line.starts_with("| `/")) continue;
    AddMatches(line.substr(0, line.find(" |", 1)), word, words);
  }
  return words;
}

// The command words in the tags (the line after each .TP) of the manual page's COMMANDS section.
std::set<std::string> ManualCommands() {
  const std::regex word(R"(\\fB(/[A-Z?]+)\\f[RP])");
  std::set<std::string> words;
  bool inSection = false;
  bool tagLine = false;
  for (const std::string& line : ReadLines(kSourceRoot / "halvane.1")) {
    if (line.starts_with(".SH")) inSection = line == ".SH COMMANDS";
    if (inSection && tagLine) AddMatches(line, word, words);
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
