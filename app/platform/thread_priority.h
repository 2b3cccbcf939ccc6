// Scheduling priority of the calling thread.
#pragma once

namespace ost {

// The lowest priority the system gives a thread (nice 19 on Linux);
// failures are ignored.
void lower_current_thread_priority() noexcept;

}  // namespace ost
