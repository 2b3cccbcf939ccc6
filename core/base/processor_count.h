// The number of processors the system reports (0 when it cannot tell).
#pragma once

#include <thread>

namespace ost {

// Asked once: the library reads it from the system on every call.
inline unsigned processor_count() noexcept {
    static const unsigned count = std::thread::hardware_concurrency();
    return count;
}

}  // namespace ost
