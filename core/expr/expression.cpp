/*
 * Compiles expression text in stages that share one arena: parse builds a tree per statement,
 * ast_flatten merges nested sums and products, ast_fold_constants combines the numbers, and Expr
 * turns the result into a stack program. Flattening must come before folding, because folding
 * combines numbers that are direct children of one node: in x+(2+(y+3)) the 2 and the 3 meet only
 * once the chain is flat. The compile2 overloads forward to the last one, which turns a
 * std::runtime_error into a CompileResult.
 */
#include "core/expr/expression.h"

#include <iterator>
#include <memory_resource>
#include <optional>
#include <utility>
#include <vector>

#include "core/expr/ast.h"
#include "core/expr/compiled_expr.h"
#include "core/expr/parser.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// '^' is left out, so 2^3 stays in the tree and is computed at evaluation.
bool is_foldable_op(const AstNode& n) {
    return n.is_op('+') || n.is_op('-') || n.is_op('*') || n.is_op('/');
}

// Moves the children of child into node's list at pos; child stays, empty.
void splice_children(AstNode::list_t& into, AstNode::iterator pos, AstNode& child) {
    AstNode::list_t& from = child.children();
    // list::splice requires equal allocators; with different ones the nodes must be moved across
    // element by element.
    if (into.get_allocator() == from.get_allocator())
        into.splice(pos, from);
    else
        into.insert(pos, std::make_move_iterator(from.begin()),
                    std::make_move_iterator(from.end()));
}

}  // namespace

void ast_flatten(AstNode& node) {
    for (AstNode& c : node.children()) ast_flatten(c);
    // '-' and '/' are not associative: a-(b-c) must not become a-b-c.
    if (!(node.is_op('+') || node.is_op('*'))) return;
    const char op = static_cast<char>(node.op());
    AstNode::list_t& ch = node.children();
    for (auto it = ch.begin(); it != ch.end();) {
        if (it->is_op(op)) {
            // The grandchildren land before the emptied child, so operand order holds; being
            // flattened already, they need no second look.
            splice_children(ch, it, *it);
            it = ast_erase_child(node, it);
        } else {
            ++it;
        }
    }
}

void ast_fold_constants(AstNode& node) {
    for (AstNode& c : node.children()) ast_fold_constants(c);

    if (node.kind() == AstKind::function) {
        const AstNode& arg = node.children().front();
        if (!arg.is_number()) return;
        double v = arg.number();
        // With n = 0 there are no derivative lanes, so a single double serves as the row.
        expr_builtin(node.function_id(), &v, 0);
        ast_replace(node, AstNode::make_number(v));
        return;
    }
    if (!is_foldable_op(node)) return;

    AstNode::list_t& ch = node.children();
    size_t numbers = 0;
    for (const AstNode& c : ch) numbers += c.is_number();
    if (numbers < 2) return;

    const char op = static_cast<char>(node.op());
    const bool inverse = op == '-' || op == '/';  // the first child stays put
    const bool product = op == '*' || op == '/';

    // Take the numbers out and combine them: the sum or product of all
    // operands, subtrahends or divisors.
    bool have_side = false;
    double side = 0;
    auto it = ch.begin();
    if (inverse) ++it;
    while (it != ch.end()) {
        if (!it->is_number()) {
            ++it;
            continue;
        }
        const double v = it->number();
        // The first number is taken as it is: starting a sum from 0 would turn a lone -0.0 into
        // 0.0.
        side = !have_side ? v : product ? side * v : side + v;
        have_side = true;
        it = ast_erase_child(node, it);
    }
    // A number can still be in front only for '-' and '/': 10-2-x-3 has side = 5 and becomes 5-x,
    // 24/2/x/3 has side = 6 and becomes 4/x.
    if (have_side && !ch.empty() && ch.front().is_number()) {
        AstNode& first = ch.front();
        const double f = first.number();
        ast_replace(first, AstNode::make_number(op == '/' ? f / side : f - side));
        have_side = false;
    }
    if (have_side) ch.push_back(AstNode::make_number(side));

    if (ch.size() == 1) {
        ast_replace(node, std::move(ch.front()));
        return;
    }
    // x / c becomes x * (1/c).
    if (node.is_op('/') && ch.size() > 1 && std::next(ch.begin())->is_number()) {
        // x/2/4 arrives here as x/8 and leaves as x*0.125; x/y/2/3, with y second, does not enter
        // and stays x/y/6.
        auto second = std::next(ch.begin());
        const double c = second->number();
        ast_erase_child(node, second);
        AstNode lhs = ch.size() == 1 ? std::move(ch.front()) : std::move(node);
        ast_replace(node, ast_make_binary('*', std::move(lhs), AstNode::make_number(1 / c)));
    }
}

namespace Expression {

CompileResult compile2(std::u16string_view text, const IStringEnumerator* parameters,
                       const IStringEnumerator* constants) {
    if (text.empty()) return std::runtime_error("empty expression");
    return compile2(text, Symbols(parameters, constants));
}

CompileResult compile2(std::u16string_view text, const Symbols& symbols) {
    return compile2(text, symbols, {});
}

CompileResult compile2(std::u16string_view text, const Symbols& symbols,
                       std::span<const ExprCallee> callees) {
    if (text.empty()) return std::runtime_error("empty expression");
    std::vector<std::u16string_view> callee_names;
    callee_names.reserve(callees.size());
    // Order matters: the k-th name becomes reference ast_call_ref_base + k, which compile resolves
    // to callees[k].
    for (const ExprCallee& c : callees) callee_names.push_back(c.name);
    std::string diagnostic;
    const ParseErrorCallback on_error = [&](std::string_view d) { diagnostic.append(d); };
    try {
        // Every node of this call comes from one arena, released at once.
        std::pmr::monotonic_buffer_resource arena(65000, std::pmr::get_default_resource());
        // Declared after the arena so that its nodes are destroyed while their memory still
        // exists.
        std::optional<ParsedProgram> parsed;
        {
            AstAllocatorScope scope(&arena);
            parsed = parse(text, symbols, on_error, callee_names);
            if (!parsed) return std::runtime_error(diagnostic);
            for (AstNode& statement : parsed->root.children()) {
                ast_flatten(statement);
                ast_fold_constants(statement);
            }
        }
        std::vector<std::u16string> names;
        names.reserve(parsed->names.size());
        for (const std::string& n : parsed->names) names.push_back(from_utf8(n));
        const AstNode::list_t& statements = parsed->root.children();
        const AstNode& tree = statements.size() == 1 ? statements.front() : parsed->root;
        return std::shared_ptr<IExpr>(
            std::make_shared<Expr>(std::u16string(text), std::move(names), tree, callees));
    } catch (const std::runtime_error& e) {
        return std::runtime_error(e.what());
    }
}

}  // namespace Expression

}  // namespace ost
