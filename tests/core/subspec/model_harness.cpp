/*
 * Runs any model through checks that need no model-specific formulas: its outputs are compared
 * with each other, with finite differences and with its stated area. check_model() computes one
 * full derivative buffer first and uses it as the reference for the later steps, so a failure
 * there stops the run. Optional abilities are found by casting, and their checks are skipped when
 * the cast gives null. The remaining functions compare descriptors and type properties with tables
 * supplied by a test. Buffers are prefilled with a marker NaN so that unwritten slots are found.
 */
#include "tests/core/subspec/model_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/text/text_utils.h"

namespace ost::testing {

namespace {

// 1000 points from -10 to 10 with both ends included, hence 999 steps. Zero falls between the
// points 499 and 500 and is not on the grid.
std::vector<double> default_grid() {
    std::vector<double> x(1000);
    for (size_t j = 0; j < x.size(); ++j) x[j] = static_cast<double>(j) * 20 / 999 - 10;
    return x;
}

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// For finite values of the same sign the bit patterns are ordered like the numbers, so their
// difference counts steps between neighbouring doubles. Across signs it is huge, even between 0
// and -0.
uint64_t ulp_distance(double a, double b) {
    const uint64_t x = bits(a), y = bits(b);
    return x > y ? x - y : y - x;
}

// A NaN with a payload no computation produces: marks unwritten output.
double sentinel() {
    const uint64_t b = 0x7ff4dead0000beefULL;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
// Has to compare bits, because a NaN is not equal to itself.
bool is_sentinel(double v) { return bits(v) == bits(sentinel()); }

// A buffer of n doubles starting exactly `offset` bytes after a 16-byte boundary.
class OffsetBuffer {
public:
    // The four spare doubles give 32 bytes of slack: rounding up takes at most 15 and the offsets
    // used here are 0 or 8. The offset must be a multiple of 8 to keep doubles on their natural
    // alignment.
    OffsetBuffer(size_t n, size_t offset) : store_(new double[n + 4]) {
        auto p = reinterpret_cast<uintptr_t>(store_.get());
        p = (p + 15) & ~uintptr_t(15);
        data_ = reinterpret_cast<double*>(p + offset);
        std::fill(data_, data_ + n, sentinel());
        n_ = n;
    }
    double* data() { return data_; }
    std::span<double> span() { return {data_, n_}; }

private:
    // Owns the memory; data_ points somewhere inside it, not necessarily at its start, so it must
    // never be freed itself.
    std::unique_ptr<double[]> store_;
    double* data_;
    size_t n_;
};

std::vector<double> calc(const ISubSpec& s, std::span<const double> x, std::span<const double> p) {
    std::vector<double> out(x.size(), sentinel());
    s.calc(x, p, out.data());
    return out;
}

}  // namespace

// The ASSERT macros return from this function alone, so a calling test continues after a fatal
// failure unless it checks for one.
void check_model_structure(const SubSpecPtr& s, bool shape_equals_count) {
    ASSERT_TRUE(s);
    const size_t P = s->paramCount();
    SCOPED_TRACE(to_utf8(s->name()));
    if (shape_equals_count) {
        EXPECT_EQ(s->shapeParamCount(), P);
    }

    // The last index must work and the next one must throw. P - 1 assumes at least one parameter,
    // since it would wrap around at zero.
    EXPECT_NO_THROW(s->paramDesc(P - 1));
    // Written out instead of using EXPECT_THROW because the message text is checked as well.
    try {
        s->paramDesc(P);
        ADD_FAILURE() << "paramDesc(paramCount()) did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "parameter index is out of range");
    }

    // Groups must hold valid indices without repeats, and separators may not come first, last or
    // side by side. A parameter that is in no group is accepted.
    const auto groups = s->paramGroups();
    std::set<int64_t> seen;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i] == param_group_separator) {
            EXPECT_NE(i, 0u) << "separator first";
            EXPECT_NE(i + 1, groups.size()) << "separator last";
            // Guards the look back, as the first-entry check above does not leave the loop.
            if (i > 0) {
                EXPECT_NE(groups[i - 1], param_group_separator) << "two separators";
            }
            continue;
        }
        EXPECT_GE(groups[i], 0);
        EXPECT_LT(groups[i], static_cast<int64_t>(P));
        EXPECT_TRUE(seen.insert(groups[i]).second) << "index " << groups[i] << " twice";
    }
    if (auto* aa = dynamic_cast<IAAParam*>(s.get())) {
        for (int64_t k : aa->areaParams()) {
            EXPECT_GE(k, 0);
            EXPECT_LT(k, static_cast<int64_t>(P));
        }
    }

    // Empty spans: nothing written, nothing read.
    const double guard = sentinel();
    // Both calls get a real address, so a stray write to the first slot would overwrite the marker
    // instead of going unseen.
    double out = guard;
    std::vector<double> p(P, 1.0);
    s->calc({}, p, &out);
    s->calcDerivs({}, p, std::span<double>(&out, size_t{0}));
    EXPECT_TRUE(is_sentinel(out));
}

