/*
 * Checks how a spectrum model combines its sub-spectra: the baseline enters unscaled and the lines
 * multiplied by the model's scale, giving one curve, curves of single sub-spectra and a matrix of
 * partial derivatives. Reference curves are built from the sub-spectra's own calc with the
 * additions in the model's order, so they can be compared exactly. The cases with linked
 * parameters first resolve the links with update_dependents_with_derivs and only then evaluate.
 * Cases that switch use_all_cpu_cores, a setting shared by the whole process, save it and put it
 * back.
 */
#include "core/model/spectrum_model.h"

#include <sched.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/subspec/pseudo_voigt.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

using test::linspace;

// Baseline and two Lorentz lines: parameters 0..2, 3..5, 6..8.
struct ThreeParts {
    SpectrumModel model;
    std::vector<double> params{1000, 0.5, 0.3, 2.0, -1.0, 0.25, 1.5, 1.0, 0.4};

    // The parameter ranges follow the order of these calls, three values for each sub-spectrum, so
    // another order here needs params rearranged to match.
    ThreeParts() {
        model.append_subspec(test::plain_baseline());
        model.append_subspec(test::lorentz());
        model.append_subspec(test::lorentz());
    }
};

// Evaluates one sub-spectrum by itself, without the model's scale. p must be cut down to that
// sub-spectrum's own parameters.
std::vector<double> curve(const ISubSpec& s, std::span<const double> x, std::span<const double> p) {
    std::vector<double> out(x.size());
    s.calc(x, p, out.data());
    return out;
}

// out is filled with 3 before each call so that zeros prove a write, and the matrix with 7 so that
// any write to it would show. calc_subspec gives zeros even for index 0, which an empty list does
// not have.
TEST(SpectrumModelEval, EmptyModelYieldsZerosAndLeavesJacobian) {
    SpectrumModel model;
    const auto x = linspace(-5, 5, 20);
    std::vector<double> out(x.size(), 3.0);
    model.calc(x, {}, out);
    EXPECT_EQ(out, std::vector<double>(x.size(), 0.0));
    out.assign(x.size(), 3.0);
    model.calc_subspec(0, x, {}, out);
    EXPECT_EQ(out, std::vector<double>(x.size(), 0.0));
    out.assign(x.size(), 3.0);
    std::vector<double> jac(x.size(), 7.0);
    model.calc_derivs(x, {}, {}, out, JacobianView{jac.data(), 1, x.size(), 1});
    EXPECT_EQ(out, std::vector<double>(x.size(), 0.0));
    EXPECT_EQ(jac, std::vector<double>(x.size(), 7.0));
    EXPECT_FALSE(model.has_subspectra());
}

TEST(SpectrumModelEval, CurveIsBaselinePlusScaledLines) {
    ThreeParts t;
    const auto x = linspace(-6, 6, 101);
    const std::span<const double> p(t.params);
    const auto b = curve(*t.model.subspecs[0]->subspec, x, p.subspan(0, 3));
    const auto l1 = curve(*t.model.subspecs[1]->subspec, x, p.subspan(3, 3));
    const auto l2 = curve(*t.model.subspecs[2]->subspec, x, p.subspan(6, 3));

    for (double scale : {-1.0, 1.0, -250.0}) {
        t.model.scale = scale;
        EXPECT_EQ(t.model.is_emission(), scale >= 0);
        std::vector<double> out(x.size());
        t.model.calc(x, p, out);
        for (size_t i = 0; i < x.size(); ++i) {
            // Floating-point sums depend on their order, so this adds the baseline first and then
            // the lines one by one. Another grouping could differ in the last bit and fail the
            // exact comparison.
            double expect = 0 + 1.0 * b[i];
            expect += scale * l1[i];
            expect += scale * l2[i];
            EXPECT_EQ(out[i], expect) << "scale " << scale << " point " << i;
        }
        // One sub-spectrum on top of the baseline; the baseline alone for
        // the baseline's own index and for an index beyond the list.
        std::vector<double> sub(x.size());
        t.model.calc_subspec(2, x, p, sub);
        for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(sub[i], b[i] + scale * l2[i]);
        for (size_t index : {size_t{0}, size_t{3}, size_t{99}}) {
            t.model.calc_subspec(index, x, p, sub);
            EXPECT_EQ(sub, b) << "index " << index;
        }
        std::vector<double> comp(x.size());
        // Component 0 of a Lorentz line is the whole line, so the result is again the baseline
        // plus the scaled line.
        t.model.calc_component(1, 0, x, p, comp);
        for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(comp[i], b[i] + scale * l1[i]);
    }
}

