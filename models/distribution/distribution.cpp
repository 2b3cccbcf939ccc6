/*
 * Sums N_ copies of an inner spectrum model, each with its own area, while chosen parameters run
 * linearly from an L end to an R end across the copies. setup must run before any calculation: it
 * builds the maps that translate own parameter indexes to inner ones. Own parameters are S_ shape
 * entries in inner order, then N_ point intensities. Calculations, derivatives, line positions and
 * graphs fill an inner parameter vector through these maps and hand it to the inner model;
 * optional abilities of that model are found by dynamic_cast.
 */
#include "models/distribution/distribution.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <boost/container/small_vector.hpp>

#include "core/subspec/sub_spec_impl.h"
#include "models/distribution/distribution_statistics.h"

namespace ost {

namespace {

bool contains(std::u16string_view s, std::u16string_view what) {
    return s.find(what) != std::u16string_view::npos;
}

// The fitted-by-default rule of range ends: off for the field of a sextet,
// the quadrupole shift of a doublet and the shift of a singlet.
bool range_end_off(std::u16string_view model_name, std::u16string_view param_name) {
    if (param_name.empty()) return false;
    // Only the first letter is compared, so H₀ counts as a field just as H does.
    const char16_t c = param_name.front();
    return (contains(model_name, u"sextet") && c == u'H') ||
           (contains(model_name, u"doublet") && c == u'ε') ||
           (contains(model_name, u"singlet") && c == u'δ');
}

// The suffix is kept at the cost of the name: H₀ becomes H₀L, while a name of seven characters
// loses its last one. The suffix then sits at index 6 and the zero at 7, so the two ends of a
// range stay distinguishable.
ParamDesc with_suffix(const ParamDesc& d, char16_t suffix) {
    ParamDesc r = d;
    size_t len = d.name_view().size();
    // Room for the suffix and the terminating zero.
    if (len > 6) len = 6;
    r.name[len] = suffix;
    r.name[len + 1] = 0;
    return r;
}

// One term of a point's partials: sum column += factor · record place.
struct SumTerm {
    size_t column, place;
    double factor;
};

// Adds the terms of one point, record by record. Each sum takes at most one
// term per point, so the order of the terms does not change the sums; a
// factor of 1 leaves its term's bits.
template <size_t T>
void add_terms(const SumTerm* terms, const double* d, size_t Q, size_t n, double* sum, size_t C) {
    // Local copies cannot be changed by the writes through o, so the terms need not be read again
    // for every record.
    size_t col[T], place[T];
    double factor[T];
#pragma GCC unroll 8
    for (size_t i = 0; i < T; ++i) {
        col[i] = terms[i].column;
        place[i] = terms[i].place;
        factor[i] = terms[i].factor;
    }
    for (size_t j = 0; j < n; ++j) {
        const double* r = d + j * Q;
        double* o = sum + j * C;
#pragma GCC unroll 8
        for (size_t i = 0; i < T; ++i) o[col[i]] += factor[i] * r[place[i]];
    }
}

// Hands the common small counts to loops of fixed length. d holds n records of Q values and sum
// holds n records of C values.
void add_point_terms(std::span<const SumTerm> terms, const double* d, size_t Q, size_t n,
                     double* sum, size_t C) {
    switch (terms.size()) {
        case 1:
            return add_terms<1>(terms.data(), d, Q, n, sum, C);
        case 2:
            return add_terms<2>(terms.data(), d, Q, n, sum, C);
        case 3:
            return add_terms<3>(terms.data(), d, Q, n, sum, C);
        case 4:
            return add_terms<4>(terms.data(), d, Q, n, sum, C);
        case 5:
            return add_terms<5>(terms.data(), d, Q, n, sum, C);
        default:
            // Other counts go term by term over all records, which gives the same sums.
            for (const SumTerm& a : terms)
                for (size_t j = 0; j < n; ++j)
                    sum[j * C + a.column] += a.factor * d[j * Q + a.place];
    }
}

}  // namespace

Distribution::Distribution(SubSpecPtr inner) : inner_(std::move(inner)) {
    if (!inner_) throw std::runtime_error("Unsupported model for distribution");
    M_ = inner_->paramCount();
    // The inner model must report its areas, count all its parameters as shape parameters and have
    // exactly one area. point_params relies on the last: it writes each point's intensity into
    // that single slot.
    auto* aa = dynamic_cast<const IAAParam*>(inner_.get());
    if (!aa || inner_->shapeParamCount() != M_)
        throw std::runtime_error("Unsupported model for distribution");
    const AreaParamList area = aa->areaParams();
    if (area.size() != 1) throw std::runtime_error("Unsupported model for distribution");
    area_index_ = area[0];
}

void Distribution::check_point_count(uint64_t n) {
    if (n < min_points || n > max_points)
        throw std::runtime_error(
            fmt::format("A distribution needs {} to {} points, not {}", min_points, max_points, n));
}

// The result has no points or parameter table until setup is called on it.
SubSpecPtr make_distribution(SubSpecPtr inner) {
    return SubSpecPtr(new Distribution(std::move(inner)));
}

void Distribution::setup(size_t n, std::span<const int64_t> indices) {
    // Checked before anything is cleared, so a rejected count leaves the previous setup intact.
    check_point_count(n);
    var_map_.clear();
    common_map_.clear();
    table_.clear();
    N_ = n;
    // Kept as given, so that clone can repeat this setup.
    stored_vars_.assign(indices.begin(), indices.end());
    weights_.assign(n, 1.0);
    const std::u16string nm = name();
    for (size_t i = 0; i < M_; ++i) {
        // The area gets no shape entry; the point intensities after S_ take its place.
        if (static_cast<int64_t>(i) == area_index_) continue;
        const ParamDesc& d = inner_->paramDesc(i);
        // The loop follows the inner order and only asks whether an index is listed, so the order
        // of indices and repeated entries make no difference, and listing the area has no effect.
        const bool distributed =
            std::find(indices.begin(), indices.end(), static_cast<int64_t>(i)) != indices.end();
        if (distributed) {
            // The own index is the table size before the push, and R always follows L at own + 1,
            // which the other methods rely on. With the area at inner 0, inner 1 distributed and
            // inner 2 common, L and R get 0 and 1, the common one gets 2 and S_ is 3; five points
            // then use 3 to 7.
            var_map_.push_back({static_cast<int64_t>(i), static_cast<int64_t>(table_.size())});
            ParamDesc l = with_suffix(d, u'L');
            ParamDesc r = with_suffix(d, u'R');
            if (range_end_off(nm, d.name_view())) l.freeByDefault = r.freeByDefault = false;
            table_.push_back(l);
            table_.push_back(r);
        } else {
            common_map_.push_back({static_cast<int64_t>(i), static_cast<int64_t>(table_.size())});
            table_.push_back(d);
        }
    }
    // Must be set before the call below, which cuts the table back to S_ entries.
    S_ = table_.size();
    build_intensity_params();
}

// Gives the indexes in effect, in inner order, which can differ from the list passed to setup.
std::vector<int64_t> Distribution::distributed_params() const {
    std::vector<int64_t> out;
    out.reserve(var_map_.size());
    for (const auto& e : var_map_) out.push_back(e.inner);
    return out;
}

void Distribution::build_intensity_params() {
    {
        std::lock_guard lock(export_mutex_);
        exported_.reset();
    }
    // Drops intensity rows of an earlier build, so that a repeated call does not append a second
    // set.
    table_.resize(S_);
    table_.reserve(S_ + N_);
    for (uint64_t k = 0; k < N_; ++k) {
        const std::string s = "I" + std::to_string(k);
        std::u16string w(s.begin(), s.end());
        if (w.size() > 7) w.resize(7);
        table_.push_back(make_param_desc(w, u"%.3f", quantity::any, 0, param_inf, true));
    }
}

// Spreads the points evenly over 0 to 1 with both ends included: five points give 0, 0.25, 0.5,
// 0.75 and 1. The test also avoids 0/0 for one point.
double Distribution::t_of(size_t k) const {
    // A single point sits at the L end.
    return N_ > 1 ? static_cast<double>(k) / static_cast<double>(N_ - 1) : 0.0;
}

// Writes only the distributed parameters and the area. The caller must size v to M_ and fill the
// common entries first; they then hold for all points.
void Distribution::point_params(size_t k, std::span<const double> params,
                                std::vector<double>& v) const {
    const double t = t_of(k);
    for (const auto& e : var_map_) {
        const double l = params[e.own], r = params[e.own + 1];
        // With equal ends this gives l exactly at every t. For l = 0, r = 50 and the second of
        // five points the value is 12.5.
        v[e.inner] = (r - l) * t + l;
    }
    v[area_index_] = params[S_ + k];
}

void Distribution::calc(std::span<const double> x, std::span<const double> params,
                        double* out) const {
    std::fill(out, out + x.size(), 0.0);
    std::vector<double> v(M_, 0.0);
    for (const auto& e : common_map_) v[e.inner] = params[e.own];
    std::vector<double> curve(x.size());
    for (size_t k = 0; k < N_; ++k) {
        point_params(k, params, v);
        // curve is not cleared between points, so the inner calc has to overwrite it rather than
        // add to it.
        inner_->calc(x, v, curve.data());
        for (size_t j = 0; j < x.size(); ++j) out[j] += curve[j];
    }
}

void Distribution::calcDerivs(std::span<const double> x, std::span<const double> params,
                              std::span<double> out) const {
    // A record is the value followed by one partial per parameter, hence the + 1 here and in every
    // column index below.
    const size_t P = paramCount() + 1;
    const size_t Q = M_ + 1;
    std::fill(out.begin(), out.end(), 0.0);
    std::vector<double> v(M_, 0.0);
    for (const auto& e : common_map_) v[e.inner] = params[e.own];
    std::vector<double> block(x.size() * Q);
    for (size_t k = 0; k < N_; ++k) {
        point_params(k, params, v);
        inner_->calcDerivs(x, v, block);
        const double t = t_of(k);
        for (size_t j = 0; j < x.size(); ++j) {
            const double* d = &block[j * Q];
            double* o = &out[j * P];
            o[0] += d[0];
            for (const auto& e : common_map_) o[1 + e.own] += d[1 + e.inner];
            for (const auto& e : var_map_) {
                // A point's value is (1 − t)·L + t·R, so the inner partial is split between the
                // ends by these weights; 2 + e.own is the column of R. At t = 0.25 L gets 0.75 of
                // it and R 0.25.
                o[1 + e.own] += (1 - t) * d[1 + e.inner];
                o[2 + e.own] += t * d[1 + e.inner];
            }
            // Assigned, not added: intensity k acts on point k alone, and the other points leave
            // its column at 0.
            o[1 + S_ + k] = d[1 + area_index_];
        }
    }
}

// Writes records of the value followed by the selected partials only, in parameter order. The
// inner model is asked for as few partials as each point needs, and its records are then mapped to
// output columns by a short list of terms.
void Distribution::calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                                      std::span<const bool> selected, std::span<double> out) const {
    const size_t n = x.size();
    if (n == 0) return;
    // Column of each selected own parameter in an output record.
    std::vector<size_t> column(S_ + N_, 0);
    // Column 0 is the value, so a 0 in column can mean "not selected". Flags 1, 0, 1 give columns
    // 1, 0, 2 and a record length P of 3.
    size_t P = 1;
    for (size_t j = 0; j < S_ + N_; ++j)
        if (selected[j]) column[j] = P++;
    // The value and the shape columns (the first C of every record) are
    // sums over the points, grown from zero in records of their own (a few
    // cache lines for all points); every point writes its intensity's
    // column once.
    const auto C = static_cast<size_t>(
        1 + std::count(selected.begin(), selected.begin() + static_cast<std::ptrdiff_t>(S_), true));
    std::vector<double> sum(C * n, 0.0);

    // The inner partials needed at every point; the area's only where its
    // point intensity is selected.
    std::unique_ptr<bool[]> wanted(new bool[M_]());
    for (const auto& e : common_map_) wanted[e.inner] = selected[e.own];
    // One inner partial serves both ends, so it is needed as soon as either is selected.
    for (const auto& e : var_map_) wanted[e.inner] = selected[e.own] || selected[e.own + 1];
    // Null if the inner model has no selected derivatives; full records from calcDerivs are used
    // then.
    const auto* some = dynamic_cast<const ISubSpecSelectedDerivs*>(inner_.get());

    // The partials asked of the inner model: the wanted ones, made an odd
    // count where one more parameter is there. Its dual numbers have odd
    // widths, so an odd count fills one exactly and its records are written
    // in place instead of through a copy; the extra partial, read by
    // nobody, takes a slot the dual computes anyway. Only the area's partial
    // differs between points: one set for points whose area is selected
    // (asks[1]) and one for the others (asks[0]), each with the place of
    // every inner parameter in a record and the record's length.
    struct Ask {
        std::unique_ptr<bool[]> flags;
        std::vector<size_t> place;
        size_t Q = 0;
    };
    std::array<Ask, 2> asks;
    for (size_t area = 0; area < 2; ++area) {
        Ask& a = asks[area];
        a.flags.reset(new bool[M_]());
        std::copy_n(wanted.get(), M_, a.flags.get());
        a.flags[area_index_] = area != 0;
        if (std::count(a.flags.get(), a.flags.get() + M_, true) % 2 == 0) {
            // If every flag is already set there is no spare to add and the count stays even. The
            // spare may be the area's flag, which does no harm as its column is not selected for
            // those points.
            bool* spare = std::find(a.flags.get(), a.flags.get() + M_, false);
            if (spare != a.flags.get() + M_) *spare = true;
        }
        a.place.resize(M_);
        size_t q = 1;
        for (size_t i = 0; i < M_; ++i) {
            // q grows only past set flags, so a place is meaningful only for a flagged parameter.
            // Flags 1, 0, 1, 1 give places 1, 2, 2, 3 and Q = 4. Full records simply keep
            // parameter i at 1 + i.
            a.place[i] = some ? q : 1 + i;
            q += a.flags[i] ? 1 : 0;
        }
        a.Q = some ? q : M_ + 1;
    }

    std::vector<double> v(M_, 0.0);
    for (const auto& e : common_map_) v[e.inner] = params[e.own];
    // Sized for full records, so it holds the shorter selected ones of either set too.
    std::vector<double> block(n * (M_ + 1));
    // Per point k: the sums into output columns, each a factor times a
    // place in an inner record (1 or the range ends' 1 − t and t).
    boost::container::small_vector<SumTerm, 16> terms;
    for (size_t k = 0; k < N_; ++k) {
        point_params(k, params, v);
        wanted[area_index_] = selected[S_ + k];
        const Ask& ask = asks[selected[S_ + k] ? 1 : 0];
        // Place of each inner parameter in an inner record.
        const auto place = [&](int64_t i) { return ask.place[static_cast<size_t>(i)]; };
        // The stride can change from point to point, as the two sets may differ in length.
        const size_t Q = ask.Q;
        if (some) {
            some->calcSelectedDerivs(x, v, std::span<const bool>(ask.flags.get(), M_),
                                     std::span<double>(block.data(), n * Q));
        } else {
            inner_->calcDerivs(x, v, block);
        }
        const double t = t_of(k);
        terms.clear();
        // The value itself: place 0 of the inner record goes to column 0 with factor 1.
        terms.push_back({0, 0, 1.0});
        for (const auto& e : common_map_)
            if (column[e.own]) terms.push_back({column[e.own], place(e.inner), 1.0});
        for (const auto& e : var_map_) {
            // Needed before place is asked for: with neither end selected the partial may not be
            // in the record.
            if (!wanted[e.inner]) continue;
            const size_t q = place(e.inner);
            if (column[e.own]) terms.push_back({column[e.own], q, 1 - t});
            if (column[e.own + 1]) terms.push_back({column[e.own + 1], q, t});
        }
        const size_t area_column = column[S_ + k];
        add_point_terms({terms.data(), terms.size()}, block.data(), Q, n, sum.data(), C);
        if (area_column) {
            const size_t area_place = place(area_index_);
            // These columns start at C, behind the summed ones, and are written straight to the
            // output because only point k contributes to them.
            for (size_t j = 0; j < n; ++j) out[j * P + area_column] = block[j * Q + area_place];
        }
    }
    // Copies each sum record to the head of its output record. Only the first C entries are
    // touched, so the intensity columns written above stay.
    for (size_t j = 0; j < n; ++j) std::copy_n(&sum[j * C], C, &out[j * P]);
}

