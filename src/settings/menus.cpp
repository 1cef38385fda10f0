// The drop-down menus. Until they are built each one closes at once, so the main loop's
// Alt+F, Alt+O and Alt+D only repaint the screen.
#include "settings/settings.hpp"

namespace settings {

void ShowFileMenu() {}
void ShowOptionsMenu() {}
void ShowDccMenu() {}

}  // namespace settings
