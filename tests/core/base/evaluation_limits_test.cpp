#include "core/base/evaluation_limits.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ost {
namespace {

using Clock = EvaluationLimits::Clock;

// A window evaluation past its give-way time.
bool window_gives_way() {
    EvaluationLimits window;
    window.give_way_at = Clock::now() - std::chrono::seconds(1);
    return must_give_way(window, Clock::now());
}

// A background call makes window evaluations give way while it lives and
// until a stop is asked of its evaluation: calls begun before the stop,
// after it, and ended in either order count no more, a second stop takes
// nothing away twice, and another evaluation's call still counts. Calls of
// a window evaluation or of none never count.
TEST(BackgroundCalls, CountUntilTheirEvaluationIsAskedToStop) {
    EvaluationLimits window;
    {
        const BackgroundCall none(nullptr);
        const BackgroundCall of_window(&window);
        EXPECT_FALSE(background_call_active());
        EXPECT_FALSE(window_gives_way());
    }
    BackgroundEvaluation fit, next;
    {
        std::optional<BackgroundCall> before(&fit.limits());
        EXPECT_TRUE(background_call_active());
        EXPECT_TRUE(window_gives_way());
        {
            const BackgroundCall of_next(&next.limits());
            fit.request_stop();
            EXPECT_TRUE(background_call_active()) << "the other evaluation's call";
        }
        EXPECT_FALSE(background_call_active());
        EXPECT_FALSE(window_gives_way());
        const BackgroundCall after(&fit.limits());
        fit.request_stop();
        EXPECT_FALSE(background_call_active());
        before.reset();
        EXPECT_FALSE(background_call_active());
    }
    // Nothing was taken away twice: a call of a running evaluation counts.
    {
        const BackgroundCall of_next(&next.limits());
        EXPECT_TRUE(background_call_active());
    }
    EXPECT_FALSE(background_call_active());
}

// Calls begun and ended on several threads while the stop is asked: once
// they have ended nothing counts, and a later evaluation's call counts
// again (the sum was never taken below its calls).
TEST(BackgroundCalls, AStopAmongCallsOnManyThreadsLeavesTheCountRight) {
    for (int round = 0; round < 20; ++round) {
        BackgroundEvaluation fit;
        std::atomic<int> begun{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    const BackgroundCall call(&fit.limits());
                    ++begun;
                }
            });
        while (begun < 100) std::this_thread::yield();
        fit.request_stop();
        for (std::thread& t : threads) t.join();
        EXPECT_FALSE(background_call_active());
        BackgroundEvaluation later;
        const BackgroundCall call(&later.limits());
        EXPECT_TRUE(background_call_active());
    }
}

// While the user has a dialog, the thread's window evaluation is set aside:
// what runs meanwhile (a repaint, a box of the dialog) evaluates on its own.
// Its clock stands still: the wait is added to its deadline and give-way
// time, and the time before the wait still counts.
TEST(UserWaits, StopTheClockOfTheWindowEvaluation) {
    using namespace std::chrono_literals;
    const WindowEvaluation command;
    EvaluationLimits* limits = evaluation_limits();
    ASSERT_NE(limits, nullptr);
    const Clock::time_point deadline = limits->deadline;
    const Clock::time_point give_way_at = limits->give_way_at;
    std::this_thread::sleep_for(50ms);  // the command's own time
    const Clock::time_point before = Clock::now();
    {
        const UserWait user;
        EXPECT_EQ(evaluation_limits(), nullptr);
        {
            const WindowEvaluation repaint;
            EvaluationLimits* own = evaluation_limits();
            ASSERT_NE(own, nullptr);
            EXPECT_NE(own, limits);
            EXPECT_GT(own->deadline, deadline);
            {
                const UserWait box;
                EXPECT_EQ(evaluation_limits(), nullptr);
            }
            EXPECT_EQ(evaluation_limits(), own);
        }
        EXPECT_EQ(evaluation_limits(), nullptr);
        std::this_thread::sleep_for(100ms);
    }
    const Clock::duration around = Clock::now() - before;
    EXPECT_EQ(evaluation_limits(), limits);
    EXPECT_GE(limits->deadline - deadline, 100ms);
    EXPECT_LE(limits->deadline - deadline, around);
    EXPECT_EQ(limits->give_way_at - give_way_at, limits->deadline - deadline);
}

}  // namespace
}  // namespace ost