// Gives the share of one point, with its own intensity, in the sum formed by calc. An index past
// the last point leaves out untouched.
void Distribution::calc_point(size_t k, std::span<const double> x, std::span<const double> params,
                              double* out) const {
    if (k >= N_) return;
    std::vector<double> v(M_, 0.0);
    for (const auto& e : common_map_) v[e.inner] = params[e.own];
    point_params(k, params, v);
    inner_->calc(x, v, out);
}

void Distribution::initialGuess(const SpectrumEstimate& estimate, std::span<double> params) const {
    std::vector<double> v(M_, 0.0);
    // The inner guess supplies the shape; its area is not used, as the intensities are set below.
    inner_->initialGuess(estimate, v);
    for (const auto& e : common_map_) params[e.own] = v[e.inner];
    const std::u16string nm = name();
    for (const auto& e : var_map_) {
        const double val = v[e.inner];
        // Equal ends make all points start alike. The three cases below open a range from 0 to
        // beyond the guess instead: a sextet field of 33 gives the ends 0 and 83.
        double l = val, r = val;
        const std::u16string_view pn = table_[e.own].name_view();
        const char16_t c = pn.empty() ? 0 : pn.front();
        if (contains(nm, u"sextet") && c == u'H') {
            l = 0;
            r = val + 50;
        } else if (contains(nm, u"doublet") && c == u'ε') {
            l = 0;
            r = val + 0.5;
        } else if (contains(nm, u"singlet") && c == u'δ') {
            l = 0;
            r = val + 0.5;
        }
        params[e.own] = l;
        params[e.own + 1] = r;
    }
    // Equal shares that add up to 1; five points get 0.2 each.
    for (size_t k = 0; k < N_; ++k) params[S_ + k] = 1.0 / static_cast<double>(N_);
}

