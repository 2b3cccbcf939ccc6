/*
 * Turns an expression tree into a flat list of stack instructions and runs them on rows that hold
 * a value in lane 0 and one derivative per parameter read in the lanes after it. Compilation emits
 * postfix code and measures the stack it needs; a later indexing pass gives each parameter its
 * lane and must reach callees before their callers. There are two interpreters, one for rows with
 * derivatives and one for plain values, and they follow the same value formulas. Calls to other
 * expressions are run first and their last rows kept in per-thread tables, so an expression shared
 * by several callers runs once per evaluation. Errors come from the derivative lanes combined with
 * a covariance matrix.
 */
#include "core/expr/compiled_expr.h"
#include "core/expr/parser.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <boost/math/special_functions/ellint_1.hpp>
#include <boost/math/special_functions/ellint_2.hpp>

namespace ost {

namespace {

constexpr double deg_to_rad = 0.017453292519943295;  // pi/180
constexpr double rad_to_deg = 57.29577951308232;     // 180/pi
constexpr double log10_e = 0.43429448190325176;

// Elliptic integrals report their domain and pole as values, never throw:
// NaN outside 0 <= m <= 1, +inf at m = 1.
using ellint_policy = boost::math::policies::policy<
    boost::math::policies::promote_double<false>,
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>>;

// K(m) and E(m) of parameter m (modulus sqrt(m)).
void elliptic_ke(double m, double& K, double& E) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Written as a negated range test so that a NaN argument, which fails both comparisons, also
    // takes this branch.
    if (!(m >= 0 && m <= 1)) {
        K = E = nan;
        return;
    }
    if (m == 1) {
        K = std::numeric_limits<double>::infinity();
        E = 1;
        return;
    }
    double k = std::sqrt(m);
    K = boost::math::ellint_1(k, ellint_policy());
    E = boost::math::ellint_2(k, ellint_policy());
}

// The message is expected to be a literal: it is passed on as a plain pointer and copied by the
// exception.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// Row operations work on blocks of two doubles (rows are padded to whole
// blocks): one packed SSE2 instruction each, with the same per-element IEEE
// results as scalar code.
using v2 = double __attribute__((vector_size(16), aligned(8), may_alias));

// The vector type is declared with 8-byte alignment, so any address of a double will do; the stack
// vectors need no special allocator.
inline v2 load(const double* p) { return *reinterpret_cast<const v2*>(p); }

// A zero block the compiler cannot see through, so that clearing one or two
// blocks stays two stores instead of becoming a memset call.
inline v2 zeros() {
    v2 z{};
#if defined(__x86_64__) || defined(__i386__)
    asm("" : "+x"(z));
#endif
    return z;
}
inline void store(double* p, v2 v) { *reinterpret_cast<v2*>(p) = v; }

using Span = ExprLaneSpan;

inline bool empty(Span s) { return s.lo >= s.hi; }

// Smallest span holding both. Empty spans are dropped first, since their bounds would otherwise
// stretch the result: {5,6} joined with an empty {0,0} must stay {5,6}, not become {0,6}.
inline Span hull(Span a, Span b) {
    if (empty(a)) return b;
    if (empty(b)) return a;
    return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

// Runs f on every block that holds a lane of s. The block of lane 0 may be
// among them: callers set the value lane afterwards.
template <class F>
[[gnu::always_inline]] inline void for_blocks(Span s, F f) {
    if (empty(s)) return;
    // Rounds the start down to an even lane, so {3,4} visits the block at 2 (lanes 2 and 3), and
    // {1,2} visits the block at 0, which also holds the value. Rows must be padded to an even
    // length, as the last block may reach one lane past s.hi.
    for (size_t i = s.lo & ~size_t(1); i < s.hi; i += 2) f(i);
}

inline bool finite(double x) { return std::isfinite(x); }

// The value of built-in id at a and its derivative; false when the row is
// left as it is (abs of a non-negative number, unknown ids).
inline bool builtin(uint32_t id, double a, double& f, double& df) {
    switch (id) {
        case fn_neg:
            f = -a;
            df = -1;
            return true;
        case fn_abs:
            // Zero and NaN also leave here, with the row untouched; at zero the derivative is
            // therefore taken as that of +a.
            if (!(a < 0)) return false;
            f = -a;
            df = -1;
            return true;
        case fn_ln:
            f = std::log(a);
            df = 1 / a;
            return true;
        case fn_lg:
            f = std::log10(a);
            df = log10_e / a;
            return true;
        case fn_exp:
            f = std::exp(a);
            df = f;
            return true;
        case fn_sin:
            f = std::sin(a);
            df = std::cos(a);
            return true;
        case fn_cos:
            f = std::cos(a);
            df = -std::sin(a);
            return true;
        case fn_sin_deg:
            f = std::sin(a * deg_to_rad);
            // The argument is in degrees, so the chain rule adds a factor pi/180. At a = 60 the
            // derivative is 0.5 * 0.01745 = 0.00873 per degree.
            df = std::cos(a * deg_to_rad) * deg_to_rad;
            return true;
        case fn_cos_deg:
            f = std::cos(a * deg_to_rad);
            df = -std::sin(a * deg_to_rad) * deg_to_rad;
            return true;
        case fn_asin:
            f = std::asin(a);
            // At a = 1 or -1 this is infinite and beyond them NaN; the callers let that spread
            // into the derivative lanes instead of raising an error.
            df = 1 / std::sqrt(1 - a * a);
            return true;
        case fn_acos:
            f = std::acos(a);
            df = -1 / std::sqrt(1 - a * a);
            return true;
        case fn_asin_deg:
            f = std::asin(a) * rad_to_deg;
            df = rad_to_deg / std::sqrt(1 - a * a);
            return true;
        case fn_acos_deg:
            f = std::acos(a) * rad_to_deg;
            df = -rad_to_deg / std::sqrt(1 - a * a);
            return true;
        case fn_K: {
            double K, E;
            elliptic_ke(a, K, E);
            f = K;
            // The standard derivative of K with respect to the parameter m, not the modulus; it
            // reuses the E computed alongside K.
            df = (E - (1 - a) * K) / (2 * a * (1 - a));
            return true;
        }
        default:
            return false;
    }
}

// a ^ b, result into a. full is the span of every derivative lane.
inline void row_pow(double* a, Span& sa, const double* b, Span sb, Span full) {
    // Both values are saved before any block is written, because a block operation on lane 1 also
    // overwrites lane 0.
    const double a0 = a[0], b0 = b[0];
    if (a0 == 0) {
        // A zero base gives 0 with zero derivatives (no infinities from
        // ln 0 or 0^-1 reach a fit), except x^0 = 1 and x^1 = x.
        if (b0 == 1) return;
        for_blocks(sa, [&](size_t i) { store(a + i, zeros()); });
        a[0] = b0 == 0 ? 1 : 0;
        sa = Span{};
        return;
    }
    // The general rule is (a^b)' = a^b * (a' * b/a + b' * ln a). With a = 2, b = 3 and a' = 1, u
    // is 8 and q is 1.5, which gives 12, the same as 3 * 2^2.
    const double u = std::pow(a0, b0);
    const double q = b0 / a0;
    // A negative base with a constant whole exponent (of either sign) has a
    // finite derivative; only a varying exponent needs ln of the base.
    bool const_int_exp = a0 < 0 && std::floor(b0) == b0 && finite(b0);
    // The span of b only bounds where non-zero lanes may be, so the lanes themselves are checked:
    // an exponent whose derivatives have cancelled to zero still counts as constant.
    for (size_t i = sb.lo; const_int_exp && i < sb.hi; ++i)
        if (b[i] != 0) const_int_exp = false;
    if (const_int_exp) {
        // Avoids ln of a negative base.
        const double f = u * q;
        // For a = -2, b = 3: u = -8, q = -1.5, so f = 12. An infinite or NaN factor turns zero
        // lanes into NaN as well, so the span has to widen to every lane to give what a full-row
        // computation would.
        if (!finite(f)) sa = full;
        for_blocks(sa, [&](size_t i) { store(a + i, load(a + i) * f); });
    } else {
        const double v = std::log(a0);
        // Outside both spans the lanes are zero and stay zero only while all three factors are
        // finite. A negative base with a varying or fractional exponent has a NaN logarithm, so
        // every derivative becomes NaN.
        sa = finite(q) && finite(v) && finite(u) ? hull(sa, sb) : full;
        for_blocks(sa, [&](size_t i) { store(a + i, (load(a + i) * q + load(b + i) * v) * u); });
    }
    a[0] = u;
}

}  // namespace

// Applies a built-in to one row with its value in row[0] and n derivatives in row[1] to row[n]. It
// multiplies every lane rather than tracking a span, so a non-finite derivative reaches the zero
// lanes too, just as in execute.
void expr_builtin(uint32_t id, double* row, size_t n) {
    double f, df;
    if (!builtin(id, row[0], f, df)) return;
    row[0] = f;
    for (size_t i = 1; i <= n; ++i) row[i] *= df;
}

// ---------------------------------------------------------------------------
// Compilation

void ExprProgram::compile(const AstNode& tree, std::span<const ExprCallee> callees, bool index) {
    instructions.clear();
    calls.clear();
    // The call list must be filled before emit runs, as emit checks callee references against its
    // size. Call k in the instructions refers to callees[k].
    for (const ExprCallee& c : callees) calls.push_back(ExprCall{c.expr});
    emit(tree);
    // Replays the instructions counting rows only: pushes add one, a built-in or swap leaves the
    // count, and a binary operator takes one off. For a + b * c the count goes 1, 2, 3, 2, 1, so
    // max_depth is 3. Both interpreters size their stack from this peak.
    uint64_t depth = 0;
    max_depth = 0;
    for (const ExprInstr& in : instructions) {
        switch (in.opcode) {
            case 'C':
            case 'D':
            case 'L':
            case 'V':
            case 'd':
                ++depth;
                break;
            case 'F':
            case 'S':
                break;
            default:
                --depth;
                break;
        }
        max_depth = std::max(max_depth, depth);
    }
    // Indexing reads the callees' parameter lists, so callers asking for it here must pass callees
    // that are already indexed.
    if (index) index_parameters();
}

void ExprProgram::emit(const AstNode& node) {
    switch (node.kind()) {
        case AstKind::empty:
            fail("empty AST node!!!");
        case AstKind::number:
            instructions.push_back(ExprInstr::make_literal(node.number()));
            break;
        case AstKind::reference: {
            // One integer encodes three kinds of reference, and the order of tests matters: values
            // from ast_call_ref_base up are callees, then a set statement flag means the row of an
            // earlier statement, and what is left is a parameter index.
            uint64_t r = node.reference();
            if (r >= ast_call_ref_base) {
                if (r - ast_call_ref_base >= calls.size()) fail("invalid callee reference");
                instructions.push_back(
                    ExprInstr::make('C', static_cast<uint32_t>(r - ast_call_ref_base)));
            } else if (r & ast_statement_ref_base)
                instructions.push_back(
                    ExprInstr::make('D', static_cast<uint32_t>(r & ~ast_statement_ref_base)));
            else
                instructions.push_back(ExprInstr::make('V', static_cast<uint32_t>(r)));
            break;
        }
        case AstKind::function:
            for (const AstNode& c : node.children()) emit(c);
            instructions.push_back(ExprInstr::make('F', node.function_id()));
            break;
        case AstKind::binom:
            emit_binom(node);
            break;
        case AstKind::op:
            if (node.op() == '@') {
                // Each child leaves its own row and nothing joins them, so the statements' results
                // pile up from the bottom of the stack. That is why a 'D' operand can be an
                // absolute row position: once statement 0 has finished, its result is row 0.
                for (const AstNode& c : node.children()) emit(c);
            } else {
                emit_operator(node);
            }
            break;
    }
}

// Emits the operator after each child but the first, which makes chains group to the left:
// children 10, 3, 2 under '-' become 10 3 - 2 - and give 5. A single child passes through with no
// operator.
void ExprProgram::emit_operator(const AstNode& node) {
    const char op = static_cast<char>(node.op());
    bool first = true;
    for (const AstNode& c : node.children()) {
        emit(c);
        if (!first) instructions.push_back(ExprInstr::make(op));
        first = false;
    }
}

// C(n,k) * x^k * (1-x)^(n-k), x evaluated once.
void ExprProgram::emit_binom(const AstNode& node) {
    // The stack goes x; x x; x x^k; then the swap gives x^k x. Pushing 1 and swapping gives x^k 1
    // x, so the subtraction yields 1-x rather than x-1. The last steps raise it to n-k, multiply
    // the two powers and scale by the coefficient. The peak is three rows when x itself needs one.
    const uint32_t n = node.binom_n(), k = node.binom_k();
    for (const AstNode& c : node.children()) emit(c);
    instructions.push_back(ExprInstr::make('d'));
    instructions.push_back(ExprInstr::make_literal(k));
    instructions.push_back(ExprInstr::make('^'));
    instructions.push_back(ExprInstr::make('S'));
    instructions.push_back(ExprInstr::make_literal(1));
    instructions.push_back(ExprInstr::make('S'));
    instructions.push_back(ExprInstr::make('-'));
    instructions.push_back(ExprInstr::make_literal(static_cast<double>(n) - k));
    instructions.push_back(ExprInstr::make('^'));
    instructions.push_back(ExprInstr::make('*'));
    instructions.push_back(ExprInstr::make_literal(binomial_coefficient_double(n, k)));
    instructions.push_back(ExprInstr::make('*'));
}

void ExprProgram::index_parameters() {
    // The own parameters, then each callee's sorted list merged in: linear
    // in the lists' lengths, so a chain of callees costs what its lists do.
    param_indices.clear();
    for (const ExprInstr& in : instructions)
        if (in.opcode == 'V') param_indices.push_back(in.arg.operand);
    // Sorted and free of duplicates is the form the rest relies on: the set operations below, the
    // slot searches, and back() as the largest index.
    std::sort(param_indices.begin(), param_indices.end());
    param_indices.erase(std::unique(param_indices.begin(), param_indices.end()),
                        param_indices.end());
    std::vector<uint64_t> merged;
    for (const ExprCall& c : calls) {
        const std::vector<uint64_t>& own = c.callee->program().param_indices;
        // A callee that adds no parameter is skipped without building a new list, the usual case
        // when callers and callees read the same ones.
        if (std::includes(param_indices.begin(), param_indices.end(), own.begin(), own.end()))
            continue;
        merged.clear();
        merged.reserve(param_indices.size() + own.size());
        std::set_union(param_indices.begin(), param_indices.end(), own.begin(), own.end(),
                       std::back_inserter(merged));
        param_indices.swap(merged);
    }
    param_indices.shrink_to_fit();
    param_count = param_indices.size();
    // Slots can be assigned only now, since merging a callee's list shifts positions. If the
    // program reads 7 and a callee reads 2, the list is {2, 7} and parameter 7 gets slot 1, that
    // is lane 2. The operand keeps the parameter index, which is still needed to fetch the value.
    for (ExprInstr& in : instructions)
        if (in.opcode == 'V')
            in.arg.slot = static_cast<uint32_t>(
                std::lower_bound(param_indices.begin(), param_indices.end(), in.arg.operand) -
                param_indices.begin());
}

// ---------------------------------------------------------------------------
// Evaluation

size_t ExprProgram::execute(std::span<const double> params, double* stack, Span* spans,
                            const double* const* call_rows) const {
    // Rows above the top keep every derivative lane zero: a push only sets
    // what it needs, a pop clears the lanes its row may have set.
    const size_t n = row_stride();
    // The buffer is shared by successive evaluations on the thread and holds leftovers from them,
    // also after one that ended in an exception, so the zero-lane rule has to be set up afresh
    // here.
    std::fill(stack, stack + n * max_depth, 0.0);
    const Span full{1, static_cast<uint32_t>(param_count + 1)};
    size_t top = 0;  // rows on the stack
    for (const ExprInstr& in : instructions) {
        const char op = in.opcode;
        switch (op) {
            case 'L':
            case 'V':
            case 'D':
            case 'd': {
                if (top >= max_depth) fail("evaluation stack overflow");
                double* r = stack + top * n;  // its derivative lanes are zero
                if (op == 'L' || op == 'V') {
                    if (op == 'L') {
                        r[0] = in.literal;
                        spans[top] = Span{};
                    } else {
                        r[0] = params[in.arg.operand];
                        // The derivative of a parameter with respect to itself is 1; the other
                        // lanes are already zero. The span is half open and covers this one lane.
                        r[1 + in.arg.slot] = 1;
                        spans[top] = Span{1 + in.arg.slot, 2 + in.arg.slot};
                    }
                } else {
                    size_t src;
                    if (op == 'd') {
                        if (top == 0) fail("invalid evaluation stack reference");
                        src = top - 1;
                    } else {
                        if (in.arg.operand >= top) fail("invalid evaluation stack reference");
                        src = in.arg.operand;
                    }
                    const double* s = stack + src * n;
                    spans[top] = spans[src];
                    for_blocks(spans[src], [&](size_t i) { store(r + i, load(s + i)); });
                    // Set last, because copying a span that starts at lane 1 also writes lane 0;
                    // with an empty span nothing was copied and this is the only write.
                    r[0] = s[0];
                }
                ++top;
                break;
            }
            case 'C': {
                if (top >= max_depth) fail("evaluation stack overflow");
                if (!call_rows || in.arg.operand >= calls.size()) fail("invalid callee reference");
                // The callee's row is laid out by its own parameter list, so each lane must be
                // moved to the slot the same parameter has here. Callee list {3, 9} in a caller
                // list {1, 3, 5, 9} maps its lanes 1 and 2 to lanes 2 and 4, with span {2, 5}.
                const std::vector<uint64_t>& own =
                    calls[in.arg.operand].callee->program().param_indices;
                const double* s = call_rows[in.arg.operand];
                double* r = stack + top * n;  // its derivative lanes are zero
                r[0] = s[0];
                // A callee that reads few of the parameters searches for its
                // slots; one that reads many walks along.
                const bool search = own.size() * 16 < param_count;
                // Both lists ascend, so each search can resume where the last one ended. Every
                // entry is found because index_parameters merged the callee's list into this one.
                auto at = param_indices.begin();
                size_t first = 0, slot = 0;
                for (size_t k = 0; k < own.size(); ++k) {
                    at = search ? std::lower_bound(at, param_indices.end(), own[k])
                                : std::find(at, param_indices.end(), own[k]);
                    slot = static_cast<size_t>(at - param_indices.begin());
                    if (k == 0) first = slot;
                    r[1 + slot] = s[1 + k];
                }
                spans[top] = own.empty() ? Span{}
                                         : Span{static_cast<uint32_t>(1 + first),
                                                static_cast<uint32_t>(2 + slot)};
                ++top;
                break;
            }
            case 'F': {
                if (top == 0) fail("evaluation stack underflow");
                double* r = stack + (top - 1) * n;
                double f, df;
                if (!builtin(in.arg.operand, r[0], f, df)) break;
                Span& sr = spans[top - 1];
                // Widening must come before the multiplication: lanes outside the span hold 0, and
                // skipping them would leave 0 where the full product is NaN.
                if (!finite(df)) sr = full;  // 0 * df is NaN in every lane
                for_blocks(sr, [&](size_t i) { store(r + i, load(r + i) * df); });
                r[0] = f;
                break;
            }
            case 'S':
            case '+':
            case '-':
            case '*':
            case '/':
            case '^': {
                if (top < 2) fail("evaluation stack underflow");
                double* a = stack + (top - 2) * n;
                double* b = stack + (top - 1) * n;
                Span& sa = spans[top - 2];
                const Span sb = spans[top - 1];
                // Taken before the block loops, which may overwrite lane 0 of either row; each
                // operator then writes a[0] from these copies afterwards.
                const double a0 = a[0], b0 = b[0];
                switch (op) {
                    case 'S': {
                        // Lanes outside both spans are zero in both rows.
                        const Span s = hull(hull(sa, sb), Span{0, 1});
                        for_blocks(s, [&](size_t i) {
                            const v2 t = load(a + i);
                            store(a + i, load(b + i));
                            store(b + i, t);
                        });
                        spans[top - 1] = sa;
                        sa = sb;
                        continue;  // both rows stay
                    }
                    case '+':
                        // Only b's lanes need visiting, as adding zero elsewhere changes nothing;
                        // a's span grows afterwards to cover what came in.
                        for_blocks(sb, [&](size_t i) { store(a + i, load(a + i) + load(b + i)); });
                        a[0] = a0 + b0;
                        sa = hull(sa, sb);
                        break;
                    case '-':
                        for_blocks(sb, [&](size_t i) { store(a + i, load(a + i) - load(b + i)); });
                        a[0] = a0 - b0;
                        sa = hull(sa, sb);
                        break;
                    case '*':
                        // With finite values the product rule gives zero wherever both rows are
                        // zero. An infinite or NaN value would make 0 * value NaN there, so then
                        // all lanes are computed.
                        sa = finite(a0) && finite(b0) ? hull(sa, sb) : full;
                        for_blocks(sa, [&](size_t i) {
                            store(a + i, load(a + i) * b0 + load(b + i) * a0);
                        });
                        a[0] = a0 * b0;
                        break;
                    case '/': {
                        // The value is a0 times the reciprocal rather than a0 / b0; execute_values
                        // does the same, so both paths round alike. The square can overflow when
                        // b0 does not look extreme: b0 = 1e-200 gives r2 infinite, and the span
                        // widens to every lane.
                        const double r = 1 / b0, r2 = r * r;
                        sa = finite(a0) && finite(b0) && finite(r2) ? hull(sa, sb) : full;
                        for_blocks(sa, [&](size_t i) {
                            store(a + i, (load(a + i) * b0 - load(b + i) * a0) * r2);
                        });
                        a[0] = a0 * r;
                        break;
                    }
                    default:
                        row_pow(a, sa, b, sb, full);
                        break;
                }
                // Leave the popped row's lanes zero for the next push.
                for_blocks(sb, [&](size_t i) { store(b + i, zeros()); });
                --top;
                break;
            }
            default:
                break;
        }
    }
    if (top == 0) fail("expression stack underflow");
    return top;
}

// The value-only counterpart of execute, with one double per stack entry. It reads operands and
// literals but neither slots nor parameter lists, so it works on a program that has not been
// indexed. A change to a value formula in execute has to be repeated here, or value() and the
// first lane of a row will differ.
size_t ExprProgram::execute_values(std::span<const double> params, double* stack,
                                   const double* call_values) const {
    size_t top = 0;
    for (const ExprInstr& in : instructions) {
        const char op = in.opcode;
        switch (op) {
            case 'L':
            case 'V':
            case 'D':
            case 'd':
            case 'C': {
                if (top >= max_depth) fail("evaluation stack overflow");
                double v;
                if (op == 'L') {
                    v = in.literal;
                } else if (op == 'V') {
                    // The parameter index is used directly and is not range-checked; params must
                    // reach the largest index the program reads.
                    v = params[in.arg.operand];
                } else if (op == 'd') {
                    if (top == 0) fail("invalid evaluation stack reference");
                    v = stack[top - 1];
                } else if (op == 'D') {
                    if (in.arg.operand >= top) fail("invalid evaluation stack reference");
                    v = stack[in.arg.operand];
                } else {
                    if (!call_values || in.arg.operand >= calls.size())
                        fail("invalid callee reference");
                    v = call_values[in.arg.operand];
                }
                stack[top++] = v;
                break;
            }
            case 'F': {
                if (top == 0) fail("evaluation stack underflow");
                double f, df;
                // The derivative is computed and dropped, which keeps one definition of each
                // built-in for both interpreters.
                if (builtin(in.arg.operand, stack[top - 1], f, df)) stack[top - 1] = f;
                break;
            }
            case 'S':
            case '+':
            case '-':
            case '*':
            case '/':
            case '^': {
                if (top < 2) fail("evaluation stack underflow");
                double& a = stack[top - 2];
                const double b = stack[top - 1];
                switch (op) {
                    case 'S':
                        stack[top - 1] = a;
                        a = b;
                        continue;
                    case '+':
                        a = a + b;
                        break;
                    case '-':
                        a = a - b;
                        break;
                    case '*':
                        a = a * b;
                        break;
                    case '/':
                        a = a * (1 / b);
                        break;
                    default:
                        // As row_pow: a zero base gives 0, x^0 = 1, x^1 = x.
                        if (a == 0) {
                            if (b != 1) a = b == 0 ? 1 : 0;
                        } else {
                            a = std::pow(a, b);
                        }
                        break;
                }
                --top;
                break;
            }
            default:
                break;
        }
    }
    if (top == 0) fail("expression stack underflow");
    return top;
}

namespace {

// One stack per thread, with the lane spans of its rows; capacities only grow.
thread_local std::vector<double> t_stack;
// Shared by every expression evaluated on this thread, so rows handed out from the stack last only
// until the next evaluation there.
thread_local std::vector<Span> t_spans;

// The last rows of the callees met during one evaluation, keyed by program:
// open addressing, entries of earlier evaluations told apart by their epoch,
// so starting an evaluation clears nothing.
class CallResults {
public:
    // Must run before the first find or add: it lifts the epoch above 0, the value in unused
    // slots, which would otherwise look occupied.
    void begin() {
        ++epoch_;
        used_ = 0;
        rows_.clear();
    }

