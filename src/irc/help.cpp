// The help screens. (Placeholder until the help lands.)
#include "irc/irc.hpp"

namespace irc {
void ShowHelp(const std::string&) {}
}  // namespace irc
