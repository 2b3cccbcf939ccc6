#include "core/base/evaluation_limits.h"

#include <algorithm>
#include <cstdint>

namespace ost {

namespace {

std::atomic<std::int64_t> time_limit_ms{default_evaluation_time_limit.count()};
// Fits evaluating in the background.
std::atomic<int> background_evaluations{0};

// The outermost window evaluation of this thread; null for none.
thread_local WindowEvaluation* current_window_evaluation = nullptr;

// Sets the limits of a window evaluation that begins now.
EvaluationLimits* set_window_limits(EvaluationLimits& limits) noexcept {
    std::chrono::milliseconds time = evaluation_time_limit();
    if (background_evaluations.load() > 0) {
        time = std::min(time, window_give_way_time);
        limits.gives_way = true;
    }
    limits.deadline = EvaluationLimits::Clock::now() + time;
    return &limits;
}

}  // namespace

void set_evaluation_time_limit(std::chrono::milliseconds limit) noexcept {
    time_limit_ms = limit.count() > 0 ? limit.count() : default_evaluation_time_limit.count();
}

std::chrono::milliseconds evaluation_time_limit() noexcept {
    return std::chrono::milliseconds(time_limit_ms.load());
}

BackgroundEvaluation::BackgroundEvaluation() noexcept { ++background_evaluations; }

void BackgroundEvaluation::finish() noexcept {
    if (!running_) return;
    running_ = false;
    --background_evaluations;
}

WindowEvaluation::WindowEvaluation() noexcept
    : scope_(set_window_limits(limits_), false), outer_(current_window_evaluation) {
    if (!outer_) current_window_evaluation = this;
}

WindowEvaluation::~WindowEvaluation() {
    if (!outer_) current_window_evaluation = nullptr;
}

void WindowEvaluation::restart_current() noexcept {
    if (WindowEvaluation* e = current_window_evaluation) {
        e->limits_.gives_way = false;
        set_window_limits(e->limits_);
    }
}

}  // namespace ost