// The scale does not reach a baseline, so its curve comes out unchanged under a negative and a
// positive scale alike.
TEST(SpectrumModelEval, BaselineOnlyIgnoresScale) {
    SpectrumModel model;
    model.append_subspec(test::plain_baseline());
    const std::vector<double> p{500, 2.0, 0.1};
    const auto x = linspace(-10, 10, 33);
    const auto b = curve(*model.subspecs[0]->subspec, x, p);
    for (double scale : {-1.0, 7.0}) {
        model.scale = scale;
        std::vector<double> out(x.size());
        model.calc(x, p, out);
        EXPECT_EQ(out, b);
    }
}

TEST(SpectrumModelEval, ParallelAndSerialChunksAreBitIdentical) {
    ThreeParts t;
    // The sizes cover no points, a single one, both sides of 16, and uneven counts such as 1031 =
    // 1024 + 7, where a split into equal chunks leaves a remainder.
    for (size_t n : {0, 1, 10, 15, 16, 17, 31, 1024, 1031}) {
        const auto x = linspace(-8, 8, n);
        // The two outputs start with different fills, so a point that neither run writes shows up
        // as 1 against 2.
        std::vector<double> par(n, 1.0), ser(n, 2.0), whole(n);
        t.model.calc_chunked(x, t.params, par, true);
        t.model.calc_chunked(x, t.params, ser, false);
        ASSERT_EQ(par.size(), ser.size());
        // memcmp is stricter than ==, which takes 0.0 and -0.0 as equal. With n = 0 the vectors
        // may have no storage, so it is not called then.
        EXPECT_TRUE(n == 0 || std::memcmp(par.data(), ser.data(), n * sizeof(double)) == 0)
            << n << " points";
        // Chunking changes nothing against one evaluation over all points.
        const std::span<const double> p(t.params);
        const auto b = curve(*t.model.subspecs[0]->subspec, x, p.subspan(0, 3));
        const auto l1 = curve(*t.model.subspecs[1]->subspec, x, p.subspan(3, 3));
        const auto l2 = curve(*t.model.subspecs[2]->subspec, x, p.subspan(6, 3));
        for (size_t i = 0; i < n; ++i) {
            double expect = 0 + b[i];
            expect += t.model.scale * l1[i];
            expect += t.model.scale * l2[i];
            whole[i] = expect;
        }
        EXPECT_TRUE(n == 0 || std::memcmp(par.data(), whole.data(), n * sizeof(double)) == 0)
            << n << " points";
    }
}

// The curve and the sub-spectra's curves of one evaluation are those of
// calc and calc_subspec to the bit, in sequence and in parallel chunks: the
// baseline's own index and one beyond the list among those asked for.
TEST(SpectrumModelEval, CurvesOfOneEvaluationAreThoseOfCalcAndCalcSubspec) {
    ThreeParts t;
    t.model.append_subspec(test::lorentz());
    t.model.scale = -3.5;
    std::vector<double> p = t.params;
    p.insert(p.end(), {0.8, 2.5, 0.3});
    // The indices are unsorted and 1 occurs twice: every request gets its own curve, and curves[j]
    // belongs to wanted[j] whatever the order.
    const std::vector<std::size_t> wanted{3, 0, 99, 1, 2, 1};
    // Empty vectors may hold no storage, which memcmp may not be given.
    const auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    };
    // The checks up to the restore are EXPECT and not ASSERT, which would leave the function with
    // the setting still switched.
    const bool saved = use_all_cpu_cores;
    for (const bool parallel : {false, true}) {
        use_all_cpu_cores = parallel;
        for (size_t n : {0, 1, 17, 1031}) {
            SCOPED_TRACE(std::to_string(n) + " points, parallel " + std::to_string(parallel));
            const auto x = linspace(-8, 8, n);
            std::vector<double> curve(n, 5.0), expected(n);
            std::vector<std::vector<double>> curves(wanted.size(), std::vector<double>(n, 5.0));
            // The spans point into the vectors held by curves, so those must not be resized while
            // the spans are in use.
            const std::vector<std::span<double>> spans(curves.begin(), curves.end());
            t.model.calc_with_subspecs(x, p, curve, wanted, spans);
            t.model.calc(x, p, expected);
            EXPECT_TRUE(same_bits(curve, expected));
            for (size_t j = 0; j < wanted.size(); ++j) {
                t.model.calc_subspec(wanted[j], x, p, expected);
                EXPECT_TRUE(same_bits(curves[j], expected)) << "sub-spectrum " << wanted[j];
            }
        }
    }
    use_all_cpu_cores = saved;
}

