// Shutdown. (Placeholder until the settings and shutdown land.)
#include "platform/platform.hpp"
#include "shell/shell.hpp"

namespace shell {
void Shutdown() { platform::EndProgram(0); }
}  // namespace shell
