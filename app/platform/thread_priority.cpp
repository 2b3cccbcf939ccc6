#include "app/platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ost {

void lower_current_thread_priority() noexcept {
    // On Linux the nice value belongs to the thread: the fitter's pool
    // threads keep theirs.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 19);
}

}  // namespace ost