TEST(SpectrumModelEval, ChunksRunOnSeveralThreadsWhenAllowed) {
    // The pool runs on the processors this process may use, not on all.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor allowed";
    // hardware_concurrency may return 0 when the number is not known, and the case is skipped then
    // too. The probe waits for a second thread, so it must not run where none can be counted on.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
    // A plain pointer to an object the model owns; it stays valid only as long as the model keeps
    // that sub-spectrum.
    test::PolySubSpec* probe = nullptr;
    SpectrumModel model;
    model.append_subspec(test::poly(u"probe", {u"a"}, &probe));
    // The first chunk waits until a second thread runs one.
    probe->meet_threads = 2;
    const auto x = linspace(0, 1, 64);
    const std::vector<double> p{1.0};
    std::vector<double> out(x.size());

    const bool saved = use_all_cpu_cores;
    use_all_cpu_cores = true;
    model.calc(x, p, out);
    EXPECT_GT(probe->threads.size(), 1u);

    // The set gathers thread ids over calls, so those of the parallel run have to go first.
    // meet_threads must return to 0 as well, because in a sequential run no second thread arrives
    // to end the wait.
    probe->threads.clear();
    probe->meet_threads = 0;
    use_all_cpu_cores = false;
    model.calc(x, p, out);
    EXPECT_EQ(probe->threads, std::set<std::thread::id>{std::this_thread::get_id()});
    use_all_cpu_cores = saved;
}

// A sub-spectrum that throws fails the call on the caller's thread, in
// parallel as in sequence; the process goes on.
TEST(SpectrumModelEval, FailingChunkFailsTheCall) {
    test::PolySubSpec* probe = nullptr;
    SpectrumModel model;
    model.append_subspec(test::poly(u"probe", {u"a"}, &probe));
    // With this limit the parameter 2.0 makes the probe throw and 0.5 does not.
    probe->throw_above = 1;
    const auto x = linspace(0, 1, 64);
    std::vector<double> out(x.size());
    const bool saved = use_all_cpu_cores;
    for (const bool parallel : {true, false}) {
        use_all_cpu_cores = parallel;
        try {
            model.calc(x, std::vector<double>{2.0}, out);
            ADD_FAILURE() << "no exception, parallel " << parallel;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "probe failed");
        }
        EXPECT_THROW(model.calc_chunked(x, std::vector<double>{2.0}, out, parallel),
                     std::runtime_error);
        // The same model and output are used again after the failures, which shows that a failed
        // call leaves nothing behind that spoils the next one.
        model.calc(x, std::vector<double>{0.5}, out);
        EXPECT_EQ(out[63], -0.5);  // scaled by -1
    }
    use_all_cpu_cores = saved;
}

TEST(SpectrumModelEval, SpectralAndEmissionQueries) {
    SpectrumModel model;
    model.append_subspec(test::lorentz());
    model.append_subspec(test::poly(u"FreeVar", {u"x"}));
    EXPECT_TRUE(model.is_spectral(0));
    EXPECT_FALSE(model.is_spectral(1));
    // Index 2 is past the end of the list and is answered with false, not with an error.
    EXPECT_FALSE(model.is_spectral(2));
    EXPECT_FALSE(model.is_emission());
    model.scale = 0;
    EXPECT_TRUE(model.is_emission());
    // NaN counts as emission. A test for scale >= 0 would say no here, since comparisons with NaN
    // are false; asking for the opposite of scale < 0 says yes.
    model.scale = std::nan("");
    EXPECT_TRUE(model.is_emission());
    // The Lorentz line at index 0 gives false, and so does index 5, which is beyond the list.
    EXPECT_FALSE(model.select_dist_var(0, 1));
    EXPECT_FALSE(model.select_dist_var(5, 1));
}

