// Server lines and words. (Placeholders until the transport lands.)
#include "irc/irc.hpp"

namespace irc {

WordsState Words;
PreparedLineState Prepared;

void ClearWords() {}
void SplitWords(const std::string&) {}
void HandleServerLine(const std::string&) {}

}  // namespace irc
