// The side interfaces of SpectrumModel: baseline, excluded ranges, area,
// line positions, velocity range, distributions, extra graphs, colours.
// Each finds the sub-spectrum concerned and forwards to its side interface
// on its own parameters; a missing interface yields the neutral result.
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/expr/compiled_expr.h"
#include "core/model/distribution_access.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost {

namespace {

// The order matters: free colours are handed out from the front, and the first entry also serves
// as the fallback for an empty list or an index out of range.
constexpr std::array<std::uint32_t, 7> palette = {0x9393F0, 0x93D9F0, 0x93F0C1, 0xF093C1,
                                                  0xD993F0, 0xF0B093, 0xAAF093};

template <class I>
const I* side(const SubModel& sub) {
    return dynamic_cast<const I*>(sub.subspec.get());
}

// 1/√c with c the larger absolute count level of the spectrum; 0 when c is not > 0.
double level_scale(const SpectrumEstimate& e) {
    // Compares the level on the baseline with the one at baseline + depth: 10000 with a depth of
    // -1900 compares 8100 and 10000 and gives 1/100.
    const double c = std::max(std::fabs(e.baseline + e.depth), std::fabs(e.baseline));
    return c > 0 ? 1.0 / std::sqrt(c) : 0.0;
}

// The sub-spectrum must be a distribution, since the cast result is dereferenced unchecked; the
// callers test this first. `first` is an index into the whole model's parameters: with first_param
// 5 and 3 shape parameters the points start at 8.
DistValues scaled_weights(const SubModel& sub, double factor) {
    DistValues out;
    out.first = static_cast<std::int64_t>(sub.first_param + sub.shape_param_count);
    out.values = dist_point_weights(*as_distribution(sub.subspec.get()));
    if (factor != 1.0)
        for (double& w : out.values) w *= factor;
    return out;
}

}  // namespace

// ---- Palette

std::size_t subspec_palette_size() { return palette.size(); }

std::uint32_t subspec_palette_color(std::size_t i) {
    return i < palette.size() ? palette[i] : palette[0];
}

boost::container::flat_set<std::uint32_t> used_subspec_colors(
    const std::vector<SubModelPtr>& list) {
    boost::container::flat_set<std::uint32_t> used;
    for (const SubModelPtr& s : list) used.insert(s->color);
    return used;
}

std::uint32_t choose_subspec_color(const std::vector<SubModelPtr>& list) {
    if (list.empty()) return palette[0];
    return choose_subspec_color(used_subspec_colors(list));
}

std::uint32_t choose_subspec_color(const boost::container::flat_set<std::uint32_t>& used) {
    for (std::uint32_t c : palette)
        if (!used.contains(c)) return c;
    // The remainder bounds r to 0..32767 whatever RAND_MAX is, which keeps 7 * r small. The
    // quotient is 0..6, for example 3 for r = 16384, and 7 just for r = 32767, which
    // subspec_palette_color turns into the first colour.
    const int r = std::rand() % 32768;
    return subspec_palette_color(static_cast<std::size_t>(7 * r / 32767));
}

std::uint32_t SpectrumModel::subspec_color(std::size_t subspec) const {
    return subspec < subspecs.size() ? subspecs[subspec]->color : palette[0];
}

// ---- IModelWithBaseline

const SubModel* SpectrumModel::baseline() const {
    // A baseline counts here only in first place; one further down the list is not found, although
    // its SubModel::baseline flag is set. The order of the tests keeps subspecs[0] from being read
    // on an empty list.
    if (subspecs.empty() || !side<IBaseLine>(*subspecs[0])) return nullptr;
    return subspecs[0].get();
}

