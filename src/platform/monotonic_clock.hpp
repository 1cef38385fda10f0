// The system's monotonic clock, read in one place: the platform's timers, the key decoder's
// escape wait, the presenter's pace and the driver's waiting times all count on it.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start; never goes back, whatever the wall clock does.
int64_t SteadyClockMs();

}  // namespace platform