void check_model(const ModelCase& c) {
    SCOPED_TRACE(c.label);
    const SubSpecPtr s = c.make();
    ASSERT_TRUE(s);
    const size_t P = s->paramCount();
    // Fatal, because the parameters are indexed up to P below.
    ASSERT_EQ(c.params.size(), P) << "row has the wrong number of parameters";
    const std::vector<double> x = c.x.empty() ? default_grid() : c.x;
    const size_t n = x.size();
    // A full record is the value followed by P partials, so partial k of point i is at i * stride
    // + 1 + k.
    const size_t stride = P + 1;

    // (a) value path against the value part of the derivative path.
    const std::vector<double> f = calc(*s, x, c.params);
    OffsetBuffer aligned(n * stride, 0);
    s->calcDerivs(x, c.params, aligned.span());
    int reported = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(is_sentinel(f[i])) << "calc left point " << i << " unwritten";
        for (size_t k = 0; k < stride; ++k)
            ASSERT_FALSE(is_sentinel(aligned.data()[i * stride + k]))
                << "calcDerivs left point " << i << " slot " << k << " unwritten";
        const double g = aligned.data()[i * stride];
        // The two paths may round differently, so up to two steps between neighbouring doubles are
        // accepted.
        const uint64_t u = ulp_distance(f[i], g);
        // The distance is tested first, so the counter grows on failures alone and at most five
        // points are reported.
        if (u > 2 && reported++ < 5)
            ADD_FAILURE() << "value paths differ by " << u << " ulps at x=" << x[i] << ": calc "
                          << f[i] << ", calcDerivs " << g;
    }

    // (d) unaligned output gives the same bits.
    OffsetBuffer unaligned(n * stride, 8);
    // Starting 8 bytes past a 16-byte boundary exercises stores that cannot assume 16-byte
    // alignment. memcmp then demands identical bits, including the sign of zero.
    s->calcDerivs(x, c.params, unaligned.span());
    EXPECT_EQ(std::memcmp(aligned.data(), unaligned.data(), n * stride * sizeof(double)), 0)
        << "aligned and unaligned outputs differ";

    // (e) selected partials.
    if (auto* some = dynamic_cast<const ISubSpecSelectedDerivs*>(s.get())) {
        // Selections tried: none, all, one at a time, and every second parameter starting from 0
        // and from 1. For P = 3 that makes 2 + 3 + 2 = 7.
        std::vector<std::vector<bool>> choices = {std::vector<bool>(P, false),
                                                  std::vector<bool>(P, true)};
        for (size_t k = 0; k < P; ++k) {
            choices.emplace_back(P, false);
            choices.back()[k] = true;
        }
        for (size_t r = 0; r < 2; ++r) {
            choices.emplace_back(P, false);
            for (size_t k = r; k < P; k += 2) choices.back()[k] = true;
        }
        for (const std::vector<bool>& choice : choices) {
            // A plain bool array is needed because std::vector<bool> packs its bits and cannot be
            // viewed as a span of bool.
            std::unique_ptr<bool[]> flags(new bool[P]);
            std::vector<size_t> cols;
            for (size_t k = 0; k < P; ++k) {
                flags[k] = choice[k];
                if (choice[k]) cols.push_back(k);
            }
            // Selected records are packed: the value, then the chosen partials in ascending
            // parameter order. With parameters 0 and 2 of 3 chosen, m is 3 and slot 2 is compared
            // with slot 1 + 2 = 3 of the full record.
            const size_t m = cols.size() + 1;
            for (size_t offset : {size_t{0}, size_t{8}}) {
                OffsetBuffer out(n * m, offset);
                some->calcSelectedDerivs(x, c.params, {flags.get(), P}, out.span());
                int bad = 0;
                for (size_t i = 0; i < n; ++i) {
                    for (size_t j = 0; j < m; ++j) {
                        const double got = out.data()[i * m + j];
                        const double want =
                            aligned.data()[i * stride + (j == 0 ? 0 : 1 + cols[j - 1])];
                        // Equality lets 0 match -0, and the bit comparison lets identical NaNs
                        // match; any other difference counts, with no tolerance.
                        const bool same = got == want || bits(got) == bits(want);
                        if (!same && bad++ < 3)
                            ADD_FAILURE()
                                << "selected derivatives (" << cols.size() << " selected, offset "
                                << offset << ") at x=" << x[i] << " slot " << j << ": " << got
                                << ", calcDerivs " << want;
                    }
                }
            }
            // The same records straight into weighted rows, where the type
            // offers it: the values added, the partials weighted as a copy of
            // the records weights them, the columns beside them untouched.
            // Five points fewer: no whole number of vectors.
            const double w = 0.7;
            const size_t nr = n > 5 ? n - 5 : n;
            // Rows are wider than the partials they receive. Writing starts at column 1, so column
            // 0 and column m must keep the marker. The values start at 0.25 to show that the model
            // adds to them instead of overwriting.
            std::vector<double> rw(nr), values(nr, 0.25), rows(nr * (m + 2), sentinel());
            // The weights differ from row to row, so a partial weighted with a neighbour's weight
            // would be noticed.
            for (size_t i = 0; i < nr; ++i) rw[i] = 1.0 + 0.01 * static_cast<double>(i);
            // A false result means the type does not offer this path, and the comparison is
            // skipped.
            if (some->addSelectedDerivs(
                    std::span(x).first(nr), c.params, {flags.get(), P},
                    DerivRows{w, rw.data(), values.data(), rows.data() + 1, m + 2})) {
                int bad = 0;
                for (size_t i = 0; i < nr; ++i) {
                    const double* rec = aligned.data() + i * stride;
                    const double* row = rows.data() + i * (m + 2);
                    // The row weight applies to the partials but not to the value. The comparison
                    // is exact, so the order of multiplication, w first and then rw[i], is part of
                    // what is checked.
                    std::vector<double> want{0.25 + w * rec[0]}, got{values[i]};
                    for (size_t j = 0; j < cols.size(); ++j) {
                        want.push_back(w * rec[1 + cols[j]] * rw[i]);
                        got.push_back(row[1 + j]);
                    }
                    for (size_t j = 0; j < want.size(); ++j)
                        if (!(got[j] == want[j] || bits(got[j]) == bits(want[j])) && bad++ < 3)
                            ADD_FAILURE() << "weighted rows (" << cols.size()
                                          << " selected) at x=" << x[i] << " slot " << j << ": "
                                          << got[j] << ", from calcDerivs " << want[j];
                    EXPECT_TRUE(is_sentinel(row[0]) && is_sentinel(row[m]));
                }
            }
        }
    }

    // (b) partials against central differences of calc.
    double fmax = 0;
    // The largest value on the grid sets the rounding noise expected in the difference quotients
    // below.
    for (double v : f) fmax = std::max(fmax, std::abs(v));
    for (size_t k = 0; k < P; ++k) {
        const auto quotient =
            std::find_if(c.quotients.begin(), c.quotients.end(),
                         [k](const ModelCase::Quotient& q) { return q.column == k; });
        // A column listed in quotients is compared with a forward step of its own size, starting
        // from the unshifted values f.
        const bool one_sided = quotient != c.quotients.end();
        // The step grows with the parameter but never drops below fd_step, so a parameter of 0 is
        // still moved. For -3e8 it is 3e8 * fd_step.
        const double h =
            one_sided ? quotient->step : c.fd_step * std::max(std::abs(c.params[k]), 1.0);
        std::vector<double> pp = c.params, pm = c.params;
        pp[k] += h;
        if (!one_sided) pm[k] -= h;
        const std::vector<double> fp = calc(*s, x, pp), fm = one_sided ? f : calc(*s, x, pm);
        const double span = one_sided ? h : 2 * h;
        // The tolerance is relative to the largest partial of this column over the grid, so points
        // where the partial passes through zero are not held to a relative error of their own.
        double scale = 0;
        for (size_t i = 0; i < n; ++i)
            scale = std::max(scale, std::abs(aligned.data()[i * stride + 1 + k]));
        // Rounding noise of the difference quotient itself.
        const double noise = 64 * std::numeric_limits<double>::epsilon() * fmax / std::abs(h);
        const double tol = (one_sided ? c.quotient_tol : c.fd_tol) * scale + noise;
        int bad = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = aligned.data()[i * stride + 1 + k];
            const double fd = (fp[i] - fm[i]) / span;
            // Negating the comparison makes a NaN on either side fail; a plain greater-than test
            // would let it through.
            if (!(std::abs(d - fd) <= tol) && bad++ < 3)
                ADD_FAILURE() << "d/d" << to_utf8(s->paramDesc(k).name_view()) << " at x=" << x[i]
                              << ": analytic " << d
                              << (one_sided ? ", one-sided quotient " : ", central difference ")
                              << fd;
        }
    }

    // (c) area.
    auto* area = dynamic_cast<ISubSpecArea*>(s.get());
    // Leaves the whole function, so a check that applies to models without an area has to come
    // before this point.
    if (!area) return;
    std::optional<double> expected = c.expected_area;
    if (!expected) {
        const std::u16string expr = area->area_expr(0);
        for (size_t k = 0; k < P && !expected; ++k)
            if (expr == u"[0:" + std::u16string(s->paramDesc(k).name_view()) + u"]")
                expected = c.params[k];
        ASSERT_TRUE(expected) << "area expression " << to_utf8(expr)
                              << " names no parameter; give the row an expected_area";
    }
    std::vector<double> ax(c.area_points);
    // Both ends belong to the grid, so n points span n - 1 steps and area_points has to be at
    // least 2.
    const double step = (c.area_to - c.area_from) / static_cast<double>(c.area_points - 1);
    for (size_t j = 0; j < ax.size(); ++j) ax[j] = c.area_from + static_cast<double>(j) * step;
    const std::vector<double> av = calc(*s, ax, c.params);
    double sum = 0;
    // Trapezoidal rule: the two end points count half. The range must be wide enough for the
    // cut-off tails to stay within area_rel_tol.
    for (size_t j = 0; j < av.size(); ++j)
        sum += (j == 0 || j + 1 == av.size()) ? av[j] / 2 : av[j];
    EXPECT_NEAR(sum * step, *expected, c.area_rel_tol * std::abs(*expected)) << "area";
}