// The reference points into table_, so it must not be kept across a later setup.
const ParamDesc& Distribution::paramDesc(size_t index) const {
    if (index >= table_.size()) detail::throw_param_index_out_of_range();
    return table_[index];
}

// The inner name stays part of the text, which setup and initialGuess search for sextet, doublet
// or singlet.
std::u16string Distribution::name() const { return u"[D] " + inner_->name(); }

// Translates the inner layout to own indexes. The area is left out, and so are the point
// intensities.
std::vector<int64_t> Distribution::paramGroups() const {
    std::vector<int64_t> out;
    for (int64_t g : inner_->paramGroups()) {
        if (g == param_group_separator) {
            if (!out.empty()) out.push_back(param_group_separator);
            continue;
        }
        if (g == area_index_) continue;
        bool done = false;
        for (const auto& e : var_map_)
            if (e.inner == g) {
                // L and R form a group of their own, with a separator on both sides. If the inner
                // layout has one there too, separators can follow each other.
                out.insert(out.end(),
                           {param_group_separator, e.own, e.own + 1, param_group_separator});
                done = true;
                break;
            }
        if (done) continue;
        for (const auto& e : common_map_)
            if (e.inner == g) {
                out.push_back(e.own);
                break;
            }
    }
    return out;
}

SubSpecPtr Distribution::clone() const {
    SubSpecPtr c(new Distribution(inner_->clone()));
    auto* d = static_cast<Distribution*>(c.get());
    if (N_ != 0) {  // a distribution not set up yet clones as one
        d->setup(N_, std::span<const int64_t>(stored_vars_.data(), stored_vars_.size()));
        // Copied after setup, which resets all weights to 1.
        d->weights_ = weights_;
    }
    return c;
}

