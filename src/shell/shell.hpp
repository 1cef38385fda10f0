// The client shell: start-up, the main screen with its keys and input line, the background
// work that the loop's modes run, and shutdown.
#pragma once

#include <cstddef>
#include <string>

namespace shell {

inline constexpr std::size_t kInputLineMax = 2048;

// The line being typed; at most kInputLineMax characters.
extern std::string InputLine;

// Installs the background work of the loop and what the bars show (start-up does it first).
void InstallBackground();

// The program's entry after the platform is up; never returns.
[[noreturn]] void Startup(const std::string& commandTail);

// Runs the loop with the main screen at its bottom until a line entered or the File menu asks
// for the end of the program, then leaves through the shutdown.
[[noreturn]] void MainLoop();
// One pass of the loop with the main screen on top.
void MainLoopPass();

// The line input of the set-up questions, a mode of the loop; returns a non-empty line.
std::string ReadLine();
void DrawInputLine();

// The client's one way out; never returns.
[[noreturn]] void Shutdown();

// Puts the shell's state (the input line) back as a fresh process has it.
void ResetState();

}  // namespace shell
