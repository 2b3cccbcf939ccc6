// Compiles arbitrary text and evaluates what compiles. Besides crashes and
// sanitizer reports it checks the evaluator against a plain full-width
// interpretation of the same program: values and derivatives must agree
// (up to the sign of zero).
//
// Input: UTF-8 text; a leading 0 byte makes the rest raw UTF-16LE units
// (unpaired surrogates included).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/expr/compiled_expr.h"
#include "core/expr/expression.h"
#include "core/text/text_utils.h"

namespace {

using namespace ost;

// Decodes the input to text, compiles it against two fixed name tables and runs the result on
// several parameter sets. For each set, check() has dense_run() rebuild the whole stack of rows,
// compares it with Expr::run() element by element, then holds the other evaluation calls to the
// same value and row count. Text that does not compile ends the run quietly, while a mismatch
// aborts so that the fuzzer records the input.
class Names : public Expression::IStringEnumerator {
public:
    Names(std::vector<std::u16string> names, std::vector<double> values)
        : names_(std::move(names)), values_(std::move(values)) {}
    size_t count() const override { return names_.size(); }
    std::u16string name(size_t i) const override { return names_.at(i); }
    // Names without a value read as 0, so a table may be built with an empty value list, as params
    // is.
    double value(size_t i) const override { return i < values_.size() ? values_[i] : 0; }

private:
    std::vector<std::u16string> names_;
    std::vector<double> values_;
};

const Names params({u"a", u"b", u"x", u"n", u"S₂", u"ΔN₀", u"x²", u"1:I"}, {});
const Names consts({u"g", u"π", u"kBT"}, {9.81, 3, 4.1e-21});
// Must equal the number of names in params: it sizes the rows of sets, the gradient and the
// covariance.
constexpr size_t n_params = 8;

// The program run on full rows: every operation over every derivative.
std::vector<double> dense_run(const ExprProgram& p, std::span<const double> values, size_t& rows) {
    // Column 0 of a row is the value, column 1 + k the derivative by slot k. With two parameters w
    // is 3 and row r starts at st[3 * r].
    const size_t w = p.param_count + 1;
    std::vector<double> st;
    rows = 0;
    for (const ExprInstr& in : p.instructions) {
        switch (in.opcode) {
            case 'L':
            case 'V':
                st.resize((rows + 1) * w, 0.0);
                std::fill(st.begin() + rows * w, st.end(), 0.0);
                if (in.opcode == 'L') {
                    st[rows * w] = in.literal;
                } else {
                    st[rows * w] = values[in.arg.operand];
                    // operand picks the parameter's value, slot its derivative column; the two
                    // indices may differ.
                    st[rows * w + 1 + in.arg.slot] = 1;
                }
                ++rows;
                break;
            case 'D':
            case 'd': {
                // 'd' copies the top row, 'D' the row at an absolute index counted from the
                // bottom.
                const size_t src = in.opcode == 'd' ? rows - 1 : in.arg.operand;
                st.resize((rows + 1) * w);
                std::copy(st.begin() + src * w, st.begin() + src * w + w, st.begin() + rows * w);
                ++rows;
                break;
            }
            case 'F':
                expr_builtin(in.arg.operand, &st[(rows - 1) * w], w - 1);
                break;
            default: {
                // The left operand lies below the right one, and the result overwrites the left.
                double* a = &st[(rows - 2) * w];
                double* b = &st[(rows - 1) * w];
                const double a0 = a[0], b0 = b[0];
                switch (in.opcode) {
                    case 'S':
                        std::swap_ranges(a, a + w, b);
                        // This continues the instruction loop, skipping the pop below; a break
                        // would drop a row.
                        continue;
                    case '+':
                        for (size_t i = 0; i < w; ++i) a[i] += b[i];
                        break;
                    case '-':
                        for (size_t i = 0; i < w; ++i) a[i] -= b[i];
                        break;
                    case '*':
                        for (size_t i = 1; i < w; ++i) a[i] = a[i] * b0 + b[i] * a0;
                        a[0] = a0 * b0;
                        break;
                    case '/': {
                        // same() compares exactly, so the rounding steps matter: 49 * (1 / 49)
                        // gives 0.9999999999999999, where 49 / 49 gives 1.
                        const double r = 1 / b0;
                        for (size_t i = 1; i < w; ++i) a[i] = (a[i] * b0 - b[i] * a0) * (r * r);
                        a[0] = a0 * r;
                        break;
                    }
                    case '^': {
                        if (a0 == 0) {
                            // 0^1 keeps the base's row, derivatives included. Other exponents
                            // clear the row, so 0^-1 is 0, and 0^0 then gets the value 1.
                            if (b0 == 1) break;
                            for (size_t i = 0; i < w; ++i) a[i] = 0;
                            if (b0 == 0) a[0] = 1;
                            break;
                        }
                        // A negative base with a constant whole exponent of
                        // either sign needs no logarithm: d(a^b) = a'·(u·q).
                        const double u = std::pow(a0, b0), q = b0 / a0;
                        // The finite test is needed because floor(inf) == inf. For (-2)^3, u = -8
                        // and q = -1.5, so f = 12, which is 3·(-2)². The general form would give
                        // NaN, since even 0 times log(-2) is NaN.
                        bool int_exp = a0 < 0 && std::floor(b0) == b0 && std::isfinite(b0);
                        for (size_t i = 1; i < w; ++i) int_exp = int_exp && b[i] == 0;
                        const double v = std::log(a0);
                        const double f = u * q;
                        for (size_t i = 1; i < w; ++i)
                            a[i] = int_exp ? a[i] * f : (a[i] * q + b[i] * v) * u;
                        a[0] = u;
                        break;
                    }
                }
                --rows;
                st.resize(rows * w);
            }
        }
    }
    return st;
}

bool same(double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; }

void check(const Expr& e, std::span<const double> values) {
    size_t want_rows = 0;
    const std::vector<double> want = dense_run(e.program(), values, want_rows);
    const ExprRows got = e.run(values);
    // The shape is compared first because the loops index want by got's dimensions.
    if (got.rows != want_rows || got.width != e.program().param_count + 1) std::abort();
    for (size_t r = 0; r < got.rows; ++r)
        for (size_t i = 0; i < got.width; ++i)
            if (!same(got.row(r)[i], want[r * got.width + i])) std::abort();

    std::vector<double> grad(n_params, 7);
    const double v = e.value_and_gradient(values, grad);
    if (!same(v, e.value(values))) std::abort();
    std::vector<double> cov(n_params * n_params, 0.0);
    // A diagonal covariance: each parameter has variance 0.01, and none are correlated.
    for (size_t i = 0; i < n_params; ++i) cov[i * n_params + i] = 0.01;
    const auto nv = e.values_with_errors(values, span2d{cov.data(), n_params, n_params, n_params});
    // The last row carries the expression's value.
    if (nv.size() != want_rows || !same(nv.back().value, v)) std::abort();
    if (!same(e.value_with_error(values, span2d{cov.data(), n_params, n_params, n_params}).value,
              v))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    if (size > 0 && data[0] == 0) {
        // An odd last byte is dropped: 00 41 00 42 gives only U+0041.
        for (size_t i = 1; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        text = from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    Expression::CompileResult r = Expression::compile2(text, &params, &consts);
    if (!r) return 0;
    const Expr* e = dynamic_cast<const Expr*>(r.value().get());
    if (!e) std::abort();
    // Checked before any run, because dense_run() indexes values without a bounds check.
    for (size_t p : e->parameters())
        if (p >= n_params) std::abort();

    // The sets reach zero bases and divisors, subnormal results (1e-160 squared), overflow (1e300
    // squared), infinities and NaN.
    static const double sets[][n_params] = {
        {2, -3, 0.5, 3, 1, -0.25, 4, 10},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 1, 1},
        {-2, 1e-160, -0.0, 2.5, 1e300, -1, 0.999, 1e-320},
        {INFINITY, -INFINITY, NAN, 0, 1, -1, 2, 0.5},
    };
    for (const auto& s : sets) check(*e, s);
    return 0;
}