AreaParamList Distribution::areaParams() const {
    AreaParamList r;
    // With S_ = 3 and five points these are the indexes 3 to 7.
    for (uint64_t k = 0; k < N_; ++k) r.push_back(static_cast<int64_t>(S_ + k));
    return r;
}

std::pair<bool, std::vector<double>> Distribution::end_params(
    std::span<const double> params) const {
    // Two inner parameter sets back to back: the L ends in the first M_ entries, the R ends in the
    // rest. differs stays false if all ranges have equal ends, so the callers can skip the second
    // set.
    std::vector<double> v(2 * M_, 0.0);
    bool differs = false;
    for (const auto& e : common_map_) v[e.inner] = v[M_ + e.inner] = params[e.own];
    for (const auto& e : var_map_) {
        v[e.inner] = params[e.own];
        v[M_ + e.inner] = params[e.own + 1];
        if (params[e.own] != params[e.own + 1]) differs = true;
    }
    // No single intensity belongs to an end of the range, so both sets use an area of 1.
    v[area_index_] = v[M_ + area_index_] = 1.0;
    return {differs, std::move(v)};
}

LinePosGroups Distribution::linePositions(std::span<const double> params) const {
    auto* lp = dynamic_cast<const ILinePos*>(inner_.get());
    if (!lp) return {};
    const auto [differs, v] = end_params(params);
    const std::span<const double> all(v);
    LinePosGroups g = lp->linePositions(all.first(M_));
    // With equal ends the second set would only repeat the same lines.
    if (differs) {
        LinePosGroups r = lp->linePositions(all.subspan(M_, M_));
        g.insert(g.end(), r.begin(), r.end());
    }
    return g;
}

