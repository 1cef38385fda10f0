// The numbered windows: each channel the user is in and each open private conversation, with
// its number, the activity it had since it was last in focus and its own view; the query
// focus's moves among them; and which of them each line shown belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.hpp"

namespace irc {

class Message;

// At most this many conversations are open; a new one closes the one idle longest.
inline constexpr std::size_t kMaxQueries = 50;
// Alt+1 to Alt+9 and Alt+0 reach the numbers 1 to 10.
inline constexpr int kKeyedWindows = 10;

// What a window's lines held since it was last in focus, least pressing first.
enum class Activity : uint8_t { None, Events, Messages, Highlight };

struct NumberedWindow {
  int number = 0;
  std::string name;    // the channel as the own JOIN spelled it, or the nickname
  bool query = false;  // a private conversation
  Activity activity = Activity::None;
  uint64_t activitySince = 0;  // when the activity reached its level
  uint64_t focusedAt = 0;      // when it was last the focus; 0: never
  uint64_t usedAt = 0;         // when it last had a line or was opened
  screen::ScrollbackRing* view = nullptr;
};

struct WindowsState {
  std::vector<NumberedWindow> windows;  // in increasing order of number
  // Counts lines and focus changes: the order in which things happened.
  uint64_t clock = 0;
  // The most pressing activity of the server line being handled.
  Activity lineActivity = Activity::None;
};
extern WindowsState Windows;

// The window of the channel or nickname `name`, as the case mapping compares names.
const NumberedWindow* FindWindow(std::string_view name);
// The windows, "- " + number + " " + name each.
std::vector<std::string> WindowListLines();

// The user has joined `channel`: it gets the lowest free number (none past kMaxChannelsKept
// channels).
void OpenChannelWindow(std::string_view channel);
// A conversation with `nickname`: opened by a private message or action from or to it, or by
// /QUERY. Nothing when one is open already.
void OpenQueryWindow(std::string_view nickname);
// The channel is left, or the conversation closed. When it was the focus, the focus moves
// to the window the user had in focus most recently, or to none, with the focus row.
void CloseWindow(std::string_view name);
// The connection has ended: its channels are left.
void CloseChannelWindows();
// A peer's NICK: a conversation with it follows, and so does the focus, with the focus row.
void RenameQuery(std::string_view from, std::string_view to);

// The query focus becomes `name` (empty: none), silently: the window's activity is cleared,
// and the window shows its view when the focus view is on.
void FocusOn(std::string_view name);
// The same with the row "- Changing query focus to" + name (or <none>).
void FocusOnWithRow(std::string_view name);
// The focus moves by key or /WINDOW; false (nothing changed) when there is no such window.
bool FocusNumber(int number);
bool FocusNext(int step);
bool FocusMostActive();
// Alt+V: the window shows the view of the focus alone, or every line.
void ToggleFocusView();

// The lines that handling `message` appends belong to the windows it names (see the table in
// windows.cpp); EndServerLine notes their activity.
void BeginServerLine(const Message& message);
// The line being handled belongs to the window of `name` too (one opened by the line).
void LineBelongsTo(std::string_view name);
void EndServerLine();
// The line being handled is a private message or names the user.
void NoteHighlight();

// The lines appended while it lives belong to the window of `name`; to every view when there
// is none.
class LinesOf {
 public:
  explicit LinesOf(std::string_view name);
  ~LinesOf();
  LinesOf(const LinesOf&) = delete;
  LinesOf& operator=(const LinesOf&) = delete;

 private:
  std::vector<screen::ScrollbackRing*> saved_;
  bool savedHasSubject_;
};

// No windows, the focus view off: as a fresh process has it.
void ResetWindowsState();

}  // namespace irc
