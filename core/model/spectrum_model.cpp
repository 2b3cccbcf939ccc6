/*
 * Computes a spectrum as the weighted sum of its sub-spectra, together with the partial
 * derivatives by their parameters. The parameters lie in one vector; renumber() gives each
 * sub-spectrum its slice of it and must have run before an evaluation reads first_param. Curves
 * are summed chunk by chunk, in order or in parallel, each chunk touching just its own points of
 * shared buffers. Derivatives are computed per sub-spectrum as if its parameters were independent,
 * and the columns of linked parameters are then added to those of their sources. Copied models
 * share their sub-models until detached_copy() clones them.
 */
#include "core/model/spectrum_model.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "core/base/fixed_count.h"
#include "core/base/parallel_chunks.h"
#include "core/base/processor_count.h"
#include "core/expr/compiled_expr.h"
#include "core/model/distribution_access.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

constexpr std::size_t chunk_count = 16;
// Points per call of a sub-spectrum in an evaluation in order.
constexpr std::size_t sequential_chunk = 256;
// Larger than any index run_chunks gets for a single sub-spectrum, because calc_subspec clamps its
// index to one less. Without the clamp an index of -1 would yield the full curve instead of the
// baselines.
constexpr std::size_t all_subspecs = static_cast<std::size_t>(-1);

// Chunk k of n points: 15 chunks of ⌊n/16⌋ points, the last takes the rest.
std::pair<std::size_t, std::size_t> chunk_bounds(std::size_t k, std::size_t n) {
    // For n = 100 c is 6: chunks 0 to 14 cover the points up to 90 and the last one covers 90 to
    // 100. Below 16 points the first 15 chunks are empty.
    const std::size_t c = n / chunk_count;
    const std::size_t begin = k * c;
    const std::size_t end = k + 1 == chunk_count ? n : begin + c;
    return {begin, end};
}

bool parallel_allowed() {
    return use_all_cpu_cores.load(std::memory_order_relaxed) && processor_count() > 1;
}

// The weight of row i: 1 without row weights.
double row_weight(const double* row_weights, std::size_t i) {
    return row_weights ? row_weights[i] : 1.0;
}

// Adds w × each record's value to `values` and writes w × its `count`
// partials × the row's weight to consecutive columns of J from `first`.
// Count is the record's partial count, or 0 when it is given at run time.
template <std::size_t Count>
void add_records(const double* records, std::size_t n, std::size_t count, double w,
                 const double* row_weights, double* values, JacobianView J, std::size_t first) {
    // A record is the value followed by its partials. Example: w = 0.5, the record {4, 2, 6} and a
    // row weight of 0.1 add 2 to the value and write 0.1 and 0.3 into the row. The value itself
    // does not get the row weight.
    const std::size_t c_end = Count ? Count : count;
    const std::size_t stride = c_end + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double* rec = records + i * stride;
        values[i] += w * rec[0];
        double* row = J.row(i) + first;
        const double rw = row_weight(row_weights, i);
        for (std::size_t c = 0; c < c_end; ++c) row[c] = w * rec[1 + c] * rw;
    }
}

// Fixed partial counts up to 12 unroll their rows.
void add_records(const double* records, std::size_t n, std::size_t count, double w,
                 const double* row_weights, double* values, JacobianView J, std::size_t first) {
    with_fixed_count<12>(count, [&](auto fixed) {
        add_records<fixed>(records, n, count, w, row_weights, values, J, first);
    });
}

}  // namespace

// ---- SubModel

SubModel::SubModel(SubSpecPtr s, std::uint32_t c)
    : subspec(std::move(s)),
      param_count(subspec->paramCount()),
      shape_param_count(subspec->shapeParamCount()),
      color(c),
      links(param_count),
      baseline(dynamic_cast<const IBaseLine*>(subspec.get()) != nullptr),
      selected_derivs(dynamic_cast<const ISubSpecSelectedDerivs*>(subspec.get())) {}

// Takes over the place, colour and links of `entry` but looks up the interfaces again on `s`:
// selected_derivs points into the object it belongs to, and a copied pointer would lead back to
// the old sub-spectrum. The counts are not asked for again, so `s` must have as many parameters as
// the sub-spectrum of `entry`.
SubModel::SubModel(const SubModel& entry, SubSpecPtr s)
    : subspec(std::move(s)),
      first_param(entry.first_param),
      position(entry.position),
      param_count(entry.param_count),
      shape_param_count(entry.shape_param_count),
      color(entry.color),
      links(entry.links),
      baseline(dynamic_cast<const IBaseLine*>(subspec.get()) != nullptr),
      selected_derivs(dynamic_cast<const ISubSpecSelectedDerivs*>(subspec.get())) {}

