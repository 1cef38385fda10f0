#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "shell/shell.hpp"

namespace {

constexpr std::string_view kVersionText = "Halvane v1.1\n";

constexpr std::string_view kUsageText =
    "Usage: halvane [/CONFIG]\n"
    "       halvane -h | --help | --version\n"
    "\n"
    "A full-screen IRC client for a terminal of 80x25 or larger that shows UTF-8.\n"
    "It keeps its settings (HALVANE.INI), its server list (SERVERS.INI), its log\n"
    "and the files it receives in the directory it is started in.\n"
    "\n"
    "  /CONFIG    ask the set-up questions before the settings are read\n"
    "             (in any letter case; any other argument is ignored)\n"
    "  irc://host[:port][/channel,...], ircs://...\n"
    "             connect there once started, and join the channels\n"
    "  -h, --help show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "In the client, /HELP lists the commands and /QUIT ends it. See halvane(1).\n";

// Writes the text to standard output; false when it could not all be written (a closed or
// full output), so that the caller does not report success for nothing shown.
bool PrintAll(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else, so that they work in scripts and pipes without a terminal.
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "-h" || option == "--help") return PrintAll(kUsageText) ? 0 : 1;
    if (option == "--version") return PrintAll(kVersionText) ? 0 : 1;
  }
  // The DOS command tail: the arguments joined by blanks.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (!platform::InstallTerminalPlatform()) {
    std::fputs("halvane: needs a terminal: standard input and output must be a tty\n", stderr);
    return 1;
  }
  shell::Startup(tail);
}
