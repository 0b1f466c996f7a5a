// The editor's millisecond clock. Any thread.
#pragma once

#include <chrono>

namespace kelvo {

// Milliseconds on the monotonic clock; only differences mean anything.
inline double clock_ms() noexcept {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace kelvo
