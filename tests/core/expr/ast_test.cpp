/*
 * Builds small expression trees by hand, edits them, and checks their shape and the errors for bad
 * input. Each test runs inside an allocator scope over its own arena, so its nodes are made and
 * destroyed while both are alive. Most results are compared through ast_dump, which shows the
 * nesting of a whole tree as one string.
 */
#include "core/expr/ast.h"

#include <memory_resource>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/expr/ast_dump.h"

namespace ost {
namespace {

using test::ast_dump;

class AstTest : public ::testing::Test {
protected:
    std::pmr::monotonic_buffer_resource arena{4096};
    // Declared after the arena, so it is destroyed first and never outlives the memory it points
    // to.
    AstAllocatorScope scope{&arena};

    static AstNode num(double v) { return AstNode::make_number(v); }
    static AstNode ref(uint64_t i) { return AstNode::make_reference(i); }
};

TEST_F(AstTest, BinomLimits) {
    AstNode b = ast_make_binom(100, 50, ref(0));
    EXPECT_EQ(b.kind(), AstKind::binom);
    EXPECT_EQ(b.binom_n(), 100u);
    EXPECT_EQ(b.binom_k(), 50u);
    EXPECT_EQ(ast_dump(b), "binom(100,50,[0])");
    EXPECT_EQ(ast_dump(ast_make_binom(1, 0, ref(0))), "binom(1,0,[0])");

    struct Bad {
        uint32_t n, k;
    };
    // One case for each limit: n above 100, n of zero, k above n.
    for (Bad bad : {Bad{101, 1}, Bad{0, 0}, Bad{3, 4}}) {
        try {
            ast_make_binom(bad.n, bad.k, ref(0));
            ADD_FAILURE() << bad.n << "," << bad.k;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid arguments to binom()");
        }
    }
}

TEST_F(AstTest, AppendOperandChains) {
    AstNode n = ref(0);
    n.append_operand('-', ref(1));
    n.append_operand('-', ref(2));
    EXPECT_EQ(ast_dump(n), "(- [0] [1] [2])");
    // A different operator cannot join the chain, so the old node becomes the first operand of a
    // new one.
    n.append_operand('+', ref(3));
    EXPECT_EQ(ast_dump(n), "(+ (- [0] [1] [2]) [3])");

    AstNode p = ast_make_binary('^', num(2), num(3));
    p.append_operand('^', num(2));
    EXPECT_EQ(ast_dump(p), "(^ 2 3 2)");
}

TEST_F(AstTest, FunctionAndPayloadKinds) {
    AstNode f = ast_make_function(fn_sin_deg, num(30));
    EXPECT_EQ(f.function_id(), fn_sin_deg);
    EXPECT_EQ(ast_dump(f), "f7(30)");
    EXPECT_THROW(f.number(), std::logic_error);
    EXPECT_THROW(num(1).reference(), std::logic_error);
    EXPECT_EQ(AstNode().kind(), AstKind::empty);
    EXPECT_EQ(ref(ast_statement_ref_base + 1).reference(), 0x40000001u);
}

TEST_F(AstTest, EraseChild) {
    AstNode n = ast_make_binary('+', num(1), num(2));
    n.append_operand('+', num(3));
    auto it = ast_erase_child(n, n.children().begin());
    EXPECT_EQ(ast_dump(*it), "2");
    it = ast_erase_child(n, std::next(n.children().begin()));
    EXPECT_EQ(it, n.children().end());
    // An operator left with one operand stays an operator; erasing does not collapse it.
    EXPECT_EQ(ast_dump(n), "(+ 2)");
}

TEST_F(AstTest, ReplaceWithOwnDescendant) {
    AstNode n = ast_make_binary('*', ast_make_binary('+', ref(0), num(1)), num(2));
    // The source lies inside the node being overwritten, so it must survive the loss of the old
    // children.
    ast_replace(n, std::move(n.children().front()));
    EXPECT_EQ(ast_dump(n), "(+ [0] 1)");
    ast_replace(n, std::move(n.children().back()));
    EXPECT_EQ(ast_dump(n), "1");
    EXPECT_TRUE(n.children().empty());
}

}  // namespace
}  // namespace ost
