// The limits an evaluation's caller sets for the code it runs that can run
// long (script models), on the caller's thread and, handed on by
// for_each_chunk, in every chunk of the evaluation.
#pragma once

#include <atomic>
#include <chrono>

namespace ost {

struct EvaluationLimits {
    using Clock = std::chrono::steady_clock;

    // No call of the evaluation runs past this.
    Clock::time_point deadline = Clock::time_point::max();
    // When a stop was asked for (ticks of Clock); 0 while none was.
    std::atomic<Clock::rep> stop_asked{0};
    // The evaluation gives way to another that runs in the background: at
    // its deadline it ends without an error to report.
    bool gives_way = false;

    void request_stop() noexcept {
        Clock::rep none = 0;
        stop_asked.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    }
};

namespace detail {

// The limits of the evaluation this thread works for; null for none.
inline thread_local EvaluationLimits* current_limits = nullptr;

}  // namespace detail

// The limits of the evaluation this thread works for (in a chunk, those of
// the thread that started the chunk run); null for none.
inline EvaluationLimits* evaluation_limits() noexcept { return detail::current_limits; }

// Sets the limits of this thread's evaluations while it lives; a scope
// inside another keeps the outer limits when `inner_wins` is false.
class EvaluationScope {
public:
    explicit EvaluationScope(EvaluationLimits* limits, bool inner_wins = true) noexcept
        : saved_(detail::current_limits) {
        if (inner_wins || !saved_) detail::current_limits = limits;
    }
    ~EvaluationScope() { detail::current_limits = saved_; }
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;

private:
    EvaluationLimits* saved_;
};

}  // namespace ost