bool SubModel::is_distribution() const { return as_distribution(subspec.get()) != nullptr; }

std::size_t SubModel::point_count() const {
    // Points follow the shape parameters: 23 parameters with 3 for the shape leave 20.
    return is_distribution() ? param_count - shape_param_count : 0;
}

// A common link exists only if every point follows a parameter of the same source sub-spectrum
// with exactly the same factor. One point without a parameter source or one deviating factor gives
// nullopt.
std::optional<DistLink> SubModel::dist_link() const {
    const std::size_t n = point_count();
    if (n == 0) return std::nullopt;
    const ParamRef* first = links[shape_param_count].param_source();
    if (!first) return std::nullopt;
    const double factor = links[shape_param_count].factor;
    for (std::size_t k = 1; k < n; ++k) {
        const ParamLink& link = links[shape_param_count + k];
        const ParamRef* src = link.param_source();
        if (!src || src->position != first->position || link.factor != factor) return std::nullopt;
    }
    return DistLink{first->position, factor};
}

DistLink SubModel::dist_link_source() const {
    if (!is_distribution()) throw std::runtime_error("Invalid dist link reference");
    const std::size_t n = point_count();
    if (n > 0) {
        const ParamLink& first = links[shape_param_count];
        if (const ParamRef* src = first.param_source()) return {src->position, first.factor};
    }
    // The first point has no parameter source here. If the second follows a parameter of this same
    // sub-spectrum, the distribution counts as its own source with factor 1.
    if (n > 1) {
        const ParamRef* src = links[shape_param_count + 1].param_source();
        if (src && src->position == position) return {position, 1.0};
    }
    throw std::runtime_error("Distribution is not linked");
}

std::vector<std::size_t> SubModel::aa_params() const {
    std::vector<std::size_t> out;
    // areaParams() counts within the sub-spectrum; adding first_param gives indices into the
    // model's parameter vector.
    if (const auto* aa = dynamic_cast<const IAAParam*>(subspec.get()))
        for (int64_t i : aa->areaParams()) out.push_back(first_param + static_cast<std::size_t>(i));
    return out;
}

// ---- Construction and copying

SpectrumModel::SpectrumModel() : graph_(std::make_unique<DependencyGraph>()) {}

// The default constructor has to run first, since the assignment calls invalidate() on this
// model's own graph_.
SpectrumModel::SpectrumModel(const SpectrumModel& other) : SpectrumModel() { *this = other; }

// Takes the parts and the graph; other keeps a fresh, empty graph.
SpectrumModel::SpectrumModel(SpectrumModel&& other) : SpectrumModel() { *this = std::move(other); }

SpectrumModel& SpectrumModel::operator=(const SpectrumModel& other) {
    if (this != &other) {
        // Copies pointers, not sub-models: afterwards both models refer to the same SubModel
        // objects, and a change through one shows in the other.
        subspecs = other.subspecs;
        param_count_ = other.param_count_;
        scale = other.scale;
        N0 = other.N0;
        isotope = other.isotope;
        xranges = other.xranges;
        expressions = other.expressions;
        area_exprs = other.area_exprs;
        area_percent_exprs = other.area_percent_exprs;
        area_baseline_exprs = other.area_baseline_exprs;
        kept_entries = other.kept_entries;
    }
    graph_->invalidate();
    return *this;
}

SpectrumModel& SpectrumModel::operator=(SpectrumModel&& other) noexcept {
    if (this != &other) {
        subspecs = std::move(other.subspecs);
        param_count_ = other.param_count_;
        scale = other.scale;
        N0 = other.N0;
        isotope = other.isotope;
        xranges = std::move(other.xranges);
        expressions = std::move(other.expressions);
        area_exprs = std::move(other.area_exprs);
        area_percent_exprs = std::move(other.area_percent_exprs);
        area_baseline_exprs = std::move(other.area_baseline_exprs);
        kept_entries = std::move(other.kept_entries);
        // The graph describes what was moved in.
        std::swap(graph_, other.graph_);
        // After the swap `other` holds this model's former graph, which does not fit the lists it
        // was left with.
        other.invalidate_graph();
    }
    return *this;
}

SpectrumModel::~SpectrumModel() = default;

