// The expression language: statements over model parameters "[name]",
// earlier statements "<name>", numbers, named constants, built-in functions,
// binomial coefficients "C(n,k)" and binomial terms "binom(n,k,x)":
//
//     program    := (identifier "=" expression ";")* expression
//     expression := term (("+" | "-") term)*
//     term       := factor (("*" | "/") factor)*
//     factor     := "-" power | "+" power | power
//     power      := value ["^" factor]
//     value      := function "(" expression ")" | "C(" n "," k ")"
//                 | "binom(" n "," k "," expression ")" | constant
//                 | "[" parameter "]" | "<" statement ">" | number
//                 | "(" expression ")"
//
// A hand-written recursive-descent parser with ordered choice, quiet
// backtracking and expectation points; a failed expectation yields the
// three-line diagnostic users see ("1:4: error: Expected ')' here (end of
// input):", the echoed line, the caret line).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expr/ast.h"
#include "core/expr/expression.h"

namespace ost {

// What a successful parse yields.
struct ParsedProgram {
    // One UTF-8 name per statement in text order; the last is "%".
    std::vector<std::string> names;
    // An '@' operator node with one child per statement, the last last.
    AstNode root;
};

// White space between tokens of an expression text.
bool is_expression_space(char32_t c);

// Receives the diagnostic text (UTF-8, three lines each ending in '\n').
using ParseErrorCallback = std::function<void(std::string_view)>;

// Deeper nesting (parentheses, calls, unary signs, powers) and taller trees
// (long alternating operator chains) are refused with a diagnostic, so no
// later recursive pass over the text or its tree can exhaust the stack.
inline constexpr unsigned max_expression_nesting = 256;
inline constexpr unsigned max_expression_tree_height = 1024;

namespace Expression {

// Parses text against the parameter names and the named constants (either
// may be null: no names). Nodes come from the thread's current node
// allocator. Returns nothing when the text is rejected; on_error (if set)
// then receives the diagnostic, except when a complete expression is
// followed by more than white space ("2 3", "1+2)"), which fails silently.
// std::runtime_error from the tree builders ("invalid arguments to
// binom()") propagates unchanged. Re-entrant: what a parse adds (the
// statement names) lives in the call.
std::optional<ParsedProgram> parse(std::u16string_view text, const IStringEnumerator* parameters,
                                   const IStringEnumerator* constants,
                                   const ParseErrorCallback& on_error);
// The same against names prepared once; the symbols are only read, so one
// set may serve concurrent parses. "<callees[k]>" reads callee k (payload
// ast_call_ref_base + k); the callee names are known before the first
// statement, like statements defined ahead of the text.
std::optional<ParsedProgram> parse(std::u16string_view text, const Symbols& symbols,
                                   const ParseErrorCallback& on_error,
                                   std::span<const std::u16string_view> callees = {});

}  // namespace Expression

// n!/(k!(n-k)!) as a double (0 when n is 0 or k > n); exact while it fits
// 128 bits, then the nearest long-double product, +inf beyond a double.
double binomial_coefficient_double(uint64_t n, uint64_t k);

}  // namespace ost
