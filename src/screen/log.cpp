// The beep and the log file. (Placeholders until the log lands.)
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace screen {

void Beep() {
  if (settings::OptionOn(settings::kBeeps)) platform::Current().Bell();
}

void OpenLog() {}
void CloseLog() {}
void WriteLog(const std::string&) {}

}  // namespace screen