namespace {

// A clone (which starts from default settings) given the source's settings
// and automatic baseline level.
SubSpecPtr clone_with_settings(const ISubSpec& s) {
    SubSpecPtr c = s.clone();
    if (const auto* from = dynamic_cast<const ISubSpecData*>(&s)) {
        auto* to = dynamic_cast<ISubSpecData*>(c.get());
        // Failure to take the settings is an error, as a clone left with default settings could
        // compute a different curve unnoticed.
        if (!to || !to->load(from->save()))
            throw std::runtime_error("The settings of " + to_utf8(s.name()) + " cannot be copied");
    }
    if (const auto* from = dynamic_cast<const IAutoBaseLine*>(&s))
        if (auto* to = dynamic_cast<IAutoBaseLine*>(c.get())) to->setN0(from->getN0());
    return c;
}

}  // namespace

// Begins with a copy that shares its sub-models and exchanges each pointer for a new SubModel
// around a clone, which leaves the entries of this model untouched. If a clone fails, the
// exception leaves this model as it was.
SpectrumModel SpectrumModel::detached_copy() const {
    SpectrumModel copy(*this);
    for (SubModelPtr& sp : copy.subspecs) {
        sp = std::make_shared<SubModel>(*sp, clone_with_settings(*sp->subspec));
    }
    return copy;
}

// Has to follow a change of the list or of a parameter count. Sub-spectra with 3, 5 and 2
// parameters get first_param 0, 3 and 8, and param_count_ becomes 10. The numbers are written into
// the entries themselves, so models sharing them see the same numbers.
void SpectrumModel::renumber() {
    std::size_t total = 0;
    for (std::size_t i = 0; i < subspecs.size(); ++i) {
        SubModel& sub = *subspecs[i];
        sub.first_param = total;
        sub.position = i;
        sub.param_count = sub.subspec->paramCount();
        sub.shape_param_count = sub.subspec->shapeParamCount();
        // Existing links keep their index; added parameters get default links, and links past the
        // new count are dropped.
        sub.links.resize(sub.param_count);
        total += sub.param_count;
    }
    param_count_ = total;
}

// ---- IModel

double SpectrumModel::weight_of(const SubModel& sub) const { return sub.baseline ? 1.0 : scale; }

bool SpectrumModel::is_spectral(std::size_t subspec) const {
    return subspec < subspecs.size() && subspecs[subspec]->subspec->name() != u"FreeVar";
}

bool SpectrumModel::select_dist_var(std::size_t subspec, std::size_t param) {
    if (subspec >= subspecs.size()) return false;
    IDistribution* d = as_distribution(subspecs[subspec]->subspec.get());
    return d ? dist_select_var(*d, param) : false;
}

void SpectrumModel::calc_chunk(std::size_t begin, std::size_t end, std::span<const double> x,
                               std::span<const double> params, double* scratch,
                               std::span<double> out, std::size_t only) const {
    const std::span<const double> xs = x.subspan(begin, end - begin);
    // Chunks share one scratch buffer the length of x, and each uses the section at its own begin;
    // parallel calls therefore never write to the same element. `out` is added to, so it must have
    // been cleared before the first chunk.
    double* s = scratch + begin;
    for (std::size_t pos = 0; pos < subspecs.size(); ++pos) {
        const SubModel& sub = *subspecs[pos];
        const bool base = sub.baseline;
        // With a single sub-spectrum wanted, the baselines before it are included. For the list
        // baseline, A, B and only = 2, A is skipped and the sum is the baseline plus the scaled B.
        if (only == all_subspecs || base || pos == only) {
            sub.subspec->calc(xs, own_params(sub, params), s);
            const double w = base ? 1.0 : scale;
            for (std::size_t i = begin; i < end; ++i) out[i] += w * scratch[i];
        }
        if (pos == only) break;
    }
}

namespace {

// op(begin, end) over the chunks of n points: in order, in chunks of a size
// that keeps the sub-spectra's work per point in the cache, or in parallel.
// Every point's value is the same in any chunk.
template <class Op>
void each_chunk(std::size_t n, bool parallel, Op&& op) {
    if (!parallel) {
        for (std::size_t begin = 0; begin < n; begin += sequential_chunk)
            op(begin, std::min(n, begin + sequential_chunk));
        return;
    }
    std::array<std::size_t, chunk_count> chunks;
    std::iota(chunks.begin(), chunks.end(), std::size_t{0});
    // A sub-spectrum that throws fails the call here, not on a pool thread.
    for_each_chunk(std::span<const std::size_t>(chunks), parallel, [&](std::size_t k) {
        const auto [begin, end] = chunk_bounds(k, n);
        op(begin, end);
    });
}

}  // namespace

