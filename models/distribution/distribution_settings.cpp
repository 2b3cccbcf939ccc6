// Settings text of a distribution and the edits of its ranges and points.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/text/shortest.h"
#include "models/distribution/distribution.h"

namespace ost {

namespace {

// Reads the ';'-separated fields of a settings text; never reads past it.
class SettingsReader {
public:
    explicit SettingsReader(std::u16string_view text) : t_(text) {}

    // A missing separator throws, whereas a bad number makes the read functions return false; a
    // caller of load can meet both kinds of failure.
    void semicolon() {
        skip_blanks();
        if (pos_ >= t_.size() || t_[pos_] != u';') throw std::runtime_error("semicolon expected");
        ++pos_;
    }
    // False when no number stands here.
    bool read_u64(uint64_t& v) {
        // The whole token must be the number: "12x" and "1.5" fail here, as do "-1" and a value
        // past 64 bits.
        const std::string s = token();
        if (s.empty()) return false;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return r.ec == std::errc() && r.ptr == s.data() + s.size();
    }
    bool read_double(double& v) {
        const std::string s = token();
        if (s.empty()) return false;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return r.ec == std::errc() && r.ptr == s.data() + s.size();
    }
    std::u16string_view rest() const {
        std::u16string_view r = t_.substr(pos_);
        const size_t z = r.find(u'\0');
        return z == std::u16string_view::npos ? r : r.substr(0, z);
    }

private:
    void skip_blanks() {
        while (pos_ < t_.size() &&
               (t_[pos_] == u' ' || t_[pos_] == u'\t' || t_[pos_] == u'\r' || t_[pos_] == u'\n'))
            ++pos_;
    }
    // The characters of one number, up to the next separator.
    std::string token() {
        skip_blanks();
        std::string s;
        while (pos_ < t_.size()) {
            const char16_t c = t_[pos_];
            const bool part = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                              (c >= u'A' && c <= u'Z') || c == u'.' || c == u'+' || c == u'-';
            if (!part) break;
            s += static_cast<char>(c);
            ++pos_;
        }
        // from_chars refuses a leading plus, so one is dropped here.
        if (!s.empty() && s.front() == '+') s.erase(0, 1);
        return s;
    }

    std::u16string_view t_;
    size_t pos_ = 0;
};

// Linear interpolation of v at m; 0 outside [0, N).
double sample_intensity(const std::vector<double>& v, double m) {
    const size_t n = v.size();
    // NaN is returned before the cast below, which is undefined for it. The last point holds for
    // one step more: with v = {0, 2, 4}, m = 1.5 gives 3, m = 2.7 gives 4 and m = 3 gives 0.
    if (std::isnan(m)) return m;
    if (m < 0 || m >= static_cast<double>(n)) return 0;
    if (m >= static_cast<double>(n - 1)) return v[n - 1];
    const size_t a = static_cast<size_t>(std::floor(m));
    return v[a] + (m - static_cast<double>(a)) * (v[a + 1] - v[a]);
}

// Linear interpolation of v at m with the ends held.
double sample_held(const std::vector<double>& v, double m) {
    const size_t n = v.size();
    if (std::isnan(m)) return m;
    if (m < 0) return v[0];
    if (m >= static_cast<double>(n - 1)) return v[n - 1];
    const size_t a = static_cast<size_t>(std::floor(m));
    return v[a] + (m - static_cast<double>(a)) * (v[a + 1] - v[a]);
}

double nan_to_one(double v) { return std::isnan(v) ? 1.0 : v; }

}  // namespace

bool Distribution::init(const SubSpecInitArgs& args) {
    auto* d = dynamic_cast<ISubSpecData*>(inner_.get());
    return d ? d->init(args) : true;
}

// Field order, which load depends on: N, the number of stored indices, the indices, the weights,
// the number of ranges, their pairs, then the inner model's own text if it has one. Three points
// with the one stored index 2 start with "3;1;2".
std::u16string Distribution::save() const {
    std::string s = fmt::format("{};{}", N_, stored_vars_.size());
    for (int64_t i : stored_vars_) s += fmt::format(";{}", i);
    for (double w : weights_) s += fmt::format(";{}", shortest(w));
    s += fmt::format(";{}", info_ranges_.size());
    for (const auto& r : info_ranges_) s += fmt::format(";{};{}", r.first, r.second);
    std::u16string out(s.begin(), s.end());
    if (auto* d = dynamic_cast<const ISubSpecData*>(inner_.get())) {
        out += u';';
        out += d->save();
    }
    return out;
}

bool Distribution::load(std::u16string_view text) {
    // Everything before the inner text is parsed into locals first, so a refused or cut-off text
    // leaves the layout as it was. The inner model loads last: when it returns false, the new
    // layout is already in place.
    SettingsReader in(text);
    uint64_t n = 0, k = 0;
    if (!in.read_u64(n)) return false;
    in.semicolon();
    if (!in.read_u64(k)) return false;
    // A single point has no range to spread over; a count past the cap is
    // not a layout a fit can hold.
    if (n < min_points || k == 0 || n > max_points || k > max_points) return false;
    // Allocated only after the caps are checked, so a huge count in the text cannot ask for a huge
    // buffer.
    std::vector<int64_t> idx(k);
    for (auto& i : idx) {
        in.semicolon();
        uint64_t v;
        if (!in.read_u64(v)) return false;
        // Clamped so that the cast cannot turn a large index negative.
        i = static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX));
    }
    std::vector<double> w(n);
    for (auto& x : w) {
        in.semicolon();
        if (!in.read_double(x)) return false;
    }
    in.semicolon();
    uint64_t m = 0;
    if (!in.read_u64(m)) return false;
    PointRanges ranges;
    for (uint64_t r = 0; r < m; ++r) {
        uint64_t a, b;
        in.semicolon();
        if (!in.read_u64(a)) return false;
        in.semicolon();
        if (!in.read_u64(b)) return false;
        // Unfit ranges are dropped, not refused: with n = 10, 3;7 stays while 7;3, 4;4 and 5;10
        // go.
        if (a < b && b < n) ranges.emplace_back(a, b);
    }
    auto* d = dynamic_cast<ISubSpecData*>(inner_.get());
    if (d) in.semicolon();
    setup(n, idx);
    weights_ = std::move(w);
    info_ranges_ = std::move(ranges);
    return d ? d->load(in.rest()) : true;
}

