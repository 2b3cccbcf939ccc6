#include "core/expr/compiled_expr.h"
#include "core/expr/parser.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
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

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// Row operations work on blocks of two doubles (rows are padded to whole
// blocks): one packed SSE2 instruction each, with the same per-element IEEE
// results as scalar code.
using v2 = double __attribute__((vector_size(16), aligned(8), may_alias));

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
            df = std::cos(a * deg_to_rad) * deg_to_rad;
            return true;
        case fn_cos_deg:
            f = std::cos(a * deg_to_rad);
            df = -std::sin(a * deg_to_rad) * deg_to_rad;
            return true;
        case fn_asin:
            f = std::asin(a);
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
            df = (E - (1 - a) * K) / (2 * a * (1 - a));
            return true;
        }
        default:
            return false;
    }
}

// a ^ b, result into a. full is the span of every derivative lane.
inline void row_pow(double* a, Span& sa, const double* b, Span sb, Span full) {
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
    const double u = std::pow(a0, b0);
    const double q = b0 / a0;
    // A negative base with a constant whole exponent (of either sign) has a
    // finite derivative; only a varying exponent needs ln of the base.
    bool const_int_exp = a0 < 0 && std::floor(b0) == b0 && finite(b0);
    for (size_t i = sb.lo; const_int_exp && i < sb.hi; ++i)
        if (b[i] != 0) const_int_exp = false;
    if (const_int_exp) {
        // Avoids ln of a negative base.
        const double f = u * q;
        if (!finite(f)) sa = full;
        for_blocks(sa, [&](size_t i) { store(a + i, load(a + i) * f); });
    } else {
        const double v = std::log(a0);
        sa = finite(q) && finite(v) && finite(u) ? hull(sa, sb) : full;
        for_blocks(sa, [&](size_t i) { store(a + i, (load(a + i) * q + load(b + i) * v) * u); });
    }
    a[0] = u;
}

}  // namespace

void expr_builtin(uint32_t id, double* row, size_t n) {
    double f, df;
    if (!builtin(id, row[0], f, df)) return;
    row[0] = f;
    for (size_t i = 1; i <= n; ++i) row[i] *= df;
}

// ---------------------------------------------------------------------------
// Compilation

void ExprProgram::compile(const AstNode& tree) {
    instructions.clear();
    emit(tree);
    uint64_t depth = 0;
    max_depth = 0;
    for (const ExprInstr& in : instructions) {
        switch (in.opcode) {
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
    index_parameters();
}

void ExprProgram::emit(const AstNode& node) {
    switch (node.kind()) {
        case AstKind::empty:
            fail("empty AST node!!!");
        case AstKind::number:
            instructions.push_back(ExprInstr::make_literal(node.number()));
            break;
        case AstKind::reference: {
            uint64_t r = node.reference();
            if (r & ast_statement_ref_base)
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
                for (const AstNode& c : node.children()) emit(c);
            } else {
                emit_operator(node);
            }
            break;
    }
}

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
    param_indices.clear();
    for (const ExprInstr& in : instructions)
        if (in.opcode == 'V') param_indices.push_back(in.arg.operand);
    std::sort(param_indices.begin(), param_indices.end());
    param_indices.erase(std::unique(param_indices.begin(), param_indices.end()),
                        param_indices.end());
    param_count = param_indices.size();
    for (ExprInstr& in : instructions)
        if (in.opcode == 'V')
            in.arg.slot = static_cast<uint32_t>(
                std::lower_bound(param_indices.begin(), param_indices.end(), in.arg.operand) -
                param_indices.begin());
}

// ---------------------------------------------------------------------------
// Evaluation

size_t ExprProgram::execute(std::span<const double> params, double* stack, Span* spans) const {
    // Rows above the top keep every derivative lane zero: a push only sets
    // what it needs, a pop clears the lanes its row may have set.
    const size_t n = row_stride();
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
                    r[0] = s[0];
                }
                ++top;
                break;
            }
            case 'F': {
                if (top == 0) fail("evaluation stack underflow");
                double* r = stack + (top - 1) * n;
                double f, df;
                if (!builtin(in.arg.operand, r[0], f, df)) break;
                Span& sr = spans[top - 1];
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
                        sa = finite(a0) && finite(b0) ? hull(sa, sb) : full;
                        for_blocks(sa, [&](size_t i) {
                            store(a + i, load(a + i) * b0 + load(b + i) * a0);
                        });
                        a[0] = a0 * b0;
                        break;
                    case '/': {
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

namespace {

// One stack per thread, with the lane spans of its rows; capacities only grow.
thread_local std::vector<double> t_stack;
thread_local std::vector<Span> t_spans;

}  // namespace

Expr::Expr(std::u16string source, std::vector<std::u16string> names, const AstNode& tree)
    : names_(std::move(names)), source_(std::move(source)) {
    program_.compile(tree);
    if (program_.max_depth == 0) fail("invalid AST (empty stack)");
}

ExprRows Expr::run(std::span<const double> params) const {
    const size_t n = program_.row_stride();
    std::vector<double>& stack = t_stack;
    stack.resize(n * program_.max_depth);
    std::vector<Span>& spans = t_spans;
    spans.resize(program_.max_depth);
    size_t rows = program_.execute(params, stack.data(), spans.data());
    return ExprRows{stack.data(), n, program_.param_count + 1, rows};
}

double Expr::row_error(const double* row, span2d cov) const {
    const size_t n = program_.param_count;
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
    ExprRows r = run(params);
    return r.row(r.rows - 1)[0];
}

std::vector<NamedValue> Expr::values_with_errors(std::span<const double> params,
                                                 span2d covariance) const {
    // Errors need a square view with more rows than parameters read that
    // also holds the largest index read (a smaller one would be read past
    // its end).
    const bool with_errors = program_.param_count > 0 && covariance.rows == covariance.columns &&
                             covariance.rows > program_.param_count &&
                             covariance.rows > program_.param_indices.back();
    ExprRows r = run(params);
    std::vector<NamedValue> out;
    out.reserve(r.rows);
    for (size_t i = 0; i < r.rows; ++i) {
        const double* row = r.row(i);
        NamedValue nv;
        nv.name = i < names_.size() ? names_[i] : std::u16string();
        nv.value = row[0];
        nv.error = with_errors ? row_error(row, covariance) : 0;
        out.push_back(std::move(nv));
    }
    return out;
}

std::set<size_t> Expr::parameters() const {
    return std::set<size_t>(program_.param_indices.begin(), program_.param_indices.end());
}

}  // namespace ost
