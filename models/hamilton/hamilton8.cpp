/*
 * Runs the model with a width per line on the same templates as Hamilton, with 8 widths and 17
 * partials, as many as it has parameters: eight common ones, eight widths and α. Its cache keys
 * span 9 + 8 = 17 values, so a change in a single width already misses the stored lines.
 */
#include "models/hamilton/hamilton.h"

#include "models/hamilton/hamilton_spectrum.h"

namespace ost {

using namespace hamilton_detail;

void Hamilton8::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    hamilton_detail::calc<8>(caches, isotope, x, p, out);
}

void Hamilton8::calcDual(std::span<const double> x, std::span<const Dual<17>> p,
                         Dual<17>* out) const {
    calc_dual<8, 17>(caches, isotope, x, p, out);
}

void Hamilton8::calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                                   std::span<const bool> selected, std::span<double> out) const {
    calc_selected<8, 17>(caches, isotope, x, params, selected, out);
}

void Hamilton8::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    initial_guess<8>(isotope, estimate, p);
}

LineList Hamilton8::lineList(std::span<const double> p) const {
    LineList out;
    line_list<8>(isotope, p, out);
    return out;
}

// Forwards to linesDual, so both names give the same list for the same p.
DualLineList<17> Hamilton8::lineInfoDual(std::span<const Dual<17>> p) const { return linesDual(p); }

DualLineList<17> Hamilton8::linesDual(std::span<const Dual<17>> p) const {
    DualLineList<17> out;
    line_list<8>(isotope, p, out);
    return out;
}

std::pair<double, double> Hamilton8::calcRange(std::span<const double> p) const {
    return hamilton_detail::range<8>(isotope, p);
}

// Pairs with the extern template declaration in the header, which stops including files from
// instantiating these members implicitly.
template class SubSpecImpl<Hamilton8>;

}  // namespace ost
