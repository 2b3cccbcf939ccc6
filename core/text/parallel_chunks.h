// Work split into chunks, run on the system thread pool or in order.
#pragma once

#include <algorithm>
#include <exception>
#include <execution>
#include <mutex>
#include <span>

namespace ost {

// Runs op(k) for every index k of `indices`: on the thread pool when
// `parallel` is set, else one after another on this thread. An exception
// must not leave a chunk, where the standard algorithms would end the
// process: each chunk's failure is caught, the other chunks still run, and
// the failure of the lowest failing index is rethrown here once all have
// finished. Nothing is allocated unless a chunk fails.
template <class Index, class Op>
void for_each_chunk(std::span<const Index> indices, bool parallel, Op&& op) {
    std::mutex mutex;
    std::exception_ptr failure;
    Index failed{};
    auto guarded = [&](Index k) {
        try {
            op(k);
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure || k < failed) {
                failure = std::current_exception();
                failed = k;
            }
        }
    };
    if (parallel)
        std::for_each(std::execution::par, indices.begin(), indices.end(), guarded);
    else
        std::for_each(std::execution::seq, indices.begin(), indices.end(), guarded);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ost
