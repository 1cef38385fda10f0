// The numbered windows of the channels and conversations, the query focus's moves among
// them, and the windows each line belongs to.
#include "irc/windows.hpp"

#include <algorithm>

#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "platform/ascii.hpp"

namespace irc {

// Keeps one numbered window per open channel or conversation, each with a view from the screen,
// and routes each server line to the views it concerns. BeginServerLine works out those views and
// the activity before the line is handled, handlers may add to them through LineBelongsTo and
// NoteHighlight, and EndServerLine turns the result into marks and clears it. Windows.clock is a
// counter, not a time: it is raised for each use, focus or activity, so that stamps can be
// compared for order. Connection.QueryFocus holds the focus by name and may name something without
// a window.
WindowsState Windows;

namespace {

using screen::operator""_cc;

// The pointer leads into the Windows.windows vector, so an Open or Remove makes it stale; look the
// window up again after either. An empty name finds nothing, which lets callers pass a missing
// word straight in.
NumberedWindow* Find(std::string_view name) {
  if (name.empty()) return nullptr;
  // The name as the window spells it is the usual case, and the quickest to compare.
  for (NumberedWindow& window : Windows.windows) {
    if (window.name == name) return &window;
  }
  for (NumberedWindow& window : Windows.windows) {
    if (SameName(window.name, name)) return &window;
  }
  return nullptr;
}

bool IsFocus(const NumberedWindow& window) { return SameName(window.name, Connection.QueryFocus); }

// The windows are kept in increasing order of number: the first gap is the lowest free one.
int LowestFreeNumber() {
  int number = 1;
  for (const NumberedWindow& window : Windows.windows) {
    // With windows 1, 2 and 4 the count reaches 3, meets 4 and stops, giving 3; without a gap it
    // ends one past the last number.
    if (window.number != number) break;
    ++number;
  }
  return number;
}

// Row 2 reads the activity from the bars' list.
void PublishActivity() {
  auto& marks = screen::Bars.activity;
  // The list is rebuilt whole, so whoever changes a window's activity or removes a marked window
  // has to call this afterwards. The marks come out in the order of the window numbers.
  marks.clear();
  for (const NumberedWindow& window : Windows.windows) {
    switch (window.activity) {
      case Activity::None:
        break;
      case Activity::Events:
        marks.push_back({window.number, screen::kAttrActivityEvents});
        break;
      case Activity::Messages:
        marks.push_back({window.number, screen::kAttrActivityMessages});
        break;
      case Activity::Highlight:
        marks.push_back({window.number, screen::kAttrActivityHighlight});
        break;
    }
  }
}

void Open(std::string_view name, bool query) {
  NumberedWindow window;
  window.number = LowestFreeNumber();
  window.name = name;
  window.query = query;
  window.usedAt = ++Windows.clock;
  window.view = screen::OpenView();
  // Inserting before the first higher number keeps the order that LowestFreeNumber depends on: a
  // new 3 goes between 2 and 4.
  const auto at = std::find_if(Windows.windows.begin(), Windows.windows.end(),
                               [&](const NumberedWindow& w) { return w.number > window.number; });
  const auto opened = Windows.windows.insert(at, std::move(window));
  // A focus named before its window was open (a /QUERY) shows its view from now.
  if (SameName(opened->name, Connection.QueryFocus)) screen::Views.focus = opened->view;
}

// Takes the window out without moving the focus.
void Remove(NumberedWindow& window) {
  // Read now, since the reference no longer stands for this window once the vector has closed the
  // gap.
  const bool hadActivity = window.activity != Activity::None;
  // The window holds only a pointer to its view, which the screen's list of open views owns, so
  // erasing the window alone would leave the view open.
  screen::CloseView(window.view);
  std::erase_if(Windows.windows, [&](const NumberedWindow& w) { return &w == &window; });
  if (hadActivity) PublishActivity();
}

// The conversation idle longest, the focus never.
NumberedWindow* IdlestQuery() {
  NumberedWindow* idlest = nullptr;
  for (NumberedWindow& window : Windows.windows) {
    // Channels are passed over too: only conversations make room for one another.
    if (!window.query || IsFocus(window)) continue;
    if (idlest == nullptr || window.usedAt < idlest->usedAt) idlest = &window;
  }
  return idlest;
}

void AddLineWindow(const NumberedWindow* window) {
  if (window != nullptr) screen::Views.lineViews.push_back(window->view);
}

// What a server line names as its subject.
enum class Subject : uint8_t {
  TargetOrSender,  // a channel message, or the sender's conversation for one to the user
  Joined,          // the channel of a JOIN
  Parameter3,
  Parameter4,
  Names,       // the channel of a 353
  EndOfNames,  // the channel of a 366
  Person,      // every channel the sender is in, and its conversation
};

// The activity is what a line from somebody else brings; BeginServerLine leaves it out for the
// user's own.
struct SubjectRow {
  std::string_view command;
  Subject subject;
  Activity activity;
};

// PRIVMSG, by far the most frequent, is looked for first.
constexpr SubjectRow kSubjects[] = {
    {"PRIVMSG", Subject::TargetOrSender, Activity::Messages},
    {"NOTICE", Subject::TargetOrSender, Activity::Messages},
    {"JOIN", Subject::Joined, Activity::Events},
    {"PART", Subject::Parameter3, Activity::Events},
    {"QUIT", Subject::Person, Activity::Events},
    {"NICK", Subject::Person, Activity::Events},
    {"MODE", Subject::Parameter3, Activity::Events},
    {"KICK", Subject::Parameter3, Activity::Events},
    {"TOPIC", Subject::Parameter3, Activity::Events},
    {"INVITE", Subject::Parameter4, Activity::Events},
    {"332", Subject::Parameter4, Activity::Events},
    {"333", Subject::Parameter4, Activity::Events},
    {"353", Subject::Names, Activity::Events},
    {"366", Subject::EndOfNames, Activity::Events},
};

void AddSubjectWindows(const Message& message, Subject subject) {
  switch (subject) {
    case Subject::TargetOrSender: {
      const std::string_view target = message.Word(3);
      // A channel as target decides it alone, whoever sent the line.
      if (!target.empty() && IsChannelPrefix(target.front())) return AddLineWindow(Find(target));
      const std::string& sender = message.SenderNick();
      const bool own = !sender.empty() && IsOwnNickname(sender);
      // For the user "ann", a line from "bob" to "ann" goes to bob's window, and ann's own line to
      // "bob", sent back by the server, goes there as well. Any other target is looked up as it
      // stands.
      AddLineWindow(Find(!own && IsOwnNickname(target) ? std::string_view(sender) : target));
      return;
    }
    case Subject::Joined:
      AddLineWindow(Find(message.StartsTrailing(3) ? message.TrailingName() : message.Parameter(3)));
      return;
    case Subject::Parameter3:
      AddLineWindow(Find(message.Word(3)));
      return;
    case Subject::Parameter4:
      AddLineWindow(Find(message.Word(4)));
      return;
    case Subject::Names:
      AddLineWindow(Find(ChannelOfNames(message)));
      return;
    case Subject::EndOfNames:
      // Some replies carry a "=" before the channel, which moves the channel from word 4 to word
      // 5.
      AddLineWindow(Find(message.Word(4) == "=" ? message.Word(5) : message.Word(4)));
      return;
    case Subject::Person: {
      const std::string& sender = message.SenderNick();
      // The user's own QUIT or NICK belongs to no channel.
      if (sender.empty() || IsOwnNickname(sender)) {
        // Takes back what BeginServerLine has just set, so EndServerLine marks no window for this
        // line.
        screen::Views.lineHasSubject = false;
        return;
      }
      // The channels come from the member lists as they are now, so this has to run before the
      // line's handler takes the sender out or renames it.
      for (const std::string& channel : ChannelsWith(sender)) AddLineWindow(Find(channel));
      AddLineWindow(Find(sender));
      return;
    }
  }
}

}  // namespace

const NumberedWindow* FindWindow(std::string_view name) { return Find(name); }

std::vector<std::string> WindowListLines() {
  std::vector<std::string> lines;
  for (const NumberedWindow& window : Windows.windows) {
    lines.push_back("- " + std::to_string(window.number) + " " + window.name);
  }
  return lines;
}

void OpenChannelWindow(std::string_view channel) {
  if (Find(channel) != nullptr) return;
  // As many as the members keep: a server that sends JOIN after JOIN gets no more views.
  const auto channels = std::count_if(Windows.windows.begin(), Windows.windows.end(),
                                      [](const NumberedWindow& window) { return !window.query; });
  // At the limit the channel simply gets no window; conversations are counted apart and take no
  // room from channels.
  if (static_cast<std::size_t>(channels) < kMaxChannelsKept) Open(channel, false);
}

void OpenQueryWindow(std::string_view nickname) {
  if (nickname.empty() || !UsableName(nickname) || IsChannelPrefix(nickname.front())) return;
  if (NumberedWindow* open = Find(nickname)) {
    // Asking for an open conversation counts as use and keeps it from being the idlest.
    open->usedAt = ++Windows.clock;
    return;
  }
  const auto queries = std::count_if(Windows.windows.begin(), Windows.windows.end(),
                                     [](const NumberedWindow& window) { return window.query; });
  if (static_cast<std::size_t>(queries) >= kMaxQueries) {
    // When no conversation but the focus is open there is nothing to remove, and the new one opens
    // all the same.
    if (NumberedWindow* idlest = IdlestQuery()) Remove(*idlest);
  }
  Open(nickname, true);
}

void CloseWindow(std::string_view name) {
  // Settled before Remove, after which the name may no longer be readable if it was taken from the
  // window itself.
  const bool wasFocus = !name.empty() && SameName(name, Connection.QueryFocus);
  if (NumberedWindow* window = Find(name)) Remove(*window);
  if (!wasFocus) return;
  const NumberedWindow* latest = nullptr;
  for (const NumberedWindow& window : Windows.windows) {
    // The focus goes back to the window that had it last; one with a zero focusedAt is no
    // candidate. If none is left, the focus becomes empty.
    if (window.focusedAt > 0 && (latest == nullptr || window.focusedAt > latest->focusedAt)) latest = &window;
  }
  FocusOnWithRow(latest != nullptr ? std::string(latest->name) : std::string());
}

void CloseChannelWindows() {
  // The names are copied first because each Remove shifts the vector. Connection.QueryFocus stays
  // as it is, so a channel opened again under that name takes the focus's view back in Open.
  std::vector<std::string> channels;
  for (const NumberedWindow& window : Windows.windows) {
    if (!window.query) channels.push_back(window.name);
  }
  for (const std::string& channel : channels) Remove(*Find(channel));
}

void RenameQuery(std::string_view from, std::string_view to) {
  const bool wasFocus = !from.empty() && SameName(from, Connection.QueryFocus);
  if (!to.empty() && UsableName(to)) {
    // A conversation already open with the new nickname gives way to the one that goes on.
    NumberedWindow* other = SameName(from, to) ? nullptr : Find(to);
    // Only a conversation gives way, and only when there is one to rename; a lone window under the
    // new nickname is kept.
    if (other != nullptr && other->query && Find(from) != nullptr) Remove(*other);
    // Looked up after the removal, which may have moved it. The renamed window keeps its number,
    // view and activity.
    NumberedWindow* window = Find(from);
    if (window != nullptr && window->query) window->name = to;
  }
  if (wasFocus) FocusOnWithRow(to);
}

void FocusOn(std::string_view name) {
  // The name must not be a view into Connection.QueryFocus itself, since this overwrites it before
  // Find reads the name. FocusOnWithRow makes its own copy for that reason.
  Connection.QueryFocus = std::string(name);
  NumberedWindow* window = Find(name);
  if (window != nullptr) {
    window->focusedAt = ++Windows.clock;
    if (window->activity != Activity::None) {
      window->activity = Activity::None;
      PublishActivity();
    }
  }
  // A name without a window leaves no focus view until Open makes one for it.
  screen::Views.focus = window != nullptr ? window->view : nullptr;
  if (screen::Views.focusOnly) screen::Window.WindowDirty = true;
}

void FocusOnWithRow(std::string_view name) {
  const std::string focus(name);
  FocusOn(focus);
  // Set up after the move, so that the row lands in the window now in focus and not with the line
  // being handled.
  const LinesOf lines(focus);
  screen::AppendLine("- ^C3Changing query focus to^C4 "_cc + (focus.empty() ? std::string("<none>") : focus));
}

bool FocusNumber(int number) {
  for (const NumberedWindow& window : Windows.windows) {
    if (window.number != number) continue;
    // The window already in focus counts as found, but its stamp is not renewed.
    if (!IsFocus(window)) FocusOn(std::string(window.name));
    return true;
  }
  return false;
}

bool FocusNext(int step) {
  auto& windows = Windows.windows;
  if (windows.empty()) return false;
  const auto size = static_cast<int>(windows.size());
  const auto focus = std::find_if(windows.begin(), windows.end(), IsFocus);
  int next = 0;
  if (focus == windows.end()) {
    // Without a focused window, a step forward starts at the first window and a step back at the
    // last.
    next = step > 0 ? 0 : size - 1;
  } else {
    // In C++ the remainder of a negative number is negative, hence the second round: with 5
    // windows, index 0 and step -1 give -1, then 4.
    next = ((static_cast<int>(focus - windows.begin()) + step) % size + size) % size;
  }
  FocusOn(std::string(windows[static_cast<std::size_t>(next)].name));
  return true;
}

bool FocusMostActive() {
  const NumberedWindow* best = nullptr;
  for (const NumberedWindow& window : Windows.windows) {
    if (window.activity < Activity::Messages) continue;
    // The higher activity wins, and among equals the one waiting longest: with Messages since 10,
    // Highlight since 30 and Highlight since 20, the last is chosen.
    if (best == nullptr || window.activity > best->activity ||
        (window.activity == best->activity && window.activitySince < best->activitySince)) {
      best = &window;
    }
  }
  if (best == nullptr) return false;
  FocusOn(std::string(best->name));
  return true;
}

void ToggleFocusView() {
  screen::Views.focusOnly = !screen::Views.focusOnly;
  screen::Window.WindowDirty = true;
}

void BeginServerLine(const Message& message) {
  // Cleared first, because a command that is not in kSubjects leaves the loop without setting
  // anything.
  Windows.lineActivity = Activity::None;
  screen::Views.lineViews.clear();
  screen::Views.lineHasSubject = false;
  const std::string_view command = message.Command();
  for (const SubjectRow& row : kSubjects) {
    if (!platform::EqualsInUpperCase(command, row.command)) continue;
    // Stays true even when no window is found, so a line about an unopened channel still differs
    // from one without a subject.
    screen::Views.lineHasSubject = true;
    const std::string& sender = message.SenderNick();
    // The user's own lines bring no activity.
    if (sender.empty() || !IsOwnNickname(sender)) Windows.lineActivity = row.activity;
    AddSubjectWindows(message, row.subject);
    return;
  }
}

void EndServerLine() {
  auto& views = screen::Views;
  if (views.lineHasSubject && Windows.lineActivity != Activity::None && !views.lineViews.empty()) {
    const uint64_t now = ++Windows.clock;
    bool changed = false;
    for (NumberedWindow& window : Windows.windows) {
      if (std::find(views.lineViews.begin(), views.lineViews.end(), window.view) == views.lineViews.end()) continue;
      // The focus is stamped too, though it gets no mark.
      window.usedAt = now;
      // Activity only rises, so a JOIN does not lower a highlight. As activitySince is set only on
      // a rise, it tells when the present level was reached.
      if (window.activity >= Windows.lineActivity || IsFocus(window)) continue;
      window.activity = Windows.lineActivity;
      window.activitySince = now;
      changed = true;
    }
    if (changed) PublishActivity();
  }
  Windows.lineActivity = Activity::None;
  views.lineViews.clear();
  views.lineHasSubject = false;
}

void LineBelongsTo(std::string_view name) {
  NumberedWindow* window = Find(name);
  if (window == nullptr) return;
  // Also gives a subject to a line whose command has none; an unknown name changes nothing.
  screen::Views.lineHasSubject = true;
  auto& views = screen::Views.lineViews;
  if (std::find(views.begin(), views.end(), window->view) == views.end()) views.push_back(window->view);
}

// Counts only between BeginServerLine and EndServerLine, which both reset it, and marks a window
// only if the line has one.
void NoteHighlight() { Windows.lineActivity = Activity::Highlight; }

// The running line's views are saved before they are cleared, and the destructor puts them back,
// so these scopes can be nested. Without a window of that name the lines have no subject.
LinesOf::LinesOf(std::string_view name) : saved_(screen::Views.lineViews), savedHasSubject_(screen::Views.lineHasSubject) {
  screen::Views.lineViews.clear();
  NumberedWindow* window = Find(name);
  screen::Views.lineHasSubject = window != nullptr;
  if (window != nullptr) {
    screen::Views.lineViews.push_back(window->view);
    window->usedAt = ++Windows.clock;
  }
}

LinesOf::~LinesOf() {
  // A view closed meanwhile (a connection that ended) is not put back.
  const auto& open = screen::Views.open;
  std::erase_if(saved_, [&](const screen::ScrollbackRing* view) {
    return std::none_of(open.begin(), open.end(), [&](const auto& kept) { return kept.get() == view; });
  });
  screen::Views.lineViews = std::move(saved_);
  screen::Views.lineHasSubject = savedHasSubject_;
}

void ResetWindowsState() {
  // The views are closed while the windows still hold their pointers; the new state knows none of
  // them.
  for (const NumberedWindow& window : Windows.windows) screen::CloseView(window.view);
  Windows = WindowsState{};
  screen::Views.focusOnly = false;
  // The marks live in the screen's bars, outside the state just replaced, and would otherwise stay
  // in row 2.
  PublishActivity();
}

}  // namespace irc