    // The callee's row, or null when it has not run in this evaluation.
    const double* find(const ExprProgram* p) const {
        // Before the first grow there are no slots and bits_ is 0, for which the shift in hash
        // would be 64 and undefined.
        if (slots_.empty()) return nullptr;
        for (size_t i = hash(p);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            // A slot from another epoch counts as free and ends the probe. Nothing is removed
            // during an epoch, so a chain of entries has no holes.
            if (s.epoch != epoch_) return nullptr;
            if (s.key == p) return rows_.data() + s.offset;
        }
    }

    // Keeps a copy of the row of width doubles that p left.
    void add(const ExprProgram* p, const double* row, size_t width) {
        // Keeps the table at most half full, so probes always meet a free slot and end. With 64
        // slots, 32 entries fit and the 33rd doubles the table first. The key is not looked up, so
        // each program must be added at most once per evaluation.
        if (2 * (used_ + 1) > slots_.size()) grow();
        size_t i = hash(p);
        while (slots_[i].epoch == epoch_) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = Slot{p, epoch_, rows_.size()};
        ++used_;
        // May move the storage, so pointers from find are good only until the next add, and row
        // must not point into rows_ itself. Slots hold offsets for the same reason.
        rows_.insert(rows_.end(), row, row + width);
    }

private:
    struct Slot {
        const ExprProgram* key = nullptr;
        uint64_t epoch = 0;
        size_t offset = 0;
    };

