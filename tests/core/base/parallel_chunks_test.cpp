#include "core/base/parallel_chunks.h"

#include <sched.h>
#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/processor_count.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

std::vector<int> indices(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// A failing chunk calls off its run: in order, the chunks after it do not
// begin; on the pool, a chunk that is still working sees the call-off, and
// so does a run nested in it. The lowest failure is rethrown.
TEST(ForEachChunk, AFailingChunkCallsOffItsRun) {
    const std::vector<int> k = indices(16);
    std::vector<int> ran;
    try {
        for_each_chunk(std::span<const int>(k), false, [&](int i) {
            EXPECT_FALSE(chunk_run_called_off());
            ran.push_back(i);
            if (i == 3) throw std::runtime_error("chunk 3");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "chunk 3");
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

    // On the pool: the chunk that begins first waits until the other has
    // failed (a minute ends a runaway); the waiter sees the call-off, and a
    // run nested in it begins no chunk. A pool of one thread runs the chunks
    // one after the other, so nothing can wait there.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor allowed: no chunk runs beside another";
    const std::vector<int> two = indices(2);
    std::atomic<int> begun{0};
    std::atomic<bool> saw{false}, nested_ran{false};
    try {
        for_each_chunk(std::span<const int>(two), true, [&](int) {
            if (begun++ == 1) throw std::runtime_error("second chunk");
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!chunk_run_called_off() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            saw = chunk_run_called_off();
            const std::vector<int> one = indices(1);
            for_each_chunk(std::span<const int>(one), false, [&](int) { nested_ran = true; });
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "second chunk");
    }
    EXPECT_TRUE(saw);
    EXPECT_FALSE(nested_ran);
    EXPECT_FALSE(chunk_run_called_off()) << "outside chunks nothing is called off";
}

// A stop asked of the evaluation ends its run before the next chunk, in
// order and on the pool, with EvaluationStopped; a run of another
// evaluation, or of none, goes on. On the pool the first chunk to begin
// asks the stop, and every other chunk holds its thread until the stop is
// asked (a minute ends a runaway): no thread begins a second chunk before
// the stop, so at most one chunk for each thread of the pool runs, of many
// more chunks than threads.
TEST(ForEachChunk, AStopEndsTheRunBeforeItsNextChunk) {
    const unsigned threads = processor_count();
    if (threads == 0) GTEST_SKIP() << "the system does not tell its processors";
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "on the pool" : "in order");
        const std::vector<int> k = indices(parallel ? static_cast<int>(4 * threads + 16) : 16);
        BackgroundEvaluation evaluation;
        std::atomic<int> ran{0};
        bool stopped = false;
        {
            const EvaluationScope scope(&evaluation.limits());
            try {
                for_each_chunk(std::span<const int>(k), parallel, [&](int i) {
                    if (!parallel) {
                        ++ran;
                        if (i == 3) evaluation.request_stop();
                        return;
                    }
                    if (ran++ == 0) {
                        evaluation.request_stop();
                        return;
                    }
                    const auto until = std::chrono::steady_clock::now() + 60s;
                    while (!evaluation.limits().stop_requested() &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                });
            } catch (const EvaluationStopped&) {
                stopped = true;
            }
        }
        EXPECT_TRUE(stopped);
        if (parallel) {
            EXPECT_GE(ran.load(), 1);
            EXPECT_LE(ran.load(), static_cast<int>(threads));
        } else {
            EXPECT_EQ(ran.load(), 4);
        }
        // Without its limits in scope the stopped evaluation stops nothing.
        ran = 0;
        for_each_chunk(std::span<const int>(k), parallel, [&](int) { ++ran; });
        EXPECT_EQ(ran.load(), static_cast<int>(k.size()));
    }
}

}  // namespace
}  // namespace ost
