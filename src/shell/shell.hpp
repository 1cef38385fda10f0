// The client shell: start-up, the main polling loop with its keys and input line, the
// background work that every loop runs, and shutdown.
#pragma once

#include <cstddef>
#include <string>

namespace shell {

inline constexpr std::size_t kInputLineMax = 256;

// The line being typed; at most kInputLineMax characters.
extern std::string InputLine;

// Installs the background work of the loops and what the bars show (start-up does it first).
void InstallBackground();

// The program's entry after the platform is up; never returns.
[[noreturn]] void Startup(const std::string& commandTail);

[[noreturn]] void MainLoop();
// One pass of the main loop (MainLoop repeats it forever).
void MainLoopPass();

// Modal line input of the setup wizard; returns a non-empty line.
std::string ReadLine();
void DrawInputLine();

// The client's one way out; never returns.
[[noreturn]] void Shutdown();

// Puts the shell's state (the input line) back as a fresh process has it.
void ResetState();

}  // namespace shell