std::pair<double, double> Distribution::range(std::span<const double> params) const {
    auto* rg = dynamic_cast<const ISubSpecRange*>(inner_.get());
    if (!rg) return {0, 0};
    const auto [differs, v] = end_params(params);
    const std::span<const double> all(v);
    auto r = rg->range(all.first(M_));
    if (differs) {
        const auto r2 = rg->range(all.subspan(M_, M_));
        // Joins the two ends into one interval: −3 to 4 and −6 to 2 give −6 to 4. Points in
        // between are not evaluated.
        r.first = std::min(r.first, r2.first);
        r.second = std::max(r.second, r2.second);
    }
    return r;
}

std::u16string Distribution::area_expr(size_t component) const {
    // Also keeps the unsigned N_ − 1 below from wrapping round.
    if (N_ == 0) return u"()";
    // The doubled braces survive formatting as {0}, so component 2 yields the pattern [2:I{0}],
    // left for sum_of_terms to number from 0 to N_ − 1.
    return u"(" + sum_of_terms(0, N_ - 1, fmt::format(u"[{}:I{{0}}]", component)) + u")";
}

std::u16string Distribution::description() const {
    auto* d = dynamic_cast<const ISubSpecDesc*>(inner_.get());
    return d ? d->description() : std::u16string();
}