// The order of names does not matter, because they become flags and the columns are then collected
// in ascending parameter order.
void check_selected_partials(const SubSpecPtr& s, const std::vector<double>& x,
                             const std::vector<double>& p,
                             const std::vector<std::u16string_view>& names) {
    auto* some = dynamic_cast<const ISubSpecSelectedDerivs*>(s.get());
    ASSERT_TRUE(some) << to_utf8(s->name()) << " has no selected partials";
    const size_t P = p.size();
    // The trailing parentheses set all flags to false. They are needed here because the loop below
    // sets just the named ones.
    std::unique_ptr<bool[]> flags(new bool[P]());
    for (std::u16string_view name : names) {
        size_t k = 0;
        while (k < P && s->paramDesc(k).name_view() != name) ++k;
        // Stops before flags would be written past its end when a name is unknown.
        ASSERT_LT(k, P) << "no parameter " << to_utf8(std::u16string(name));
        flags[k] = true;
    }
    std::vector<size_t> cols;
    for (size_t k = 0; k < P; ++k)
        if (flags[k]) cols.push_back(k);
    const size_t n = x.size(), m = cols.size() + 1;
    std::vector<double> all(n * (P + 1));
    s->calcDerivs(x, p, all);
    // Prefilled with the marker, so a slot that is not written differs from the reference and is
    // reported.
    std::vector<double> some_out(n * m, sentinel());
    some->calcSelectedDerivs(x, p, {flags.get(), P}, some_out);
    int bad = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) {
            const double got = some_out[i * m + j];
            const double want = all[i * (P + 1) + (j == 0 ? 0 : 1 + cols[j - 1])];
            if (!(got == want || bits(got) == bits(want)) && bad++ < 3)
                ADD_FAILURE() << (j == 0 ? std::string("value")
                                         : "d/d" + to_utf8(s->paramDesc(cols[j - 1]).name_view()))
                              << " at x=" << x[i] << ": " << got << ", calcDerivs " << want;
        }
}

