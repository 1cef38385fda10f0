// The time a server says a line was sent (its "time" tag), as local time: the line is shown
// and logged with it, and a line played back from earlier is shown with its time always.
// Inside irc/ only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.hpp"

namespace irc {

// A line whose time is more than this before it arrived is one played back (a bouncer's).
inline constexpr int64_t kPlaybackAgeSeconds = 60;

// "yyyy-mm-ddThh:mm:ss" with an optional fraction and a "Z" at the end, as seconds since
// 1970 (UTC); nothing when the text is not of that form or names no real moment.
std::optional<int64_t> ReadServerTime(std::string_view text);
// The local time and date of `unixSeconds`.
platform::ClockReading LocalTimeOf(int64_t unixSeconds);
// How many seconds `later` lies after `earlier`, both local readings.
int64_t SecondsBetween(const platform::ClockReading& earlier, const platform::ClockReading& later);
// True when both readings fall on the same date.
bool SameDate(const platform::ClockReading& a, const platform::ClockReading& b);

}  // namespace irc