// Works in place: replaces the computed baseline by its constant level n0 and expresses the result
// in percent of n0. With n0 = 1000, a baseline of 1010 at the point and a value of 960 the result
// is (960 - 1010 + 1000) * 0.1 = 95.
void SpectrumModel::normalize_to_baseline(std::span<const double> x, std::span<const double> params,
                                          std::span<double> values) const {
    const SubModel* base = baseline();
    if (!base) return;
    const double n0 = side<IBaseLine>(*base)->level(own_params(*base, params));
    // The percent factor would divide by zero, so the values become 0. Without a baseline, by
    // contrast, they stay as they are.
    if (n0 == 0) {
        std::fill(values.begin(), values.end(), 0.0);
        return;
    }
    std::vector<double> b(x.size());
    base->subspec->calc(x, own_params(*base, params), b.data());
    const double k = 100 / n0;
    for (std::size_t i = 0; i < values.size() && i < b.size(); ++i)
        values[i] = (values[i] - b[i] + n0) * k;
}

double SpectrumModel::baseline_n0(std::span<const double> params) const {
    const SubModel* base = baseline();
    return base ? side<IBaseLine>(*base)->level(own_params(*base, params)) : 0.0;
}

double SpectrumModel::baseline_n0_stddev(span2d covariance) const {
    const SubModel* base = baseline();
    return base ? side<IBaseLine>(*base)->levelStdDev(covariance_block(covariance, *base)) : 0.0;
}

bool SpectrumModel::calc_baseline(std::span<const double> x, std::span<const double> params,
                                  std::span<double> out) const {
    const SubModel* base = baseline();
    if (!base) return false;
    base->subspec->calc(x, own_params(*base, params), out.data());
    return true;
}

bool SpectrumModel::can_normalize(bool flag) const { return baseline() != nullptr && !flag; }

// ---- IModelWithXRanges, IModelWithArea, ILinePosModel, ISubSpecRange

void SpectrumModel::xrange(std::size_t index, double& from, double& to) const {
    from = xranges[index].from;
    to = xranges[index].to;
}

double SpectrumModel::total_area(std::span<const double> params) const {
    // The last entry is the one taken as the total. -1 signals that there is no entry or that it
    // has no compiled form, so a caller must check for it before using the value as an area.
    if (area_exprs.empty() || !area_exprs.back().compiled) return -1;
    return area_exprs.back().compiled->value(params);
}

LinePosGroups SpectrumModel::line_positions(std::size_t subspec,
                                            std::span<const double> params) const {
    // The index is not checked here, unlike in the graph methods below, so it must be less than
    // subspecs.size().
    const SubModel& sub = *subspecs[subspec];
    if (const auto* lp = side<ILinePos>(sub)) return lp->linePositions(own_params(sub, params));
    return {};
}

std::pair<double, double> SpectrumModel::range(std::span<const double> params) const {
    // Starting reversed lets the first accepted range replace both ends; [-2, 1] and [0, 5] then
    // give [-2, 5]. If no sub-spectrum supplies a range, the pair stays (infinity, -infinity),
    // which callers can recognise by first > second.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const SubModelPtr& sp : subspecs) {
        if (const auto* r = side<ISubSpecRange>(*sp)) {
            const auto [lo, hi] = r->range(own_params(*sp, params));
            // Empty and reversed ranges are passed over, as are NaN limits, for which the
            // comparison is false.
            if (hi > lo) {
                low = std::min(low, lo);
                high = std::max(high, hi);
            }
        }
    }
    return {low, high};
}

// ---- IDistParams

SubModel* SpectrumModel::nth_distribution(std::size_t n) const {
    // n goes down only at distributions, because && evaluates n-- after the first test held. In a
    // list of baseline, distribution, singlet, distribution, n = 1 yields the fourth entry. The
    // pointer stays owned by subspecs.
    for (const SubModelPtr& sp : subspecs)
        if (sp->is_distribution() && n-- == 0) return sp.get();
    return nullptr;
}

std::size_t SpectrumModel::dist_count() const {
    std::size_t count = 0;
    for (const SubModelPtr& sp : subspecs) count += sp->is_distribution();
    return count;
}

std::vector<DistBlock> SpectrumModel::dist_blocks() const {
    std::vector<DistBlock> blocks;
    for (const SubModelPtr& sp : subspecs) {
        const std::size_t n = sp->point_count();
        // A distribution without points gets no block, so the index of a block need not be the
        // number n used by nth_distribution.
        if (n > 0)
            blocks.push_back(
                {static_cast<std::int64_t>(sp->first_param + sp->shape_param_count), n});
    }
    return blocks;
}