void SpectrumModel::run_chunks(std::span<const double> x, std::span<const double> params,
                               std::span<double> out, std::size_t only, bool parallel) const {
    // Must come before the chunks, which add to `out`; it also leaves zeros as the result of an
    // empty model.
    std::fill(out.begin(), out.end(), 0.0);
    if (subspecs.empty()) return;
    const std::size_t n = x.size();
    // Every sub-spectrum overwrites its part: no initial values needed.
    const std::unique_ptr<double[]> scratch(new double[n]);
    each_chunk(n, parallel, [&](std::size_t begin, std::size_t end) {
        calc_chunk(begin, end, x, params, scratch.get(), out, only);
    });
}

void SpectrumModel::calc_chunked(std::span<const double> x, std::span<const double> params,
                                 std::span<double> out, bool parallel) const {
    run_chunks(x, params, out, all_subspecs, parallel);
}

void SpectrumModel::calc(std::span<const double> x, std::span<const double> params,
                         std::span<double> out) const {
    run_chunks(x, params, out, all_subspecs, parallel_allowed());
}

// Sums in the order of calc_chunk: the curve adds every weighted
// sub-spectrum to zero in turn, a sub-spectrum's curve adds its own to the
// sum of the baselines before it, and an index beyond the list takes the
// sum of all baselines.
void SpectrumModel::curves_chunk(std::size_t begin, std::size_t end, std::span<const double> x,
                                 std::span<const double> params, double* scratch, double* baselines,
                                 std::span<double> out, std::span<const std::size_t> wanted,
                                 std::span<const std::span<double>> curves) const {
    const std::span<const double> xs = x.subspan(begin, end - begin);
    std::fill(baselines + begin, baselines + end, 0.0);
    for (std::size_t pos = 0; pos < subspecs.size(); ++pos) {
        const SubModel& sub = *subspecs[pos];
        sub.subspec->calc(xs, own_params(sub, params), scratch + begin);
        const double w = weight_of(sub);
        for (std::size_t j = 0; j < wanted.size(); ++j)
            if (wanted[j] == pos)
                for (std::size_t i = begin; i < end; ++i)
                    curves[j][i] = baselines[i] + w * scratch[i];
        for (std::size_t i = begin; i < end; ++i) out[i] += w * scratch[i];
        // Only now, after the curve was written: otherwise the curve of a baseline would contain
        // its own values twice.
        if (sub.baseline)
            for (std::size_t i = begin; i < end; ++i) baselines[i] += w * scratch[i];
    }
    for (std::size_t j = 0; j < wanted.size(); ++j)
        if (wanted[j] >= subspecs.size())
            std::copy(baselines + begin, baselines + end, curves[j].begin() + begin);
}

void SpectrumModel::calc_with_subspecs(std::span<const double> x, std::span<const double> params,
                                       std::span<double> out, std::span<const std::size_t> wanted,
                                       std::span<const std::span<double>> curves) const {
    std::fill(out.begin(), out.end(), 0.0);
    for (const std::span<double> c : curves.first(wanted.size()))
        std::fill(c.begin(), c.end(), 0.0);
    if (subspecs.empty()) return;
    const std::size_t n = x.size();
    // The first n values take the current sub-spectrum, the second n the running sum of baselines;
    // chunks use the same positions in both halves.
    const std::unique_ptr<double[]> scratch(new double[2 * n]);
    each_chunk(n, parallel_allowed(), [&](std::size_t begin, std::size_t end) {
        curves_chunk(begin, end, x, params, scratch.get(), scratch.get() + n, out, wanted, curves);
    });
}

void SpectrumModel::calc_subspec(std::size_t subspec, std::span<const double> x,
                                 std::span<const double> params, std::span<double> out) const {
    // An index beyond the list never matches, which leaves the baselines alone.
    run_chunks(x, params, out, std::min(subspec, all_subspecs - 1), parallel_allowed());
}