// Takes choices by value because two more are appended: the parameters free by default, and all of
// them. Those two are tested even when the caller passes an empty list.
void check_selected_choices(const SubSpecPtr& s, const std::vector<double>& x,
                            const std::vector<double>& p,
                            std::vector<std::vector<std::u16string_view>> choices) {
    SCOPED_TRACE(to_utf8(s->name()));
    std::vector<std::u16string_view> fitted, all;
    for (size_t k = 0; k < p.size(); ++k) {
        const ParamDesc& d = s->paramDesc(k);
        if (d.freeByDefault) fitted.push_back(d.name_view());
        all.push_back(d.name_view());
    }
    choices.push_back(fitted);
    choices.push_back(all);
    for (size_t c = 0; c < choices.size(); ++c) {
        // Numbers the choice in the failure text; the last two numbers are the appended
        // selections.
        SCOPED_TRACE("choice " + std::to_string(c));
        check_selected_partials(s, x, p, choices[c]);
    }
}

void check_param_rows(const SubSpecPtr& s, const std::vector<ParamRow>& rows) {
    // Fatal, so that the loop below cannot ask for a descriptor the model does not have.
    ASSERT_EQ(s->paramCount(), rows.size());
    EXPECT_EQ(s->shapeParamCount(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const ParamDesc& d = s->paramDesc(i);
        EXPECT_EQ(d.name_view(), rows[i].name);
        EXPECT_EQ(d.format_view(), rows[i].format);
        EXPECT_EQ(d.kind, rows[i].kind);
        EXPECT_EQ(d.min, rows[i].lo);
        EXPECT_EQ(d.max, rows[i].hi);
        EXPECT_EQ(d.freeByDefault, rows[i].fitted);
    }
}

void check_type_table(const TypeTable& t, size_t index) {
    SCOPED_TRACE(to_utf8(t.name));
    check_param_rows(t.s, t.rows);
    // A failed ASSERT in the call above returned from that function alone, so it is tested here.
    // The flag covers the whole running test, so an earlier fatal failure also ends this check.
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(t.s->paramGroups(), t.groups);
    EXPECT_EQ(t.s->name(), t.name);
    // The copy has to report the same name as its source.
    EXPECT_EQ(t.s->clone()->name(), t.name);
    const auto kinds = dynamic_cast<IDistVarTypes*>(t.s.get())->distVarTypes();
    ASSERT_EQ(kinds.size(), t.kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].kind, t.kinds[i]);
        EXPECT_FALSE(kinds[i].offByDefault);
    }
    EXPECT_EQ(dynamic_cast<IAAParam*>(t.s.get())->areaParams()[0], 0);
    const std::string n = std::to_string(index);
    // The index serves as the component number, so index 2 must give "[2:I]".
    EXPECT_EQ(dynamic_cast<ISubSpecArea*>(t.s.get())->area_expr(index), from_utf8("[" + n + ":I]"));
}

}  // namespace ost::testing
