/*
 * Builds and edits expression trees whose nodes own their operands in lists. Factories set the
 * kind together with its payload in a shared union, and the readers check that kind before
 * touching the union. Operands are moved, not copied, into their new parent. A node draws its list
 * memory from the thread's current resource, which must outlive it.
 */
#include "core/expr/ast.h"

#include <stdexcept>
#include <utility>

namespace ost {

namespace {

thread_local std::pmr::memory_resource* t_allocator = nullptr;

std::pmr::memory_resource* current_resource() noexcept {
    return t_allocator ? t_allocator : std::pmr::get_default_resource();
}

[[noreturn]] void wrong_kind() { throw std::logic_error("AstNode: payload of another kind"); }

}  // namespace

std::pmr::memory_resource* ast_allocator() noexcept { return t_allocator; }
void set_ast_allocator(std::pmr::memory_resource* r) noexcept { t_allocator = r; }

// The list keeps the resource current at this moment; a later move assignment does not replace it,
// so between nodes of different resources the children are moved one by one into new list nodes.
AstNode::AstNode() : u64_(0), children_(current_resource()) {}

AstNode AstNode::make_number(double v) {
    AstNode n;
    n.kind_ = AstKind::number;
    n.num_ = v;
    return n;
}

AstNode AstNode::make_reference(uint64_t ref) {
    AstNode n;
    n.kind_ = AstKind::reference;
    n.u64_ = ref;
    return n;
}

AstNode AstNode::make_operator(char op) {
    AstNode n;
    n.kind_ = AstKind::op;
    n.u32_ = static_cast<uint32_t>(static_cast<unsigned char>(op));
    return n;
}

double AstNode::number() const {
    if (kind_ != AstKind::number) wrong_kind();
    return num_;
}

uint64_t AstNode::reference() const {
    if (kind_ != AstKind::reference) wrong_kind();
    return u64_;
}

funcs_t AstNode::function_id() const {
    if (kind_ != AstKind::function) wrong_kind();
    return static_cast<funcs_t>(u32_);
}

uint32_t AstNode::binom_n() const {
    if (kind_ != AstKind::binom) wrong_kind();
    return static_cast<uint32_t>(u64_);
}

uint32_t AstNode::binom_k() const {
    if (kind_ != AstKind::binom) wrong_kind();
    return static_cast<uint32_t>(u64_ >> 32);
}

uint32_t AstNode::op() const {
    if (kind_ != AstKind::op) wrong_kind();
    return u32_;
}

void AstNode::append_operand(char op, AstNode&& operand) {
    // An equal operator extends the chain: a+b followed by + c gives one node with three children,
    // while - c gives a '-' node over (a+b) and c.
    if (is_op(op)) {
        children_.push_back(std::move(operand));
        return;
    }
    AstNode joined = ast_make_binary(op, std::move(*this), std::move(operand));
    *this = std::move(joined);
}

AstNode ast_make_binom(uint32_t n, uint32_t k, AstNode&& x) {
    // Checked before x is moved from, so a throw leaves the caller's node intact.
    if (n < 1 || n > 100 || k > n) throw std::runtime_error("invalid arguments to binom()");
    AstNode node;
    node.kind_ = AstKind::binom;
    // For n = 5 and k = 2 this is 0x200000005.
    node.u64_ = static_cast<uint64_t>(n) | (static_cast<uint64_t>(k) << 32);
    node.children_.push_back(std::move(x));
    return node;
}

AstNode ast_make_binary(char op, AstNode&& left, AstNode&& right) {
    AstNode node = AstNode::make_operator(op);
    node.children_.push_back(std::move(left));
    node.children_.push_back(std::move(right));
    return node;
}

AstNode ast_make_function(funcs_t id, AstNode&& argument) {
    AstNode node;
    node.kind_ = AstKind::function;
    node.u64_ = 0;
    node.u32_ = id;
    node.children_.push_back(std::move(argument));
    return node;
}

AstNode::iterator ast_erase_child(AstNode& node, AstNode::iterator pos) {
    return node.children().erase(pos);
}

void ast_replace(AstNode& target, AstNode&& replacement) {
    // Take the replacement out first: it may live inside target's children.
    AstNode taken = std::move(replacement);
    // The assignment discards target's old children, so a replacement that was among them may no
    // longer exist afterwards.
    target = std::move(taken);
}

}  // namespace ost