// One representative parameter set for the graphs: each range at its middle and the area as the
// sum of all intensities. Ends 0 and 50 give 25, and five intensities of 0.2 give an area of 1.
std::vector<double> Distribution::mid_range_params(std::span<const double> params) const {
    std::vector<double> v(M_, 0.0);
    for (const auto& e : common_map_) v[e.inner] = params[e.own];
    for (const auto& e : var_map_)
        v[e.inner] = (params[e.own + 1] - params[e.own]) * 0.5 + params[e.own];
    double sum = 0;
    for (uint64_t k = 0; k < N_; ++k) sum += params[S_ + k];
    v[area_index_] = sum;
    return v;
}

size_t Distribution::graphCount() const {
    auto* g = dynamic_cast<const IExtraGraph*>(inner_.get());
    return g ? g->graphCount() : 0;
}

void Distribution::graph(size_t index, std::span<const double> params, std::vector<double>& x,
                         std::vector<double>& y) const {
    auto* g = dynamic_cast<const IExtraGraph*>(inner_.get());
    // Without graphs in the inner model x and y are left as they were.
    if (g) g->graph(index, mid_range_params(params), x, y);
}

// The covariance is not used: the curve is the one from graph, and err is returned empty.
void Distribution::graphWithErrors(size_t index, std::span<const double> params, span2d,
                                   std::vector<double>& x, std::vector<double>& y,
                                   std::vector<double>& err) const {
    graph(index, params, x, y);
    err.clear();
}

void Distribution::graphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const {
    auto* g = dynamic_cast<const IExtraGraph*>(inner_.get());
    if (g) g->graphTitles(index, xLabel, title);
}

std::u16string Distribution::graphNote(std::span<const double> params) const {
    auto* g = dynamic_cast<const IExtraGraph*>(inner_.get());
    return g ? g->graphNote(mid_range_params(params)) : std::u16string();
}

}  // namespace ost
