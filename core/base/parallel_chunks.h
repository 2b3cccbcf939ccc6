// Work split into chunks, run on the system thread pool or in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <execution>
#include <mutex>
#include <span>

#include "core/base/evaluation_limits.h"

namespace ost {

namespace detail {

// One call of for_each_chunk, seen from the chunks it runs; nested calls
// point to the run whose chunk made them.
struct ChunkRun {
    std::atomic<bool> called_off{false};
    const ChunkRun* outer = nullptr;
    EvaluationLimits* limits = nullptr;

    bool off() const noexcept {
        for (const ChunkRun* r = this; r; r = r->outer)
            if (r->called_off.load(std::memory_order_acquire)) return true;
        return false;
    }
};

// The run whose chunk this thread is working on; null outside chunks.
inline thread_local ChunkRun* current_chunk_run = nullptr;

}  // namespace detail

// True in a chunk whose run (or a run it is nested in) has been called
// off: a chunk failed, so the result of this one will be thrown away.
inline bool chunk_run_called_off() noexcept {
    const detail::ChunkRun* r = detail::current_chunk_run;
    return r && r->off();
}

// Calls off the run of the chunk this thread is working on (nothing outside
// chunks): its chunks not yet begun are skipped. Waits inside the other
// chunks may end early by asking chunk_run_called_off.
inline void call_off_chunk_run() noexcept {
    if (detail::ChunkRun* r = detail::current_chunk_run)
        r->called_off.store(true, std::memory_order_release);
}

// Runs op(k) for every index k of `indices`: on the thread pool when
// `parallel` is set, else one after another on this thread. An exception
// must not leave a chunk, where the standard algorithms would end the
// process: each chunk's failure is caught and calls off the run, whose
// chunks not yet begun are then skipped; the failure of the lowest failing
// index is rethrown here once the others have finished. A chunk that
// begins after a stop was asked of the evaluation ends it with
// EvaluationStopped. Nothing is allocated unless a chunk fails.
template <class Index, class Op>
void for_each_chunk(std::span<const Index> indices, bool parallel, Op&& op) {
    std::mutex mutex;
    std::exception_ptr failure;
    Index failed{};
    detail::ChunkRun run;
    run.outer = detail::current_chunk_run;
    run.limits = detail::current_limits;
    auto guarded = [&](Index k) {
        if (run.off()) return;
        detail::ChunkRun* const saved = detail::current_chunk_run;
        EvaluationLimits* const saved_limits = detail::current_limits;
        detail::current_chunk_run = &run;
        detail::current_limits = run.limits;
        try {
            end_if_stopped();
            op(k);
        } catch (...) {
            run.called_off.store(true, std::memory_order_release);
            const std::lock_guard lock(mutex);
            if (!failure || k < failed) {
                failure = std::current_exception();
                failed = k;
            }
        }
        detail::current_chunk_run = saved;
        detail::current_limits = saved_limits;
    };
    if (parallel)
        std::for_each(std::execution::par, indices.begin(), indices.end(), guarded);
    else
        std::for_each(std::execution::seq, indices.begin(), indices.end(), guarded);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ost
