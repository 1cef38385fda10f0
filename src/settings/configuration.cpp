// HALVANE.INI. (Placeholders until the settings land.)
#include "settings/settings.hpp"

namespace settings {

Settings Config;

bool FilePresent(const std::string&) { return true; }
void LoadConfiguration() {}
bool SaveConfiguration(std::string*) { return true; }

}  // namespace settings