// Gives one point of a distribution on top of a baseline; for another kind of sub-spectrum it
// falls back to the whole curve. An index beyond the list leaves `out` untouched, whereas
// calc_subspec would give the baselines.
void SpectrumModel::calc_component(std::size_t subspec, std::size_t point,
                                   std::span<const double> x, std::span<const double> params,
                                   std::span<double> out) const {
    if (subspec >= subspecs.size()) return;
    const SubModel& sub = *subspecs[subspec];
    const IDistribution* d = as_distribution(sub.subspec.get());
    if (!d) {
        calc_subspec(subspec, x, params, out);
        return;
    }
    std::fill(out.begin(), out.end(), 0.0);
    // The baseline is written straight into `out`. As calc overwrites, the loop must end after the
    // first one; a second would erase it.
    for (const SubModelPtr& b : subspecs) {
        if (b->baseline) {
            b->subspec->calc(x, own_params(*b, params), out.data());
            break;
        }
    }
    std::vector<double> scratch(x.size(), 0.0);
    dist_calc_point(*d, point, x, own_params(sub, params), scratch.data());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] += scale * scratch[i];
}

void SpectrumModel::calc_derivs(std::span<const double> x, std::span<const double> params,
                                std::span<const std::vector<double>> expr_gradients,
                                std::span<double> values, JacobianView J) const {
    derivs(x, params, expr_gradients, nullptr, false, values, J);
}

void SpectrumModel::calc_selected_derivs(std::span<const double> x, std::span<const double> params,
                                         std::span<const std::vector<double>> expr_gradients,
                                         std::span<const bool> selected, std::span<double> values,
                                         JacobianView J,
                                         std::span<const double> row_weights) const {
    const std::size_t n = x.size();
    const double* weights = row_weights.empty() ? nullptr : row_weights.data();
    const DependencyGraph& g = dependency_graph();
    // Folding moves a dependent's column onto its source, so one linked parameter suffices to
    // require the full matrix; the compact one has no room for a dependent that is not selected.
    const bool linked = std::any_of(g.order.begin(), g.order.end(),
                                    [](const DepNode& node) { return is_param_node(node); });
    if (!linked) {
        derivs(x, params, expr_gradients, selected.data(), true, values, J, weights);
        return;
    }
    // Linked columns are folded onto their sources: through all columns.
    const std::unique_ptr<double[]> all(new double[n * param_count_]);
    // The memory behind D is not initialised: columns neither selected nor linked stay unwritten
    // and must not be read.
    const JacobianView D{all.get(), param_count_, n, param_count_};
    // Runs without row weights; the packing loop below applies them once.
    derivs(x, params, expr_gradients, selected.data(), false, values, D);
    for (std::size_t i = 0; i < n; ++i) {
        double* row = J.row(i);
        const double rw = row_weight(weights, i);
        // c counts the selected columns passed so far: with parameters 0 and 2 of three selected,
        // they land in columns 0 and 1.
        for (std::size_t p = 0, c = 0; p < param_count_; ++p)
            if (selected[p]) row[c++] = D(i, p) * rw;
    }
}