    size_t hash(const ExprProgram* p) const {
        // Multiplicative hashing: the low address bits, which alignment tends to make equal, are
        // shifted out and the top bits_ bits of the product become the slot. The table size is
        // always 2^bits_, so the mask works.
        return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> (64 - bits_) &
               (slots_.size() - 1);
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        bits_ = old.empty() ? 6 : bits_ + 1;
        slots_.assign(size_t(1) << bits_, Slot{});
        for (const Slot& s : old) {
            // Entries of earlier evaluations are left behind here, so growing never carries over
            // stale results.
            if (s.epoch != epoch_) continue;
            size_t i = hash(s.key);
            while (slots_[i].epoch == epoch_) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::vector<double> rows_;
    uint64_t epoch_ = 0;
    size_t used_ = 0;
    unsigned bits_ = 0;
};

struct CallFrame {
    const ExprProgram* program;
    size_t next_call;
};

// Runs every program `top` reaches once, each after its callees (a
// depth-first walk on an explicit frame stack; a callee with a result in
// `results` is not run again), and returns what run gives for top.
// callee(c) is the program of call c; run(p) runs p, whose callees' results
// are in `results`; keep(p, r) stores the result r of a callee for its
// readers.
template <class Callee, class Run, class Keep>
auto run_callees_first(const ExprProgram& top, const CallResults& results,
                       std::vector<CallFrame>& frames, Callee&& callee, Run&& run, Keep&& keep) {
    frames.clear();
    frames.push_back(CallFrame{&top, 0});
    for (;;) {
        CallFrame& f = frames.back();
        if (f.next_call < f.program->calls.size()) {
            // The counter is advanced before the push, because push_back may move the frames and
            // leave f dangling; the loop then fetches the top frame again.
            const ExprProgram* next = &callee(f.program->calls[f.next_call++]);
            if (!results.find(next)) frames.push_back(CallFrame{next, 0});
            continue;
        }
        // Refers to the program itself, not the frame, so it stays valid after the pop. If A calls
        // B and C, and B calls C, the order is C, B, A: when A reaches its second call, C already
        // has a result and is not pushed.
        const ExprProgram& p = *f.program;
        frames.pop_back();
        const auto r = run(p);
        if (frames.empty()) return r;
        // Has to happen before the next run, which reuses the buffer r may point into. The result
        // of top itself is returned without being kept.
        keep(p, r);
    }
}

thread_local CallResults t_results;
thread_local std::vector<CallFrame> t_frames;
thread_local std::vector<const double*> t_call_rows;

// The same for values alone.
thread_local CallResults t_value_results;
thread_local std::vector<CallFrame> t_value_frames;
thread_local std::vector<double> t_call_values;
thread_local std::vector<double> t_value_stack;

// One lock for all expressions, since indexing one may write to callees shared with others.
std::mutex& index_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Expr::Expr(std::u16string source, std::vector<std::u16string> names, const AstNode& tree,
           std::span<const ExprCallee> callees)
    : names_(std::move(names)), source_(std::move(source)) {
    // Indexing is put off until derivatives or parameter lists are asked for; plain values do
    // without it.
    program_.compile(tree, callees, false);
    // Catches trees that push nothing, such as a statement list with no children, which would
    // leave no result row.
    if (program_.max_depth == 0) fail("invalid AST (empty stack)");
}

Expr::~Expr() {
    // The last owner of a callee takes its callees over before it goes, so
    // a long chain is released in a loop instead of one destructor per link.
    std::vector<std::shared_ptr<const Expr>> pending;
    for (ExprCall& c : program_.calls) pending.push_back(std::move(c.callee));
    while (!pending.empty()) {
        std::shared_ptr<const Expr> e = std::move(pending.back());
        pending.pop_back();
        // A callee still shared elsewhere just loses this reference. Moved-from pointers are null
        // with a count of 0 and are passed over too, so when e is destroyed at the end of the pass
        // its own destructor finds nothing left to follow.
        if (e.use_count() != 1) continue;
        for (ExprCall& c : const_cast<Expr&>(*e).program_.calls)
            pending.push_back(std::move(c.callee));
    }
}

// Indexes this program and every one it reaches that is not indexed yet,
// callees first (a depth-first walk on an explicit stack: a chain is not
// walked by recursion).
void Expr::ensure_indexed() const {
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // finished parameter list and slots, without taking the lock.
    if (indexed_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(index_mutex());
    std::vector<std::pair<const Expr*, size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        const Expr* e = stack.back().first;
        // Another thread may have done the work while this one waited for the lock. Relaxed loads
        // are enough here because the flag is set under the same mutex.
        if (e->indexed_.load(std::memory_order_relaxed)) {
            stack.pop_back();
            continue;
        }
        const size_t next = stack.back().second++;
        if (next < e->program_.calls.size()) {
            const Expr* c = e->program_.calls[next].callee.get();
            if (!c->indexed_.load(std::memory_order_relaxed)) stack.emplace_back(c, 0);
            continue;
        }
        // Reached only when each callee is indexed, which the merge of their lists depends on.
        const_cast<ExprProgram&>(e->program_).index_parameters();
        e->indexed_.store(true, std::memory_order_release);
        stack.pop_back();
    }
}

// Runs every expression this one reaches once, each after its callees (a
// depth-first walk on an explicit frame stack), keeping each one's last row
// for its readers; then runs this program.
ExprRows Expr::run_with_calls(std::span<const double> params) const {
    ensure_indexed();
    t_results.begin();
    return run_after_calls(params);
}

ExprRows Expr::run_after_calls(std::span<const double> params) const {
    // Expects this expression to be indexed and t_results to have been started by the caller. It
    // does not start a new epoch itself, which lets values_of share callee results across several
    // expressions.
    CallResults& results = t_results;
    std::vector<const double*>& call_rows = t_call_rows;
    std::vector<double>& stack = t_stack;
    std::vector<Span>& spans = t_spans;
    const auto callee = [](const ExprCall& c) -> const ExprProgram& { return c.callee->program(); };
    const auto run = [&](const ExprProgram& p) {
        // Looked up anew for each program, as keeping the previous result may have moved the
        // stored rows. The walk has already run every callee, so each lookup succeeds.
        call_rows.resize(p.calls.size());
        for (size_t k = 0; k < p.calls.size(); ++k)
            call_rows[k] = results.find(&callee(p.calls[k]));
        const size_t n = p.row_stride();
        if (stack.size() < n * p.max_depth) stack.resize(n * p.max_depth);
        if (spans.size() < p.max_depth) spans.resize(p.max_depth);
        const size_t rows = p.execute(params, stack.data(), spans.data(), call_rows.data());
        return ExprRows{stack.data(), n, p.param_count + 1, rows};
    };
    const auto keep = [&](const ExprProgram& p, const ExprRows& r) {
        // A caller sees the value of a callee's last statement, so only the last row is stored.
        results.add(&p, r.row(r.rows - 1), p.param_count + 1);
    };
    return run_callees_first(program_, results, t_frames, callee, run, keep);
}

// Returns a view of the thread's stack, one row per statement, to be read or copied before
// anything else is evaluated on this thread. Without calls it leaves t_results alone, and
// values_of counts on that.
ExprRows Expr::run(std::span<const double> params) const {
    ensure_indexed();
    if (!program_.calls.empty()) return run_with_calls(params);
    const size_t n = program_.row_stride();
    std::vector<double>& stack = t_stack;
    stack.resize(n * program_.max_depth);
    std::vector<Span>& spans = t_spans;
    spans.resize(program_.max_depth);
    size_t rows = program_.execute(params, stack.data(), spans.data());
    return ExprRows{stack.data(), n, program_.param_count + 1, rows};
}

std::vector<ValueWithError> Expr::values_of(std::span<const IExpr* const> exprs,
                                            std::span<const double> params, span2d covariance) {
    // A null entry keeps this default, NaN with zero error.
    std::vector<ValueWithError> out(exprs.size(),
                                    ValueWithError{std::numeric_limits<double>::quiet_NaN(), 0});
    const bool errors = covariance.data != nullptr;
    // Other kinds first: an Expr they run starts an evaluation of its own.
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        const IExpr* e = exprs[i];
        if (!e || dynamic_cast<const Expr*>(e)) continue;
        out[i] =
            errors ? e->value_with_error(params, covariance) : ValueWithError{e->value(params), 0};
    }
    if (!errors) {
        CallResults& values = t_value_results;
        values.begin();
        for (std::size_t i = 0; i < exprs.size(); ++i) {
            const auto* x = dynamic_cast<const Expr*>(exprs[i]);
            if (!x) continue;
            const ExprProgram* p = &x->program_;
            // The same expression listed twice, or one that already ran as a callee of an earlier
            // entry, is answered from the table.
            if (const double* v = values.find(p)) {
                out[i] = {*v, 0};
                continue;
            }
            const double v = x->value_after_calls(params);
            values.add(p, &v, 1);
            out[i] = {v, 0};
        }
        return out;
    }
    CallResults& results = t_results;
    results.begin();
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        const auto* x = dynamic_cast<const Expr*>(exprs[i]);
        if (!x) continue;
        x->ensure_indexed();
        const ExprProgram* p = &x->program_;
        const double* row = results.find(p);
        const bool ran = !row;
        if (ran) {
            // An expression with calls must not go through run here: that would begin a new epoch
            // and discard the results gathered for the earlier entries.
            const ExprRows r = p->calls.empty() ? x->run(params) : x->run_after_calls(params);
            row = r.row(r.rows - 1);
        }
        out[i] = {row[0], errors ? x->row_error(row, covariance) : 0};
        // Added after the row has been used for the output, and only if it came from the stack; a
        // row returned by find lives in the table already.
        if (ran) results.add(p, row, p->param_count + 1);
    }
    return out;
}

// Propagates the covariance as sqrt(g C g), with g the row's derivatives. For g = (1, 2) and C =
// ((4, 1), (1, 9)) the inner sums are 6 and 19, so the total is 6 + 38 = 44 and the error about
// 6.63. The matrix is indexed by parameter index, not slot, so it must reach the largest index
// read.
double Expr::row_error(const double* row, span2d cov) const {
    const size_t n = program_.param_count;
    // A row without parameters has no error, and returning here means the matrix is not touched.
    if (n == 0) return 0;
    const double* g = row + 1;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double* crow = cov.data + program_.param_indices[i] * cov.stride;
        double s = 0;
        for (size_t j = 0; j < n; ++j) s += crow[program_.param_indices[j]] * g[j];
        sum += g[i] * s;
    }
    return std::sqrt(sum);
}

ValueWithError Expr::value_with_error(std::span<const double> params, span2d covariance) const {
    ExprRows r = run(params);
    const double* last = r.row(r.rows - 1);
    return {last[0], row_error(last, covariance)};
}

// Spreads the compact derivative lanes into a gradient indexed by parameter, with 0 for parameters
// that are not read. The gradient must be longer than the largest index read.
double Expr::value_and_gradient(std::span<const double> params, std::span<double> gradient) const {
    ExprRows r = run(params);
    const double* last = r.row(r.rows - 1);
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (size_t s = 0; s < program_.param_count; ++s) {
        assert(program_.param_indices[s] < gradient.size());
        gradient[program_.param_indices[s]] = last[1 + s];
    }
    return last[0];
}

double Expr::value(std::span<const double> params) const {
    // Starts a fresh epoch, because kept values belong to one set of parameters and would be wrong
    // for another.
    t_value_results.begin();
    return value_after_calls(params);
}

double Expr::value_after_calls(std::span<const double> params) const {
    CallResults& results = t_value_results;
    std::vector<double>& call_values = t_call_values;
    std::vector<double>& stack = t_value_stack;
    // Values alone do not index the callees.
    const auto callee = [](const ExprCall& c) -> const ExprProgram& { return c.callee->program_; };
    const auto run = [&](const ExprProgram& p) {
        call_values.resize(p.calls.size());
        for (size_t k = 0; k < p.calls.size(); ++k)
            call_values[k] = *results.find(&callee(p.calls[k]));
        if (stack.size() < p.max_depth) stack.resize(p.max_depth);
        const size_t rows = p.execute_values(params, stack.data(), call_values.data());
        return stack[rows - 1];
    };
    const auto keep = [&](const ExprProgram& p, double v) { results.add(&p, &v, 1); };
    return run_callees_first(program_, results, t_value_frames, callee, run, keep);
}

std::vector<NamedValue> Expr::values_with_errors(std::span<const double> params,
                                                 span2d covariance) const {
    // Errors need a square view with more rows than parameters read that
    // also holds the largest index read (a smaller one would be read past
    // its end).
    ensure_indexed();
    // The count is tested first, as back() on an empty list is undefined. If a check fails the
    // values are still returned, with errors of 0. Indexing had to come before this, since it
    // fills both the count and the list.
    const bool with_errors = program_.param_count > 0 && covariance.rows == covariance.columns &&
                             covariance.rows > program_.param_count &&
                             covariance.rows > program_.param_indices.back();
    ExprRows r = run(params);
    std::vector<NamedValue> out;
    out.reserve(r.rows);
    for (size_t i = 0; i < r.rows; ++i) {
        const double* row = r.row(i);
        NamedValue nv;
        // Names match rows by position; rows beyond the list of names get an empty one.
        nv.name = i < names_.size() ? names_[i] : std::u16string();
        nv.value = row[0];
        nv.error = with_errors ? row_error(row, covariance) : 0;
        out.push_back(std::move(nv));
    }
    return out;
}

// Includes the parameters read through callees, as indexing merges their lists into this one.
std::set<size_t> Expr::parameters() const {
    ensure_indexed();
    return std::set<size_t>(program_.param_indices.begin(), program_.param_indices.end());
}

}  // namespace ost
