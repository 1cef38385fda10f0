/*
 * Reads CLOCK_MONOTONIC and folds its seconds and nanoseconds into whole milliseconds.
 */
#include "platform/monotonic_clock.hpp"

#include <time.h>

namespace platform {

int64_t SteadyClockMs() {
  constexpr int64_t kMsPerSecond = 1000;
  constexpr int64_t kNsPerMs = 1000000;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Rounds down: 2 s and 1999999 ns give 2001.
  return static_cast<int64_t>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
}

}  // namespace platform
