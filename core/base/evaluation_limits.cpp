#include "core/base/evaluation_limits.h"

#include <cstdint>
#include <utility>

namespace ost {

namespace {

std::atomic<std::int64_t> time_limit_ms{default_evaluation_time_limit.count()};
// Background calls that hold or wait for the script state, of evaluations
// not asked to stop: window evaluations give way to them.
std::atomic<std::int64_t> background_calls{0};

// The bit of EvaluationLimits::calls that tells a stop was asked.
constexpr std::uint32_t stop_bit = std::uint32_t{1} << 31;

// The outermost window evaluation of this thread; null for none.
thread_local WindowEvaluation* current_window_evaluation = nullptr;

// Sets the limits of a window evaluation that begins now.
EvaluationLimits* set_window_limits(EvaluationLimits& limits) noexcept {
    const EvaluationLimits::Clock::time_point now = EvaluationLimits::Clock::now();
    limits.deadline = now + evaluation_time_limit();
    limits.give_way_at = now + window_give_way_time;
    limits.waited_for_background = false;
    limits.limit_logged = false;
    return &limits;
}

}  // namespace

void set_evaluation_time_limit(std::chrono::milliseconds limit) noexcept {
    time_limit_ms = limit.count() > 0 ? limit.count() : default_evaluation_time_limit.count();
}

std::chrono::milliseconds evaluation_time_limit() noexcept {
    return std::chrono::milliseconds(time_limit_ms.load());
}

void end_if_stopped() {
    const EvaluationLimits* limits = evaluation_limits();
    if (limits && limits->stop_requested()) throw EvaluationStopped("the evaluation was stopped");
}

// A call is counted in background_calls before its evaluation's count and
// taken out after it, and a stop takes out the calls its evaluation counted
// once it has marked them: around a stop the sum is too high for a moment,
// never too low.
void EvaluationLimits::request_stop() noexcept {
    Clock::rep none = 0;
    stop_asked.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    const std::uint32_t before = calls.fetch_or(stop_bit);
    if (!(before & stop_bit)) background_calls.fetch_sub(before);
}

BackgroundCall::BackgroundCall(EvaluationLimits* limits) noexcept
    : limits_(limits && limits->background ? limits : nullptr) {
    if (!limits_) return;
    background_calls.fetch_add(1);
    if (limits_->calls.fetch_add(1) & stop_bit) background_calls.fetch_sub(1);
}

BackgroundCall::~BackgroundCall() {
    if (!limits_) return;
    if (!(limits_->calls.fetch_sub(1) & stop_bit)) background_calls.fetch_sub(1);
}

bool background_call_active() noexcept { return background_calls.load() > 0; }

void note_wait(EvaluationLimits& limits) noexcept {
    if (!limits.background && background_call_active()) limits.waited_for_background = true;
}

bool must_give_way(const EvaluationLimits& limits,
                   EvaluationLimits::Clock::time_point now) noexcept {
    if (now >= limits.give_way_at && background_call_active()) return true;
    return now >= limits.deadline && limits.waited_for_background;
}

WindowEvaluation::WindowEvaluation() noexcept
    : scope_(set_window_limits(limits_), false), outer_(current_window_evaluation) {
    if (!outer_) current_window_evaluation = this;
}

WindowEvaluation::~WindowEvaluation() {
    if (!outer_) current_window_evaluation = nullptr;
}

void WindowEvaluation::restart_current() noexcept {
    if (WindowEvaluation* e = current_window_evaluation) set_window_limits(e->limits_);
}

namespace {

// The point `t` moved on by `d`; the end of time stays.
void move_on(EvaluationLimits::Clock::time_point& t, EvaluationLimits::Clock::duration d) noexcept {
    const EvaluationLimits::Clock::time_point end = EvaluationLimits::Clock::time_point::max();
    t = t >= end - d ? end : t + d;
}

}  // namespace

UserWait::UserWait() noexcept
    : limits_(std::exchange(detail::current_limits, nullptr)),
      window_(std::exchange(current_window_evaluation, nullptr)),
      began_(EvaluationLimits::Clock::now()) {}

UserWait::~UserWait() {
    if (limits_) {
        const EvaluationLimits::Clock::duration waited = EvaluationLimits::Clock::now() - began_;
        move_on(limits_->deadline, waited);
        move_on(limits_->give_way_at, waited);
    }
    detail::current_limits = limits_;
    current_window_evaluation = window_;
}

}  // namespace ost