void SpectrumModel::derivs(std::span<const double> x, std::span<const double> params,
                           std::span<const std::vector<double>> expr_gradients,
                           const bool* selected, bool compact, std::span<double> values,
                           JacobianView J, const double* row_weights) const {
    std::fill(values.begin(), values.end(), 0.0);
    if (subspecs.empty()) return;
    const std::size_t n = x.size();
    const DependencyGraph& g = dependency_graph();

    // The columns computed: the selected ones and those of linked
    // parameters, which are folded onto their sources below.
    boost::container::small_vector<bool, 64> wanted;
    if (selected) {
        wanted.assign(selected, selected + param_count_);
        // A dependent's column is needed even if it was not selected, as its source receives part
        // of its derivative from there. In compact form the order holds no such node, so the
        // columns stay exactly the selected ones.
        for (const DepNode& node : g.order)
            if (const ParamRef* p = std::get_if<ParamRef>(&node))
                wanted[subspecs[p->position]->first_param + p->param] = true;
    }

    // One buffer serves the sub-spectra in turn, sized for the largest: a record has one value and
    // at most `widest` partials.
    std::size_t widest = 0;
    for (const SubModelPtr& sub : subspecs) widest = std::max(widest, sub->param_count);
    // Every sub-spectrum overwrites its records: no initial values needed.
    const std::unique_ptr<double[]> scratch(new double[(widest + 1) * n]);

    std::size_t next = 0;  // the next column of a compact J
    for (const SubModelPtr& sp : subspecs) {
        const SubModel& sub = *sp;
        const std::size_t np = sub.param_count;
        const std::size_t f = sub.first_param;
        const double w = weight_of(sub);
        if (!selected) {
            sub.subspec->calcDerivs(x, own_params(sub, params),
                                    std::span<double>(scratch.get(), (np + 1) * n));
            add_records(scratch.get(), n, np, w, row_weights, values.data(), J, f);
            continue;
        }
        // The wanted partials, in increasing order, and their columns.
        const std::span<const bool> own(wanted.data() + f, np);
        boost::container::small_vector<std::size_t, 32> index, cols;
        // `index` counts within the sub-spectrum, `cols` within J. If a first sub-spectrum with 3
        // parameters has 1 and 2 wanted and a second has 0, the columns are 0, 1 and 2 in compact
        // form, otherwise 1, 2 and 3.
        for (std::size_t j = 0; j < np; ++j) {
            if (!own[j]) continue;
            index.push_back(j);
            cols.push_back(compact ? next++ : f + j);
        }
        // With a count of 0 the sub-spectrum is still evaluated below, since its value belongs to
        // the curve.
        const std::size_t count = cols.size();
        if (const ISubSpecSelectedDerivs* some = sub.selected_derivs) {
            // Straight into the consecutive columns where the type can.
            if (compact &&
                some->addSelectedDerivs(x, own_params(sub, params), own,
                                        DerivRows{w, row_weights, values.data(),
                                                  J.data + (count ? cols[0] : 0), J.stride}))
                continue;
            // Per point the value and the wanted partials.
            const std::size_t stride = count + 1;
            // Reached at full width or when addSelectedDerivs returned false. A refused call must
            // not have added to the values, or the curve would count this sub-spectrum twice.
            some->calcSelectedDerivs(x, own_params(sub, params), own,
                                     std::span<double>(scratch.get(), stride * n));
            if (compact) {
                // The columns follow one another.
                add_records(scratch.get(), n, count, w, row_weights, values.data(), J,
                            count ? cols[0] : 0);
            } else {
                // Wanted columns may have gaps at full width, so each partial goes through `cols`;
                // add_records needs them consecutive.
                for (std::size_t i = 0; i < n; ++i) {
                    const double* rec = scratch.get() + i * stride;
                    values[i] += w * rec[0];
                    double* row = J.row(i);
                    const double rw = row_weight(row_weights, i);
                    for (std::size_t c = 0; c < count; ++c) row[cols[c]] = w * rec[1 + c] * rw;
                }
            }
        } else {
            sub.subspec->calcDerivs(x, own_params(sub, params),
                                    std::span<double>(scratch.get(), (np + 1) * n));
            for (std::size_t i = 0; i < n; ++i) {
                const double* rec = scratch.get() + i * (np + 1);
                values[i] += w * rec[0];
                double* row = J.row(i);
                const double rw = row_weight(row_weights, i);
                for (std::size_t c = 0; c < count; ++c) row[cols[c]] = w * rec[1 + index[c]] * rw;
            }
        }
    }

    // Dependents come after their sources in the order, so walking it
    // backwards moves every column onto its source before the source's own
    // column moves on along the chain. Columns not computed stay as they are.
    for (auto it = g.order.rbegin(); it != g.order.rend(); ++it) {
        const ParamRef* node = std::get_if<ParamRef>(&*it);
        if (!node) continue;
        const SubModel& sub = *subspecs[node->position];
        const ParamLink& link = sub.links[node->param];
        const std::size_t d = sub.first_param + node->param;
        if (const ParamRef* src = link.param_source()) {
            const std::size_t s = subspecs[src->position]->first_param + src->param;
            // A source column that is not wanted was not computed and must not be added to. With
            // factor 2, a source entry of 1 and a dependent entry of 3 the source ends at 7.
            if (!selected || wanted[s])
                for (std::size_t i = 0; i < n; ++i) J(i, s) += link.factor * J(i, d);
        } else if (const std::size_t* e = link.expression_source()) {
            // An expression without a gradient passes nothing on, but the dependent's column is
            // still cleared below.
            if (*e < expr_gradients.size() && *e < expressions.size()) {
                const std::vector<double>& ge = expr_gradients[*e];
                for (std::size_t m : expressions[*e].read_params) {
                    if (selected && !wanted[m]) continue;
                    // Chain rule: the dependent changes with m by factor * gm. A gradient shorter
                    // than the parameter vector counts as 0 beyond its end.
                    const double gm = m < ge.size() ? ge[m] : 0.0;
                    for (std::size_t i = 0; i < n; ++i) J(i, m) += link.factor * gm * J(i, d);
                }
            }
        }
        // A linked parameter does not vary by itself; its effect now sits in the source columns,
        // and leaving it here would count it twice.
        for (std::size_t i = 0; i < n; ++i) J(i, d) = 0.0;
    }
}

}  // namespace ost