TEST(SpectrumModelEval, CopiesShareEntriesAndKeepTheirOwnGraph) {
    ThreeParts t;
    // Parameter 0 of entry 2 now follows parameter 0 of entry 1 with factor 2. The link is written
    // straight into the entry, so invalidate_graph has to be called by hand before the graph is
    // asked for.
    t.model.subspecs[2]->links[0] = {ParamRef{1, 0}, 2.0};
    t.model.invalidate_graph();
    SpectrumModel copy(t.model);
    EXPECT_EQ(copy.param_count(), 9u);
    // The copy holds the same pointers, so a link changed through an entry shows in both models.
    // The graph is separate for each; its order has one element, for the one linked parameter.
    EXPECT_EQ(copy.subspecs[2], t.model.subspecs[2]);
    EXPECT_EQ(copy.dependency_graph().order.size(), 1u);
    EXPECT_NE(&copy.dependency_graph(), &t.model.dependency_graph());
}

// Derivative columns after the fold, against the columns of the same
// sub-spectra without links.
struct FoldCase {
    const char* name;
    // The dependent parameter comes first, then its source and factor. The source is either
    // another parameter or, given as a plain index, an expression.
    std::vector<std::pair<ParamRef, ParamLink>> links;
    std::vector<std::u16string> expressions;
    // Whether the caller hands over one gradient for each expression or an empty list.
    bool with_gradients;
    // column -> combination of unlinked columns {column, weight}
    std::vector<std::pair<size_t, std::vector<std::pair<size_t, double>>>> expect;
};

class FoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, LinkedColumnsFoldOntoSources) {
    const FoldCase& c = GetParam();
    // Both models hold the same three objects, so a difference between their results can come only
    // from the links.
    const std::vector<SubSpecPtr> parts{test::lorentz(), test::lorentz(), test::lorentz()};
    SpectrumModel linked, plain;
    for (const auto& s : parts) {
        linked.append_subspec(s);
        plain.append_subspec(s);
    }
    for (const auto& e : c.expressions)
        linked.insert_expression(linked.expressions.size(), u"E", e);
    for (const auto& [at, link] : c.links) linked.subspecs[at.position]->links[at.param] = link;
    linked.invalidate_graph();

    std::vector<double> params{2.0, -1.0, 0.3, 1.0, 0.5, 0.4, 0.5, 1.5, 0.35};
    std::vector<std::vector<double>> grads(c.with_gradients ? linked.expressions.size() : 0);
    // This must come before both evaluations: it writes the linked values into params, and the
    // unlinked model then reads them as ordinary parameters. In the chain case params[0] = 2 makes
    // params[3] = 2 · 2 = 4 and params[6] = 3 · 4 = 12.
    linked.update_dependents_with_derivs(params, grads);

    const auto x = linspace(-3, 3, 25);
    const size_t n = x.size(), np = 9;
    // The matrices hold one row per point and one column per parameter, entry i * np + k. The fill
    // of -1 exposes a column that should have been cleared but was not touched.
    std::vector<double> v0(n), v1(n), j0(n * np, -1.0), j1(n * np, -1.0);
    plain.calc_derivs(x, params, {}, v0, JacobianView{j0.data(), np, n, np});
    linked.calc_derivs(x, params, grads, v1, JacobianView{j1.data(), np, n, np});
    EXPECT_EQ(v0, v1);
    std::vector<bool> checked(np, false);
    for (const auto& [col, terms] : c.expect) {
        checked[col] = true;
        for (size_t i = 0; i < n; ++i) {
            // An empty list of terms leaves want at 0, so it asks for a cleared column. The
            // tolerance is about 1e-12 for small values and grows with large ones, because the
            // fold may round differently from this sum.
            double want = 0;
            for (const auto& [k, w] : terms) want += w * j0[i * np + k];
            EXPECT_NEAR(j1[i * np + col], want, 1e-12 * (1 + std::fabs(want)))
                << c.name << " column " << col << " point " << i;
        }
    }
    // Columns the case does not name must match exactly: the fold may change only linked columns
    // and those of their sources.
    for (size_t col = 0; col < np; ++col)
        if (!checked[col]) {
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(j1[i * np + col], j0[i * np + col]) << c.name << " column " << col;
        }
}