DistVarRange Distribution::var_range(std::span<const double> params) const {
    if (selected_ < 0 || static_cast<size_t>(selected_) >= var_map_.size())
        return {1, static_cast<double>(N_), u"n"};
    const auto& e = var_map_[selected_];
    return {params[e.own], params[e.own + 1],
            std::u16string(inner_->paramDesc(e.inner).name_view())};
}

DistVarRangeList Distribution::var_ranges(std::span<const double> params) const {
    DistVarRangeList r;
    r.push_back({1, static_cast<double>(N_), u"n"});
    for (const auto& e : var_map_)
        r.push_back({params[e.own], params[e.own + 1],
                     std::u16string(inner_->paramDesc(e.inner).name_view())});
    return r;
}

// Either end of a range selects its variable; any other own index clears the selection. The result
// tells whether the selection changed, not whether a variable was found.
bool Distribution::select_var(size_t q) {
    for (size_t v = 0; v < var_map_.size(); ++v) {
        const auto o = static_cast<size_t>(var_map_[v].own);
        if (q == o || q == o + 1) {
            const bool changed = selected_ != static_cast<int32_t>(v);
            selected_ = static_cast<int32_t>(v);
            return changed;
        }
    }
    const bool changed = selected_ != -1;
    selected_ = -1;
    return changed;
}

bool Distribution::is_range_param(size_t q) const {
    return std::any_of(var_map_.begin(), var_map_.end(), [q](const MapEntry& e) {
        return q == static_cast<size_t>(e.own) || q == static_cast<size_t>(e.own) + 1;
    });
}

