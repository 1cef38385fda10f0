// The user interface over the main screen: the yes/no box, the drop-down menus, the server
// list dialog with its text box, and the set-up questions. Each runs as a mode of the one
// loop, which keeps the connection, an open transfer and the clock going around it.
#pragma once

#include <cstddef>
#include <string>

namespace ui {

// ---- Yes/no box -----------------------------------------------------------------------

// 1 for yes, 0 for no. An empty title shows as "Halvane". The box stays on the screen when
// Confirm returns; the caller repaints.
int Confirm(const std::string& prompt, std::string title);
// The first column of the yes/no box for a prompt of `promptLength` characters.
int ConfirmBoxColumn(std::size_t promptLength);

// ---- Menus ----------------------------------------------------------------------------

// What a menu's choice asks of the main screen once the menu has closed.
enum class MenuRequest {
  None,
  TypeServerCommand,  // Manual connect: the input line is to read "/SERVER "
  Quit,               // Exit: the program is to end
};

// The drop-down menus of the title bar (Alt+F, Alt+O, Alt+D). Each holds the keyboard until the
// menu closes; the caller repaints the screen afterwards.
MenuRequest ShowFileMenu();
void ShowOptionsMenu();
void ShowDccMenu();

// ---- Server list dialog ---------------------------------------------------------------

// The server list dialog; returns when it is closed or after connecting.
void ShowServerList();
// The "Add server" input box; the typed text, or empty text on Escape. While it asks for an
// address (`refuseComma`), a comma is refused with a beep: it would split the entry's line.
std::string AskServerText(const std::string& prompt, bool refuseComma = false);
// The same box titled `title`; over the message window (`overMessages`) it repaints the
// window's rows around itself, else the rows around the server dialog.
std::string AskText(const std::string& title, const std::string& prompt, bool refuseComma, bool overMessages);
// Repaints the message rows above and below the server dialogs when lines have come.
void RepaintAroundServerDialog();

// ---- Set-up questions -----------------------------------------------------------------

// The first-run questions and the offer to save the answers; `readLine` reads each answer
// (a non-empty line).
void RunSetupWizard(std::string (*readLine)());

}  // namespace ui