// The weights are products along the path. In the chain, column 6 counts 3 · 2 = 6 in column 0,
// although its link is listed before the one it depends on. In the expression case, column 4
// counts 0.5 · 1 for δ₀ and 0.5 · 2 = 1 for Γ₀.
INSTANTIATE_TEST_SUITE_P(
    SpectrumModel, FoldTest,
    ::testing::Values(
        // C (I of line 2) follows B (I of line 1, factor 3), B follows A (I of line 0, factor 2).
        FoldCase{"chain",
                 {{{2, 0}, {ParamRef{1, 0}, 3.0}}, {{1, 0}, {ParamRef{0, 0}, 2.0}}},
                 {},
                 false,
                 {{0, {{0, 1}, {3, 2}, {6, 6}}}, {3, {}}, {6, {}}}},
        // δ of line 1 follows 0.5 × (2·Γ₀ + δ₀).
        FoldCase{"expression",
                 {{{1, 1}, {std::size_t{0}, 0.5}}},
                 {u"[0:Γ]*2+[0:δ]"},
                 true,
                 {{1, {{1, 1}, {4, 0.5}}}, {2, {{2, 1}, {4, 1.0}}}, {4, {}}}},
        // Without a gradient entry the column is cleared and nothing moves.
        FoldCase{"expression without gradient",
                 {{{1, 1}, {std::size_t{0}, 0.5}}},
                 {u"[0:Γ]*2+[0:δ]"},
                 false,
                 {{4, {}}}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "expression
        // without gradient" becomes "expression_without_gradient". The cast in the loop matters
        // because isalnum is undefined for negative char values.
        std::string s = info.param.name;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// The selected columns of calc_selected_derivs against calc_derivs: a
// baseline, a pseudo-Voigt doublet and a Lorentz line that compute selected
// partials themselves, a polynomial that does not, and linked parameters.
TEST(SpectrumModelEval, SelectedColumnsAreThoseOfAllColumns) {
    struct Setup {
        const char* name;
        std::vector<std::pair<ParamRef, ParamLink>> links;
        std::vector<std::u16string> expressions;
    };
    const Setup setups[] = {
        {"no links", {}, {}},
        // Line I follows the doublet's I (factor 2); the doublet's δ follows
        // an expression of the line's δ and Γ.
        {"links",
         {{{2, 0}, {ParamRef{1, 0}, 2.0}}, {{1, 2}, {std::size_t{0}, 0.5}}},
         {u"[2:Γ]*2+[2:δ]"}},
    };
    // Baseline 0-2, doublet 3-9, Lorentz line 10-12, polynomial 13-15.
    const std::vector<double> start{1000, 0.5, 0.3, 2.0, 0.8, -0.2, 0.9, 0.3,
                                    1.2,  0.4, 1.5, 1.0, 0.4, 0.2,  0.1, -0.05};
    // One doublet serves all the models below. Links are kept in a model's entries and not in the
    // sub-spectrum, so those of one round do not reach the next.
    SubSpecPtr doublet;
    SubSpecImpl<PseudoVoigtDoublet>::create(doublet, nullptr, nullptr);
    for (const Setup& setup : setups) {
        for (double alpha : {0.0, 0.4}) {
            SpectrumModel model;
            model.append_subspec(test::plain_baseline());
            model.append_subspec(doublet);
            model.append_subspec(test::lorentz());
            model.append_subspec(test::poly(u"Poly", {u"a", u"b", u"c"}));
            for (const auto& e : setup.expressions)
                model.insert_expression(model.expressions.size(), u"E", e);
            for (const auto& [at, link] : setup.links)
                model.subspecs[at.position]->links[at.param] = link;
            model.invalidate_graph();
            // A fresh copy for each round, because resolving the links overwrites entries. In the
            // setup with links params[10] becomes 2 · 2 = 4 and params[5] becomes 0.5 · (2 · 0.4 +
            // 1.0) = 0.9.
            std::vector<double> params = start;
            params[9] = alpha;
            std::vector<std::vector<double>> grads(model.expressions.size());
            model.update_dependents_with_derivs(params, grads);

            const auto x = linspace(-3, 3, 31);
            const size_t n = x.size(), np = params.size();
            ASSERT_EQ(model.param_count(), np);
            std::vector<double> v0(n), j0(n * np);
            model.calc_derivs(x, params, grads, v0, JacobianView{j0.data(), np, n, np});
            const std::vector<bool> dependent = model.dependent_mask();
            // The mask must mark as many parameters as there are links: none in the first setup
            // and two in the second.
            EXPECT_EQ(std::count(dependent.begin(), dependent.end(), true),
                      static_cast<std::ptrdiff_t>(setup.links.size()));
            // Every parameter; the free ones as a fit takes them; the doublet's α
            // alone; none.
            std::vector<std::vector<bool>> choices(4, std::vector<bool>(np, false));
            // The second choice also leaves out columns 1, 2, 4, 8 and 14, as if held fixed, so 11
            // of the 16 remain without links and 9 with them. The fourth choice is not touched
            // here and stays all false.
            for (size_t k = 0; k < np; ++k) {
                choices[0][k] = true;
                choices[1][k] = !dependent[k] && k != 1 && k != 2 && k != 4 && k != 8 && k != 14;
            }
            choices[2][9] = true;
            for (const std::vector<bool>& choice : choices) {
                // std::vector<bool> packs its elements into bits and cannot be viewed as a span of
                // bool, so the selection is copied into a plain array.
                std::unique_ptr<bool[]> selected(new bool[np]);
                std::vector<size_t> cols;
                for (size_t k = 0; k < np; ++k) {
                    selected[k] = choice[k];
                    // The result has only the selected columns, side by side in ascending
                    // parameter order; cols gives the parameter number for each of them.
                    if (choice[k]) cols.push_back(k);
                }
                // With nothing selected the matrix still gets one column, so that its storage and
                // row length are not zero.
                const size_t m = std::max<size_t>(cols.size(), 1);
                std::vector<double> v1(n), j1(n * m, -1.0);
                model.calc_selected_derivs(x, params, grads, {selected.get(), np}, v1,
                                           JacobianView{j1.data(), m, n, m}, {});
                // The curve must not depend on which partials are asked for, even when none are.
                EXPECT_EQ(v1, v0) << setup.name;
                // Leaving out a linked parameter must not lose its share. In the second choice
                // column 3 is selected and column 10 is not, yet column 3 must still include 2
                // times the partial of column 10.
                for (size_t i = 0; i < n; ++i)
                    for (size_t c = 0; c < cols.size(); ++c)
                        EXPECT_EQ(j1[i * m + c], j0[i * np + cols[c]])
                            << setup.name << ", α " << alpha << ", " << cols.size()
                            << " selected, column " << cols[c] << ", point " << i;
            }
        }
    }
}

TEST(SpectrumModelEval, DerivativeValuesMatchCurve) {
    ThreeParts t;
    const auto x = linspace(-4, 4, 40);
    std::vector<double> v(x.size()), c(x.size()), j(x.size() * 9);
    t.model.calc_derivs(x, t.params, {}, v, JacobianView{j.data(), 9, x.size(), 9});
    t.model.calc(x, t.params, c);
    // The derivative path may compute the values in another way than calc, so they agree within a
    // relative 1e-12 and not to the bit.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(v[i], c[i], 1e-12 * std::fabs(c[i]));
    // The baseline's columns are not scaled, the lines' columns are.
    for (size_t i = 0; i < x.size(); ++i) {
        // This is the baseline's partial by its first parameter, with 0.5 and 0.3 taken from
        // params. At x = -4 it is 1 + 1e-4 · 0.5 · 18.49 ≈ 1.00092; with the scale applied it
        // would be negative.
        EXPECT_NEAR(j[i * 9 + 0], 1 + 1e-4 * 0.5 * (x[i] - 0.3) * (x[i] - 0.3), 1e-12);
        EXPECT_GT(j[i * 9 + 3] * t.model.scale, 0.0);  // dM/dI of a line is scale × shape
    }
}

}  // namespace
}  // namespace ost
