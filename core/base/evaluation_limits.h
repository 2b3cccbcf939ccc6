// The limits an evaluation's caller sets for the code it runs that can run
// long (script models), on the caller's thread and, handed on by
// for_each_chunk, in every chunk of the evaluation; the errors that end an
// evaluation at a limit; the two kinds of evaluation the program runs
// under limits: the window's (a paint, a command) and the background fit's;
// and the user's time in a dialog, which counts for neither.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace ost {

struct EvaluationLimits {
    using Clock = std::chrono::steady_clock;

    // No call of the evaluation runs past this.
    Clock::time_point deadline = Clock::time_point::max();
    // From this point on the evaluation gives way (ends without an error to
    // report) while a background evaluation's call holds or waits for what
    // both need (BackgroundCall).
    Clock::time_point give_way_at = Clock::time_point::max();
    // The evaluation has waited while a background evaluation's call held or
    // waited for what both need: that call took part of its time.
    std::atomic<bool> waited_for_background{false};
    // When a stop was asked for (ticks of Clock); 0 while none was.
    std::atomic<Clock::rep> stop_asked{0};
    // The evaluation runs in the background: others give way to its calls
    // until a stop is asked of it.
    bool background = false;
    // A call of the evaluation has logged that it ran into a limit: the
    // evaluation logs that once, whichever of its threads meets the limit.
    std::atomic<bool> limit_logged{false};
    // The evaluation's BackgroundCalls that live, and, in the top bit, that
    // a stop was asked of it (from then on they count for no one).
    std::atomic<std::uint32_t> calls{0};

    // Once asked, the evaluation's calls end within a grace time of their
    // own: window evaluations wait for them instead of giving way.
    void request_stop() noexcept;
    bool stop_requested() const noexcept { return stop_asked.load(std::memory_order_acquire) != 0; }
    // True for the first caller only.
    bool first_to_log_limit() noexcept { return !limit_logged.exchange(true); }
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

// A call of an evaluation ran into its time or memory limit or was
// stopped: the evaluation ends with this error, whose text names what ran
// into the limit.
class EvaluationLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A window evaluation gave way to a background one: it ended unfinished,
// through no fault of the model.
class EvaluationGaveWay : public EvaluationLimitError {
public:
    using EvaluationLimitError::EvaluationLimitError;
};

// A call ended because its evaluation was asked to stop: the evaluation
// ended unfinished because its caller asked for it.
class EvaluationStopped : public EvaluationLimitError {
public:
    using EvaluationLimitError::EvaluationLimitError;
};

// Ends the evaluation of this thread with EvaluationStopped when a stop
// was asked of it; long computations between calls of the model (a fit's
// matrix products) look here.
void end_if_stopped();

// ---- Time limits.

inline constexpr std::chrono::milliseconds default_evaluation_time_limit{5000};

// The longest a single call that can run long may run, and the time of a
// whole window evaluation; zero or less restores the default.
void set_evaluation_time_limit(std::chrono::milliseconds limit) noexcept;
std::chrono::milliseconds evaluation_time_limit() noexcept;

// How long a window evaluation may wait for, and run, its calls while a
// background evaluation's call holds or waits for what they both need.
inline constexpr std::chrono::milliseconds window_give_way_time{300};

// ---- Giving way.

// While it lives, a call of a background evaluation holds or waits for
// what the window's calls need too (the script state); it counts only for
// limits of a background evaluation, and only until a stop is asked of it.
class BackgroundCall {
public:
    explicit BackgroundCall(EvaluationLimits* limits) noexcept;
    ~BackgroundCall();
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

private:
    EvaluationLimits* limits_;  // null when the call counts for no one
};

// True while some background call of an evaluation not asked to stop holds
// or waits (BackgroundCall). Around a stop it may stay true a moment
// longer, never shorter.
bool background_call_active() noexcept;
// Called while an evaluation waits for what background calls need too:
// notes a background call that holds or waits for it then.
void note_wait(EvaluationLimits& limits) noexcept;
// True when an evaluation with these limits has to give way at `now`: past
// its give-way time while a background call holds or waits, or at its
// deadline once it has waited for one, which took part of its time.
// Giving way comes before the deadline's error.
bool must_give_way(const EvaluationLimits& limits,
                   EvaluationLimits::Clock::time_point now) noexcept;

// ---- The program's evaluations.

// The evaluations of a fit: a stop asked of them ends their calls; window
// evaluations give way to their calls until the stop is asked. Made on the
// window's thread, used by the fit's thread through an EvaluationScope on
// limits().
class BackgroundEvaluation {
public:
    BackgroundEvaluation() noexcept { limits_.background = true; }
    BackgroundEvaluation(const BackgroundEvaluation&) = delete;
    BackgroundEvaluation& operator=(const BackgroundEvaluation&) = delete;

    EvaluationLimits& limits() noexcept { return limits_; }
    void request_stop() noexcept { limits_.request_stop(); }

private:
    EvaluationLimits limits_;
};

// One evaluation of the window (a paint, a command): while it lives, the
// calls of this thread and of the chunks it runs end together within the
// time limit; once it has run for window_give_way_time it gives way, with
// EvaluationGaveWay, while a call of a fit not asked to stop holds or waits
// for the script state, and at the end of its time once it has waited for
// such a call. Inside another evaluation it keeps the outer one's limits.
class WindowEvaluation {
public:
    WindowEvaluation() noexcept;
    ~WindowEvaluation();
    WindowEvaluation(const WindowEvaluation&) = delete;
    WindowEvaluation& operator=(const WindowEvaluation&) = delete;

    // The window evaluation of this thread (a command that stopped the fit)
    // starts its time anew.
    static void restart_current() noexcept;

private:
    EvaluationLimits limits_;
    EvaluationScope scope_;
    WindowEvaluation* outer_;
};

// While it lives, this thread waits for the user (a dialog, a box or a
// menu is open): the time counts for none of the thread's evaluations,
// whose clock stands still meanwhile, and what runs in the meantime (a
// repaint, a command of the dialog) evaluates under limits of its own.
class UserWait {
public:
    UserWait() noexcept;
    ~UserWait();
    UserWait(const UserWait&) = delete;
    UserWait& operator=(const UserWait&) = delete;

private:
    EvaluationLimits* limits_;
    WindowEvaluation* window_;
    EvaluationLimits::Clock::time_point began_;
};

}  // namespace ost
