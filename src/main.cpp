#include <cstdio>
#include <string>

#include "platform/platform.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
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
