// The yes/no box. (Placeholder until the box lands.)
#include "screen/screen.hpp"

namespace screen {
int Confirm(const std::string&, std::string) { return 0; }
}  // namespace screen
