// The first-run wizard. (Placeholder until the settings land.)
#include "settings/settings.hpp"

namespace settings {
void RunSetupWizard() {}
}  // namespace settings
