// Expressions that read other compiled expressions by name.
#include <pthread.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/expr/compiled_expr.h"
#include "core/expr/expression.h"

namespace ost {
namespace {

// Parameter table for this file: the position of a name in the vector is its parameter index, so
// "a", "b" and "c" read p[0], p[1] and p[2].
class Names : public Expression::IStringEnumerator {
public:
    explicit Names(std::vector<std::u16string> n) : names_(std::move(n)) {}
    size_t count() const override { return names_.size(); }
    std::u16string name(size_t i) const override { return names_.at(i); }
    double value(size_t) const override { return 0; }

private:
    std::vector<std::u16string> names_;
};

const Names abc({u"a", u"b", u"c"});

// Compiles text with the given callees bound to their names, as <f> for a callee named f. A failed
// compile throws with the compiler's message, so the test stops there instead of going on with a
// null expression. The static cast is unchecked and relies on compile2 producing an Expr.
std::shared_ptr<const Expr> compile(std::u16string_view text,
                                    std::vector<ExprCallee> callees = {}) {
    // Built on the first call and reused afterwards, so the long chains below do not set up the
    // names again for each link.
    static const Expression::Symbols symbols(&abc, nullptr);
    Expression::CompileResult r = Expression::compile2(text, symbols, callees);
    if (!r) throw std::runtime_error(r.message());
    return std::static_pointer_cast<const Expr>(r.value());
}

struct Eval {
    double value;
    std::vector<double> grad;
};

Eval eval(const IExpr& e, const std::vector<double>& p) {
    Eval r;
    // Needs one slot per parameter before the call, because the evaluation writes into this
    // storage and does not grow it.
    r.grad.assign(p.size(), 0.0);
    r.value = e.value_and_gradient(p, r.grad);
    return r;
}

// Runs f on a thread with a small stack.
void on_small_stack(const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 128 KiB for a chain of 100000 links is little more than one byte per link, so recursion
    // along the chain cannot fit.
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create takes; f
    // itself travels through the void pointer.
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
    // The thread uses f and whatever f captured by reference, all owned by the caller's frame, so
    // the join has to come before returning.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(ExprCalls, CallerMatchesTheProgramThatDefinesItsCallees) {
    // The callee inlined as an earlier statement is the reference.
    const std::vector<double> p = {1.5, -2.25, 0.75};
    struct Case {
        std::u16string callee, caller, inlined;
    };
    const Case cases[] = {
        {u"[a]*[b]", u"<f>+[c]", u"f=[a]*[b];<f>+[c]"},
        {u"[c]^2", u"<f>*[a]-<f>", u"f=[c]^2;<f>*[a]-<f>"},
        {u"sin([b])/[c]", u"ln(<f>*<f>)", u"f=sin([b])/[c];ln(<f>*<f>)"},
        {u"3", u"<f>*[b]", u"f=3;<f>*[b]"},
        {u"[b]", u"binom(4,1,<f>)", u"f=[b];binom(4,1,<f>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caller.begin(), c.caller.end()));
        const auto f = compile(c.callee);
        const auto caller = compile(c.caller, {{u"f", f}});
        const auto want = compile(c.inlined);
        // Parameters reached through the callee count as the caller's own: <f>+[c] with f=[a]*[b]
        // reports 0, 1 and 2.
        EXPECT_EQ(caller->parameters(), want->parameters());
        const Eval got = eval(*caller, p), expected = eval(*want, p);
        // Compared exactly, so calling must give the same rounding as inlining. First row:
        // 1.5*-2.25+0.75 = -2.625 with gradient {-2.25, 1.5, 1}.
        EXPECT_EQ(got.value, expected.value);
        EXPECT_EQ(got.grad, expected.grad);
    }
}

TEST(ExprCalls, SharedCalleeRunsOncePerEvaluation) {
    // A lattice 60 levels deep reaches 2^60 paths; each node runs once.
    std::shared_ptr<const Expr> l = compile(u"[a]"), r = compile(u"[b]");
    for (int k = 0; k < 60; ++k) {
        // Both new nodes are built from the old pair before either handle is replaced. Each level
        // doubles the value: 1, 2, 4, up to 2^60, with half of that as the derivative for a and
        // for b.
        auto next_l = compile(u"<l>+<r>", {{u"l", l}, {u"r", r}});
        auto next_r = compile(u"<r>+<l>", {{u"l", l}, {u"r", r}});
        l = std::move(next_l);
        r = std::move(next_r);
    }
    const Eval e = eval(*l, {1, 1, 0});
    EXPECT_EQ(e.value, std::ldexp(1.0, 60));
    EXPECT_EQ(e.grad, (std::vector<double>{std::ldexp(1.0, 59), std::ldexp(1.0, 59), 0}));
}

TEST(ExprCalls, DeepChainOnASmallStack) {
    // Built, evaluated and released on a thread whose stack holds a few
    // hundred frames at most.
    constexpr int depth = 100000;
    on_small_stack([&] {
        std::shared_ptr<const Expr> e = compile(u"[a]*2");
        // The assignment drops the test's handle on the previous link, so the new caller has to
        // keep its callee alive.
        for (int k = 0; k < depth; ++k) e = compile(u"<p>+1", {{u"p", e}});
        EXPECT_EQ(e->parameters(), (std::set<size_t>{0}));
        const Eval r = eval(*e, {0.5, 0, 0});
        // The innermost value is 0.5*2 = 1 and each link adds 1, which leaves the derivative at 2.
        EXPECT_EQ(r.value, 1.0 + depth);
        EXPECT_EQ(r.grad, (std::vector<double>{2, 0, 0}));
        // The last owner goes here: the chain is released without recursion.
    });
}

TEST(ExprCalls, ThreadsEvaluateOneCallerConcurrently) {
    const auto f = compile(u"[a]*[b]");
    const auto g = compile(u"<f>+[c]", {{u"f", f}});
    // f is reached twice, directly and through g, so h is (a*b+c)*(a*b).
    const auto h = compile(u"<g>*<f>", {{u"f", f}, {u"g", g}});
    const std::vector<double> p = {0.3, 1.7, 0.4};
    const Eval want = eval(*h, p);
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread and read after the joins, so no lock
    // is needed.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread also evaluates the callee alone in between.
            for (int i = 0; i < 2000; ++i) {
                const Eval r = eval(*h, p);
                if (r.value != want.value || r.grad != want.grad) ++bad[t];
                if (f->value(p) != 0.3 * 1.7) ++bad[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, (std::vector<int>(4, 0)));
}

}  // namespace
}  // namespace ost
