/*
 * Supplies the plot range, the starting values and the export formulas for models built on a chain
 * of levels. Range and guess rely on one parameter layout: the sextet at 0 to 5, a model's own
 * parameters from 6 up to w0, then three widths. The export formulas are text that refers to the
 * parameters by name; one of two builders fills an ExportTexts, which export_texts then passes to
 * the sink.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/ext_var_sink.h"
#include "core/subspec/sub_spec_impl.h"
#include "core/text/shortest.h"
#include "models/relaxation/many_state_kernel.h"

namespace ost::relax {

namespace {

// "{:+}" of a double: the shortest exact form with its sign.
std::u16string signed_shortest(double v) {
    std::u16string s = format_shortest_w(v);
    if (!s.empty() && s.front() != u'-') s.insert(s.begin(), u'+');
    return s;
}

}  // namespace

std::pair<double, double> many_state_range(const Consts& k, std::span<const double> p, size_t w0) {
    // The second and third widths are stored as ratios to Γ₁, so they are multiplied out before
    // the largest is taken: Γ₁ = 0.2 with ratios 1 and 1.5 gives w = 12·0.3 = 3.6. The absolute
    // values keep w from going negative.
    const double G1 = p[w0];
    const double w =
        12 * std::max({std::abs(G1), std::abs(G1 * p[w0 + 1]), std::abs(G1 * p[w0 + 2])});
    RangeAcc r;
    add_sextet_range(r, k, p[3], p[4], p[5], w);
    return r.get();
}

void many_state_guess(const Isotope* isotope, const SpectrumEstimate& e, std::span<double> p,
                      size_t w0) {
    p[0] = 1;
    // With 1 for the first line pair, these ratios give intensities 3:2:1.
    p[1] = 2.0 / 3;
    p[2] = 1.0 / 3;
    p[3] = e.centroid;
    p[4] = 0;
    p[5] = field_guess(consts(isotope), e);
    for (size_t j = 6; j < w0; ++j) p[j] = 0;
    p[w0] = 2.5 * natural_width_or_default(isotope);
    p[w0 + 1] = 1;
    p[w0 + 2] = 1;
}

ExportTexts spin_export_texts(size_t N, int n) {
    const double S = (n - 1) * 0.5;
    std::u16string A = u"(", B = u"(";
    // Level f has m = S − f and weight p^(n−1−f). The last two levels, m = 1 − S and m = −S, are
    // written after the loop as plain p and 1. For n = 4 the numerator of A reads +1.5·p³ +0.5·p²
    // −0.5·p −1.5. B takes |m| instead.
    for (int f = 0; f + 2 < n; ++f) {
        const int power = n - 1 - f;
        A += fmt::format(u"{}*[{}:p]^{}", signed_shortest(S - f), N, power);
        B += fmt::format(u"{}*[{}:p]^{}", signed_shortest(std::abs(S - f)), N, power);
    }
    A += fmt::format(u"{}*[{}:p]{})/(", signed_shortest(1 - S), N, signed_shortest(-S));
    B += fmt::format(u"{}*[{}:p]{})/(", signed_shortest(std::abs(1 - S)), N, signed_shortest(S));
    std::u16string denominator;
    for (int f = 0; f + 2 < n; ++f) denominator += fmt::format(u"+[{}:p]^{}", N, n - 1 - f);
    denominator += fmt::format(u"+[{}:p]+1)", N);
    return {A + denominator, B + denominator, format_shortest_w(S)};
}

ExportTexts sp_export_texts(size_t N, int n) {
    const double S = (n - 1) * 0.5;
    // Each weight exp(x·(α·x − h)) is taken relative to exp(max(α, 0) + |h|),
    // the largest weight for α ≥ 0 (x = ±1) and above every weight for α < 0,
    // so the ratios neither overflow nor turn into 0/0 at large α or |h|.
    const std::u16string largest = fmt::format(u"(abs([{0}:α])+[{0}:α])/2+abs([{0}:h])", N);
    std::u16string A = u"(", B = u"(", denominator;
    for (int k = 0; k < n; ++k) {
        // n must be at least 2, since S = 0 would divide by zero; n = 3 gives x = 1, 0, −1.
        const double m = S - k;
        const double x = m / S;
        const std::u16string weight = fmt::format(u"exp({}*([{}:α]*{}-[{}:h])-({}))", shortest(x),
                                                  N, shortest(x), N, largest);
        if (k > 0) {
            A += u'+';
            B += u'+';
            denominator += u'+';
        }
        A += format_shortest_w(m) + u'*' + weight;
        B += format_shortest_w(std::abs(m)) + u'*' + weight;
        denominator += weight;
    }
    denominator += u')';
    return {A + u")/(" + denominator, B + u")/(" + denominator, format_shortest_w(S)};
}

void export_texts(size_t N, ExportTexts t,
                  const std::function<void(std::u16string, std::u16string)>& add) {
    call_ext_var_sink(add, fmt::format(u"[{}:Sz_avg]", N), std::move(t.sz));
    call_ext_var_sink(add, fmt::format(u"[{}:\u23B9Sz\u23B8_avg]", N), std::move(t.abs_sz));
    call_ext_var_sink(add, fmt::format(u"[{}:S]", N), std::move(t.s));
}

}  // namespace ost::relax
