// The user's commands. (Placeholders until the commands land.)
#include "irc/irc.hpp"

namespace irc {
void SubmitInput(const std::string&) {}
void InterpretCommand(const std::string&) {}
}  // namespace irc
