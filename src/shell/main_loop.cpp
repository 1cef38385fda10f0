// The main loop, the line input of the wizard, the input line, the dialogs' background pump.
// (Placeholders until the main loop lands.)
#include "shell/shell.hpp"
#include "platform/platform.hpp"

namespace shell {

std::string InputLine;

void MainLoopPass() { platform::Current().Idle(); }

void MainLoop() {
  for (;;) MainLoopPass();
}

std::string ReadLine() { return "x"; }
void DrawInputLine() {}
void BackgroundPump() {}

}  // namespace shell