DistValues SpectrumModel::dist_sigma(std::size_t n, const SpectrumEstimate& estimate) const {
    const double k = level_scale(estimate);
    const SubModel* d = nth_distribution(n);
    if (!(k > 0) || !d) return {};
    return scaled_weights(*d, k);
}

std::vector<DistValues> SpectrumModel::all_dist_sigmas(const SpectrumEstimate& estimate) const {
    std::vector<DistValues> out;
    const double k = level_scale(estimate);
    if (!(k > 0)) return out;
    for (const SubModelPtr& sp : subspecs)
        if (sp->is_distribution()) out.push_back(scaled_weights(*sp, k));
    return out;
}

DistValues SpectrumModel::dist_weights(std::size_t n) const {
    const SubModel* d = nth_distribution(n);
    return d ? scaled_weights(*d, 1.0) : DistValues{};
}

DistVarRange SpectrumModel::dist_var_range(std::size_t n, std::span<const double> params) const {
    const SubModel* d = nth_distribution(n);
    if (!d) return {0, 0, {}};
    // The free function needs the qualifier, as the member of the same name hides it. It gets a
    // pointer to the distribution's own first parameter, not to the start of the model's vector.
    return ost::dist_var_range(*as_distribution(d->subspec.get()), params.data() + d->first_param);
}

std::size_t SpectrumModel::dist_submodel_index(std::size_t n) const {
    const SubModel* d = nth_distribution(n);
    return d ? d->position : 0;
}

PointRanges SpectrumModel::dist_point_ranges(std::size_t n) const {
    const SubModel* d = nth_distribution(n);
    return d ? dist_info_ranges(*as_distribution(d->subspec.get())) : PointRanges{};
}

DistVarRangeList SpectrumModel::dist_var_ranges(std::size_t n,
                                                std::span<const double> params) const {
    const SubModel* d = nth_distribution(n);
    if (!d) return {};
    return ost::dist_var_ranges(*as_distribution(d->subspec.get()), params.data() + d->first_param);
}

// ---- IModelWithEG

std::size_t SpectrumModel::graph_count(std::size_t subspec) const {
    if (subspec >= subspecs.size()) return 0;
    const auto* eg = side<IExtraGraph>(*subspecs[subspec]);
    return eg ? eg->graphCount() : 0;
}

std::u16string SpectrumModel::graph_note(std::size_t subspec,
                                         std::span<const double> params) const {
    if (subspec >= subspecs.size()) return {};
    const SubModel& sub = *subspecs[subspec];
    const auto* eg = side<IExtraGraph>(sub);
    return eg ? eg->graphNote(own_params(sub, params)) : std::u16string();
}

// x, y and errors keep their contents when the index is out of range or the sub-spectrum has no
// extra graphs. Parameters and covariance are cut down to the sub-spectrum's own part.
void SpectrumModel::graph_with_errors(std::size_t subspec, std::size_t graph,
                                      std::span<const double> params, span2d covariance,
                                      std::vector<double>& x, std::vector<double>& y,
                                      std::vector<double>& errors) const {
    if (subspec >= subspecs.size()) return;
    const SubModel& sub = *subspecs[subspec];
    if (const auto* eg = side<IExtraGraph>(sub))
        eg->graphWithErrors(graph, own_params(sub, params), covariance_block(covariance, sub), x, y,
                            errors);
}

void SpectrumModel::graph(std::size_t subspec, std::size_t graph, std::span<const double> params,
                          std::vector<double>& x, std::vector<double>& y) const {
    if (subspec >= subspecs.size()) return;
    const SubModel& sub = *subspecs[subspec];
    if (const auto* eg = side<IExtraGraph>(sub)) eg->graph(graph, own_params(sub, params), x, y);
}

void SpectrumModel::graph_titles(std::size_t subspec, std::size_t graph, std::u16string& axis_label,
                                 std::u16string& title) const {
    if (subspec >= subspecs.size()) return;
    if (const auto* eg = side<IExtraGraph>(*subspecs[subspec]))
        eg->graphTitles(graph, axis_label, title);
}

}  // namespace ost
