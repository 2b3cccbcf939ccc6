// Compiled expressions: a folded expression tree turned into a small stack
// program and evaluated with exact first derivatives.
//
// Every stack row is (value, d/dp_0, ..., d/dp_{n-1}) where p_0 < ... < p_{n-1}
// are the model parameters the program reads. Instructions push rows or
// combine the top rows, carrying the derivatives along (forward mode):
//
//   'L' x   push (x, 0, ..., 0)
//   'V' p   push (params[p], 0, ..., 1 at p's slot, ..., 0)
//   'D' n   push a copy of row n (an earlier statement's result)
//   'd'     push a copy of the top row
//   'S'     swap the two top rows
//   'F' id  apply a built-in function to the top row
//   'C' k   push the last row of callee k, its derivative lanes spread onto
//           this program's slots
//   + - * / ^   pop b, pop a, push a op b
//
// A program of several statements leaves one row per statement; the last is
// the expression's value. A program reads the parameters of its callees as
// well as its own. Callees are other compiled expressions, shared, not
// copied: one evaluation runs each expression it reaches once, callees
// before their readers, without recursion. The program is immutable; each
// thread evaluates on its own stack, which is sized once and reused, so
// steady-state evaluation allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/expr/ast.h"
#include "core/numeric/span2d.h"

namespace ost {

// One statement's result, as views and reports list named expressions.
struct NamedValue {
    std::u16string name;
    double value = 0;
    double error = 0;
};

struct ValueWithError {
    double value = 0;
    double error = 0;
};

// A compiled expression as the rest of the program sees it.
//
// params is indexed by model parameter index and must cover every index of
// parameters(). The covariance view is indexed by model parameter index in
// both directions.
class IExpr {
public:
    virtual ~IExpr() = default;

    // Value of the last statement and its error sqrt(g'Cg); the view's extents
    // are not consulted.
    virtual ValueWithError value_with_error(std::span<const double> params,
                                            span2d covariance) const = 0;

    // Value of the last statement; gradient is zeroed over its whole length,
    // then gets the derivative by every parameter read, at that parameter's index.
    virtual double value_and_gradient(std::span<const double> params,
                                      std::span<double> gradient) const = 0;

    virtual double value(std::span<const double> params) const = 0;

    // One record per statement, named by the statement names (the last "%").
    // Errors are computed only when the view is square and covers every
    // parameter read; otherwise they are 0.
    virtual std::vector<NamedValue> values_with_errors(std::span<const double> params,
                                                       span2d covariance) const = 0;

    // The model parameter indices the expression reads, ascending.
    virtual std::set<size_t> parameters() const = 0;
};

struct ExprInstr {
    char opcode = 0;
    union {
        double literal;  // 'L'
        struct {
            uint32_t operand;
            uint32_t slot;
        } arg;  // every other opcode
    };

    static ExprInstr make_literal(double v) {
        ExprInstr i;
        i.opcode = 'L';
        i.literal = v;
        return i;
    }
    static ExprInstr make(char op, uint32_t operand = 0, uint32_t slot = 0) {
        ExprInstr i;
        i.opcode = op;
        i.arg.operand = operand;
        i.arg.slot = slot;
        return i;
    }

    ExprInstr() : literal(0) {}
};

// Rows left on a thread's stack after a run: row r starts at data + r * stride
// and holds width doubles (value, then one derivative per parameter slot).
struct ExprRows {
    const double* data = nullptr;
    size_t stride = 0;
    size_t width = 0;
    size_t rows = 0;

    const double* row(size_t r) const { return data + r * stride; }
};

// The derivative lanes [lo, hi) of a stack row that may be non-zero; all
// other derivative lanes of the row hold zero. Row operations only touch the
// lanes their operands may have set, unless a non-finite factor would turn
// the zeros into NaN, as the full-width formulas do.
struct ExprLaneSpan {
    uint32_t lo = 0;
    uint32_t hi = 0;
};

class Expr;

// A compiled expression another text reads by name: "<name>" in the reader
// pushes the callee's last row.
struct ExprCallee {
    std::u16string_view name;
    std::shared_ptr<const Expr> expr;
};

// One callee of a program. Its parameters are among the program's, both
// lists ascending, so its lane s goes to the program's slot of its s-th
// parameter; the slots are found when the call runs, not kept: a chain of
// callees would hold a list as long as its own at every link.
struct ExprCall {
    std::shared_ptr<const Expr> callee;
};

struct ExprProgram {
    std::vector<ExprInstr> instructions;
    std::vector<uint64_t> param_indices;  // ascending, each once
    uint64_t max_depth = 0;               // in rows
    uint64_t param_count = 0;             // == param_indices.size()
    std::vector<ExprCall> calls;          // operand k of 'C' is calls[k]

