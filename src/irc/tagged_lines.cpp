// The tags that change how a received line is handled: "time" gives the time it is shown
// and logged with.
#include "irc/tagged_lines.hpp"

#include <optional>

#include "irc/irc.hpp"
#include "irc/message.hpp"
#include "irc/server_time.hpp"
#include "screen/screen.hpp"

namespace irc {

namespace {

using screen::operator""_cc;

struct TaggedState {
  // The date whose heading was shown last, while played-back lines follow one another.
  std::optional<platform::ClockReading> headingDate;
  bool replaying = false;
};
TaggedState State;

// Puts the line time back when the line is done with.
class LineTimeScope {
 public:
  explicit LineTimeScope(const screen::LineTime& time) { screen::SetLineTime(&time); }
  ~LineTimeScope() { screen::SetLineTime(nullptr); }
  LineTimeScope(const LineTimeScope&) = delete;
  LineTimeScope& operator=(const LineTimeScope&) = delete;
};

// The first played-back line of an earlier day than today is led by that day's heading.
void HeadDay(const platform::ClockReading& lineDate, const platform::ClockReading& now) {
  if (SameDate(lineDate, now)) return;
  if (State.headingDate && SameDate(*State.headingDate, lineDate)) return;
  State.headingDate = lineDate;
  screen::AppendLine("- ^C3Lines of^C0 "_cc + screen::DateText(lineDate));
}

}  // namespace

void HandleTaggedMessage(const Message& message, LineDispatch dispatch) {
  const std::optional<std::string_view> timeTag = message.Tag("time");
  const std::optional<int64_t> sent = timeTag ? ReadServerTime(*timeTag) : std::nullopt;
  if (!sent) return dispatch(message);
  screen::LineTime lineTime{LocalTimeOf(*sent), false};
  const platform::ClockReading now = platform::Current().Now();
  lineTime.alwaysShown = SecondsBetween(lineTime.reading, now) > kPlaybackAgeSeconds;
  if (lineTime.alwaysShown) HeadDay(lineTime.reading, now);
  else State.headingDate.reset();
  const LineTimeScope scope(lineTime);
  dispatch(message);
}

bool ReplayingHistory() { return State.replaying; }

void ForgetTaggedLines() { State = TaggedState{}; }

}  // namespace irc