// Moves one range end and resamples intensities and weights, so that the distribution roughly
// keeps its place on the axis instead of being stretched with the range. q must be an index into
// P. The early returns change nothing but out_p[q]; equal intensities take that way too.
void Distribution::set_range_param(size_t q, double x, std::span<const double> P,
                                   std::vector<double>& out_p, std::vector<double>& out_w) const {
    out_p.assign(P.begin(), P.end());
    out_p[q] = x;
    out_w = weights_;
    if (N_ == 0) return;
    const std::vector<double> I(P.begin() + S_, P.begin() + S_ + N_);
    const auto [mn, mx] = std::minmax_element(I.begin(), I.end());
    if (*mn == *mx) return;
    const MapEntry* hit = nullptr;
    bool left = false;
    for (const auto& e : var_map_) {
        if (static_cast<size_t>(e.own) == q) {
            hit = &e;
            left = true;
            break;
        }
        if (static_cast<size_t>(e.own) + 1 == q) {
            hit = &e;
            break;
        }
    }
    if (!hit) return;
    const size_t o = static_cast<size_t>(hit->own);
    const double L0 = P[o], R0 = P[o + 1];
    if (L0 == R0) return;
    const double n = static_cast<double>(N_);
    std::vector<double> m(N_);
    double g = 0, h = 0;
    // The other variables move their matching end by the same fraction: moving L from 0 to 5 on 0
    // … 10 takes another range 0 … 1 to 0.5 … 1.
    for (const auto& e : var_map_) {
        if (&e == hit) continue;
        const double Lj = P[e.own], Rj = P[e.own + 1];
        if (left)
            out_p[e.own] = Rj - (R0 - x) * (Rj - Lj) / (R0 - L0);
        else
            out_p[e.own + 1] = (x - L0) * (Rj - Lj) / (R0 - L0) + Lj;
    }
    if (left) {
        // g is the new left end in old point units, N to the range. With N = 10 and L going from 0
        // to 5 on 0 … 10, g = 5 and the new points sample 5, 5.5 … 9.5.
        g = n - (R0 - x) * n / (R0 - L0);
        for (size_t l = 0; l < N_; ++l) m[l] = (n - g) * static_cast<double>(l) / n + g;
    } else {
        // h is the new right end in the same units. Doubling the range with N = 10 gives h = 20,
        // so points 5 to 9 sample past the old data and get 0.
        h = (x - L0) * n / (R0 - L0);
        for (size_t l = 0; l < N_; ++l) m[l] = h * static_cast<double>(l) / n;
    }
    double sum_new = 0;
    for (size_t l = 0; l < N_; ++l) {
        const double v = nan_to_one(sample_intensity(I, m[l]));
        out_p[S_ + l] = v;
        sum_new += v;
        out_w[l] = nan_to_one(sample_held(weights_, m[l]));
    }
    // T is the old intensity that the new range still covers: all of it when the range grows, the
    // points from floor(g) on or those below floor(h) when it shrinks. When the moved end reaches
    // or passes the other one, nothing is rescaled.
    bool conserve = false;
    double T = 0;
    if (left) {
        if (g > 0 && g < n) {
            for (size_t i = static_cast<size_t>(std::floor(g)); i < N_; ++i) T += I[i];
            conserve = true;
        } else if (g < 0) {
            for (double v : I) T += v;
            conserve = true;
        }
    } else {
        if (h > 0 && h < n) {
            const size_t end = static_cast<size_t>(std::floor(h));
            for (size_t i = 0; i < end; ++i) T += I[i];
            conserve = true;
        } else if (h >= n) {
            for (double v : I) T += v;
            conserve = true;
        }
    }
    if (conserve && sum_new > 0)
        for (size_t l = 0; l < N_; ++l) out_p[S_ + l] *= T / sum_new;
}

void Distribution::resample_points(size_t n, std::span<const double> P, std::vector<double>& out) {
    if (n == N_ || n == 0 || N_ == 0) return;
    const std::vector<double> I(P.begin() + S_, P.begin() + S_ + N_);
    double T = 0;
    for (double v : I) T += v;
    // New point h sits at h/(n−1) of the range, where the old points sit at
    // k/(N−1): it takes the old position h·(N−1)/(n−1), ends onto ends.
    const double stretch = n > 1 ? static_cast<double>(N_ - 1) / static_cast<double>(n - 1) : 0.0;
    std::vector<double> w(n);
    out.assign(P.begin(), P.begin() + S_);
    out.resize(S_ + n, 0.0);
    double sum = 0;
    for (size_t h = 0; h < n; ++h) {
        // From 5 to 9 points the stretch is 0.5, so new point 3 samples halfway between old points
        // 1 and 2.
        const double c = static_cast<double>(h) * stretch;
        w[h] = nan_to_one(sample_held(weights_, c));
        out[S_ + h] = sample_intensity(I, c);
        sum += out[S_ + h];
    }
    // Replaced only after the loop, which samples the old weights at positions derived from the
    // old N_.
    weights_ = std::move(w);
    N_ = n;
    build_intensity_params();
    // Ranges that reach past the last point would not load back.
    std::erase_if(info_ranges_, [n](const auto& r) { return r.second >= n; });
    // Restores the old sum of intensities, so that a new point count does not change it. Samples
    // whose sum is not positive stay as they are.
    if (sum > 0)
        for (size_t h = 0; h < n; ++h) out[S_ + h] *= T / sum;
}

}  // namespace ost