    // Emits the program for a tree, computes its depth and, with `index`,
    // indexes its parameters, the callees' included. Reference payloads at
    // or above ast_call_ref_base name callees[payload - ast_call_ref_base].
    // Throws std::runtime_error "empty AST node!!!".
    void compile(const AstNode& tree, std::span<const ExprCallee> callees = {}, bool index = true);

    void emit(const AstNode& node);
    void emit_operator(const AstNode& node);
    void emit_binom(const AstNode& node);
    void index_parameters();

    // Doubles from one stack row to the next: the row width param_count + 1
    // rounded up to whole blocks of two, so row operations vectorise.
    size_t row_stride() const { return (param_count + 2) & ~size_t(1); }

    // Runs the program on the given stack, which must hold row_stride() *
    // max_depth doubles, and room for max_depth lane spans; returns the
    // number of rows left. call_rows[k] is the last row of calls[k]'s
    // callee (null for a program without calls). Throws std::runtime_error
    // on a malformed program.
    size_t execute(std::span<const double> params, double* stack, ExprLaneSpan* spans,
                   const double* const* call_rows = nullptr) const;
    // The values alone, the same numbers as execute's: stack holds max_depth
    // doubles, call_values[k] is calls[k]'s value. Needs no parameter index.
    size_t execute_values(std::span<const double> params, double* stack,
                          const double* call_values = nullptr) const;
};

class Expr final : public IExpr {
public:
    // Compiles tree; throws std::runtime_error "empty AST node!!!" or
    // "invalid AST (empty stack)".
    Expr(std::u16string source, std::vector<std::u16string> names, const AstNode& tree,
         std::span<const ExprCallee> callees = {});
    // Releases a chain of callees one link at a time, not recursively.
    ~Expr() override;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;

    // Evaluates on the calling thread's stack; the view stays valid until the
    // next evaluation on this thread.
    ExprRows run(std::span<const double> params) const;

    ValueWithError value_with_error(std::span<const double> params,
                                    span2d covariance) const override;
    double value_and_gradient(std::span<const double> params,
                              std::span<double> gradient) const override;
    double value(std::span<const double> params) const override;
    std::vector<NamedValue> values_with_errors(std::span<const double> params,
                                               span2d covariance) const override;
    std::set<size_t> parameters() const override;

    // The program with its parameters indexed (done on first use: a chain
    // of expressions holds lists as long as the chain, which loading and
    // values alone do not need).
    const ExprProgram& program() const {
        ensure_indexed();
        return program_;
    }
    const std::vector<std::u16string>& statement_names() const { return names_; }
    const std::u16string& source() const { return source_; }

    // The value of each expression at the same parameters, with its error
    // when the covariance has data: every Expr runs once, its last row kept
    // for the later ones that call it, so n expressions each calling the
    // one before cost n runs, not n²/2. Other kinds evaluate on their own;
    // a null entry gives NaN.
    static std::vector<ValueWithError> values_of(std::span<const IExpr* const> exprs,
                                                 std::span<const double> params, span2d covariance);

private:
    void ensure_indexed() const;
    double row_error(const double* row, span2d covariance) const;
    // The value, each callee run once for its value alone, with the callee
    // values of the thread's current value evaluation.
    double value_after_calls(std::span<const double> params) const;
    ExprRows run_with_calls(std::span<const double> params) const;
    // run_with_calls with the callee rows of the thread's current evaluation.
    ExprRows run_after_calls(std::span<const double> params) const;

    ExprProgram program_;
    mutable std::atomic<bool> indexed_{false};
    std::vector<std::u16string> names_;
    std::u16string source_;
};

// Applies built-in function id to row[0] and scales the n derivatives
// row[1..n] by its derivative; ids above 13 leave the row unchanged.
void expr_builtin(uint32_t id, double* row, size_t n);

}  // namespace ost
