// Opening and adding model files, and moving rows of the model grid, under
// allocation failures: operator new is replaced here so that it can be made
// to fail at the n-th allocation, which is why the test is an executable of
// its own. Whatever allocation fails, the document and its histories stay
// exactly as they were. Not under AddressSanitizer or ThreadSanitizer,
// which own the allocator.

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "tests/app/document/document_fixtures.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define OST_FAIL_NEW 1

namespace {
// Allocations left before the failing one; negative: never fail.
std::atomic<long> allocations_left{-1};
std::atomic<long> allocations_seen{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations_seen.fetch_add(1, std::memory_order_relaxed);
    if (allocations_left.load(std::memory_order_relaxed) >= 0 &&
        allocations_left.fetch_sub(1, std::memory_order_relaxed) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace ost {
namespace {

using namespace test;

#ifdef OST_FAIL_NEW
// Counts the allocations of run, then runs it on a fresh document failing
// at one of them: at every `stride`-th of the first ones and at each of the
// last 60, where the document is taken over. Every failed run must leave
// the document as it was.
template <class Make, class Run>
void fail_each_allocation(Make&& make, Run&& run) {
    long total = 0;
    {
        ModelState doc;
        make(doc);
        const long before = allocations_seen.load();
        run(doc);
        total = allocations_seen.load() - before;
    }
    ASSERT_GT(total, 0);
    const long stride = std::max(1L, (total - 60) / 120);
    for (long n = 0; n < total; n += n + 60 < total ? stride : 1) {
        ModelState doc;
        make(doc);
        const Snapshot before = snapshot(doc);
        const History model_undo = history_of(doc.model_undo);
        const History spectrum_undo = history_of(doc.spectrum_undo);
        const std::vector<double> covariance = doc.covariance.values;
        bool failed = false;
        allocations_left = n;
        try {
            run(doc);
        } catch (const std::exception&) {
            failed = true;
        }
        allocations_left = -1;
        if (!failed) continue;  // an allocation whose failure is handled
        ASSERT_TRUE(same(snapshot(doc), before)) << "failing allocation " << n << " of " << total;
        EXPECT_TRUE(history_of(doc.model_undo) == model_undo) << n;
        EXPECT_TRUE(history_of(doc.spectrum_undo).records == spectrum_undo.records) << n;
        EXPECT_EQ(doc.covariance.values, covariance) << n;
        EXPECT_TRUE(layout_holds(doc)) << n;
    }
}
#endif

// The example with an edit on its history and a fit's covariance.
void edited_example(ModelState& doc) {
    build_example(doc);
    doc.set_param(first_param(doc, kL1) + 1, 0.25);
    const std::size_t n = doc.values.size();
    doc.covariance = DenseMatrix(n, n);
    doc.covariance.values.assign(n * n, 0.5);
}

TEST(ModelFileAllocations, AFailedOpenOrAddChangesNothing) {
#ifndef OST_FAIL_NEW
    GTEST_SKIP() << "the allocator belongs to the sanitizer";
#else
    const fs::path file = temp_file("alloc_open.mdl");
    {
        ModelState source;
        build_example(source);
        save_with_ring(source, file);
    }
    fail_each_allocation(edited_example, [&](ModelState& doc) { doc.open_model(fe57(), file); });
    fail_each_allocation(edited_example,
                         [&](ModelState& doc) { doc.add_model_file(fe57(), file); });
    fs::remove(file);
#endif
}

TEST(GridRowMoveAllocations, AFailedMoveChangesNothing) {
#ifndef OST_FAIL_NEW
    GTEST_SKIP() << "the allocator belongs to the sanitizer";
#else
    const struct {
        const char* row;
        void (*move)(ModelState&);
    } cases[] = {
        {"sub-spectrum", [](ModelState& doc) { doc.reorder_subspec(kL1, kDA); }},
        {"expression", [](ModelState& doc) { doc.reorder_expression(0, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        fail_each_allocation(edited_example, c.move);
    }
#endif
}

}  // namespace
}  // namespace ost
