// Expression trees: the nodes the parser builds, the passes simplify and the
// compiler turns into a stack program.
//
// A node is a tagged value plus an ordered list of child nodes. Every node is
// allocated from the thread's current node allocator (a memory resource set
// for the duration of one compile), so a whole tree is released at once with
// its arena.
#pragma once

#include <cstdint>
#include <list>
#include <memory_resource>

namespace ost {

// Ids of the built-in functions; 0 is the unary minus.
enum funcs_t : uint32_t {
    fn_neg = 0,
    fn_abs = 1,
    fn_ln = 2,
    fn_lg = 3,
    fn_exp = 4,
    fn_sin = 5,
    fn_cos = 6,
    fn_sin_deg = 7,
    fn_cos_deg = 8,
    fn_asin = 9,
    fn_acos = 10,
    fn_asin_deg = 11,
    fn_acos_deg = 12,
    fn_K = 13,
};

enum class AstKind : uint8_t {
    empty = 0,      // never filled in
    number = 1,     // double
    reference = 2,  // parameter index, ast_statement_ref_base + statement number or
                    // ast_call_ref_base + callee number
    function = 3,   // funcs_t id; one child: the argument
    binom = 4,      // n (low 32 bits), k (high 32 bits); one child: x
    op = 5,         // '+', '-', '*', '/', '^' or '@'; children are the operands
};

// Reference payloads at or above this value name an earlier statement.
inline constexpr uint64_t ast_statement_ref_base = 0x40000000;
// Reference payloads at or above this value name a callee, another compiled
// expression (its number among the callees).
inline constexpr uint64_t ast_call_ref_base = uint64_t(1) << 32;

// The allocator current on this thread; nullptr when none is set (nodes then
// come from the default resource).
std::pmr::memory_resource* ast_allocator() noexcept;
void set_ast_allocator(std::pmr::memory_resource* r) noexcept;

// Makes r the current node allocator for the lifetime of the scope.
class AstAllocatorScope {
public:
    explicit AstAllocatorScope(std::pmr::memory_resource* r) noexcept : prev_(ast_allocator()) {
        set_ast_allocator(r);
    }
    ~AstAllocatorScope() { set_ast_allocator(prev_); }
    AstAllocatorScope(const AstAllocatorScope&) = delete;
    AstAllocatorScope& operator=(const AstAllocatorScope&) = delete;

private:
    std::pmr::memory_resource* prev_;
};

class AstNode {
public:
    using list_t = std::pmr::list<AstNode>;
    using iterator = list_t::iterator;

    AstNode();  // empty node
    AstNode(AstNode&&) noexcept = default;
    AstNode& operator=(AstNode&&) = default;
    AstNode(const AstNode&) = delete;
    AstNode& operator=(const AstNode&) = delete;

    static AstNode make_number(double v);
    static AstNode make_reference(uint64_t ref);
    // An operator node without operands (the '@' root of a program).
    static AstNode make_operator(char op);

    AstKind kind() const noexcept { return kind_; }
    bool is_number() const noexcept { return kind_ == AstKind::number; }
    bool is_op(char c) const noexcept {
        return kind_ == AstKind::op && u32_ == static_cast<uint32_t>(c);
    }

    // Payload readers; reading another kind's payload throws std::logic_error.
    double number() const;
    uint64_t reference() const;
    funcs_t function_id() const;
    uint32_t binom_n() const;
    uint32_t binom_k() const;
    uint32_t op() const;

    list_t& children() noexcept { return children_; }
    const list_t& children() const noexcept { return children_; }

    // Builds operator chains: appends to this node when it is already an
    // op-node, else becomes ast_make_binary(op, old self, operand).
    void append_operand(char op, AstNode&& operand);

private:
    friend AstNode ast_make_binom(uint32_t, uint32_t, AstNode&&);
    friend AstNode ast_make_binary(char, AstNode&&, AstNode&&);
    friend AstNode ast_make_function(funcs_t, AstNode&&);

    AstKind kind_ = AstKind::empty;
    union {
        double num_;
        uint64_t u64_;
        uint32_t u32_;
    };
    list_t children_;
};

// A binom node over x; throws std::runtime_error "invalid arguments to
// binom()" unless 1 <= n <= 100 and k <= n.
AstNode ast_make_binom(uint32_t n, uint32_t k, AstNode&& x);
AstNode ast_make_binary(char op, AstNode&& left, AstNode&& right);
AstNode ast_make_function(funcs_t id, AstNode&& argument);

// Removes the child at pos; returns the position of the next child.
AstNode::iterator ast_erase_child(AstNode& node, AstNode::iterator pos);

// Moves replacement's value and children into target. replacement may be a
// node inside target's own subtree.
void ast_replace(AstNode& target, AstNode&& replacement);

}  // namespace ost
