// Production platform on a Linux terminal. (Placeholder until the terminal layer lands.)
#include "platform/platform.hpp"

namespace platform {
bool InstallTerminalPlatform() { return false; }
}  // namespace platform
