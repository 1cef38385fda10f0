// Writing to files and other descriptors.
#pragma once

#include <string_view>

namespace platform {

// Writes all of `bytes` to the descriptor, writing again after a short or interrupted write;
// false (with errno set) when it refused some of them. A write that takes nothing counts as
// refused, with EIO.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform
