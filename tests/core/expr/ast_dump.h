// Test helper: a tree as a compact S-expression, e.g. "(+ 1 (* [0] 2))".
// Numbers print in shortest form, references as [i] or <s> (statement s),
// functions as fN(...), binom as binom(n,k,...).
#pragma once

#include <string>

#include "core/expr/ast.h"
#include "core/text/shortest.h"

namespace ost::test {

inline std::string ast_dump(const AstNode& n) {
    std::string s;
    switch (n.kind()) {
        case AstKind::empty:
            return "empty";
        case AstKind::number:
            return format_shortest(n.number());
        case AstKind::reference:
            if (n.reference() >= ast_statement_ref_base)
                return "<" + std::to_string(n.reference() - ast_statement_ref_base) + ">";
            return "[" + std::to_string(n.reference()) + "]";
        case AstKind::function:
            s = "f" + std::to_string(n.function_id()) + "(";
            break;
        case AstKind::binom:
            s = "binom(" + std::to_string(n.binom_n()) + "," + std::to_string(n.binom_k()) + ",";
            break;
        case AstKind::op:
            s = "(";
            s += static_cast<char>(n.op());
            break;
    }
    bool first = true;
    for (const AstNode& c : n.children()) {
        if (n.kind() == AstKind::op || !first) s += ' ';
        s += ast_dump(c);
        first = false;
    }
    s += ')';
    return s;
}

}  // namespace ost::test
