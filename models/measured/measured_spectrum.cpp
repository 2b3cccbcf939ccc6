#include "models/measured/measured_spectrum.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <variant>

#include "core/numeric/smoothing.h"
#include "core/subspec/sub_spec_impl.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

constexpr double count_unit = 100000;  // ΔN is in units of 100000 counts

// Where a transformed velocity u falls on the axis: an exact point k, or
// between points k − 1 and k at fraction t from k − 1.
struct AxisPos {
    size_t k;
    double t;
    bool exact;

    double read(const std::vector<double>& v) const {
        return exact ? v[k] : t * v[k] + (1 - t) * v[k - 1];
    }
};

AxisPos locate(const std::vector<double>& X, double u) {
    const size_t n = X.size();
    if (!(u > X.front())) return {0, 0, true};
    if (u >= X.back()) return {n - 1, 0, true};
    const size_t k = static_cast<size_t>(std::lower_bound(X.begin(), X.end(), u) - X.begin());
    if (X[k] == u) return {k, 0, true};
    return {k, (u - X[k - 1]) / (X[k] - X[k - 1]), false};
}

// The shape needs points; a data key without numbers reads as none.
[[noreturn]] void no_points() { throw std::runtime_error(to_utf8(message(50055))); }

}  // namespace

SubSpecPtr& SpectrumM::create(SubSpecPtr& out, void* /*user_data*/, const Isotope* /*isotope*/) {
    out = SubSpecPtr(new SpectrumM);
    return out;
}

// Both paths form the value by the same expression, so they agree bit for bit.
void SpectrumM::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    const std::vector<double>& X = spectrum_.x_values;
    if (X.empty()) {
        std::fill(out, out + x.size(), 0.0);
        return;
    }
    const double S = p[0], dN = p[1], shift = p[2], Gv = p[3];
    const double sigma = emission_ ? 1.0 : -1.0;
    const double B = estimate_.baseline, A = estimate_.area;
    for (size_t i = 0; i < x.size(); ++i) {
        const double Y = locate(X, (x[i] - shift) / Gv).read(spectrum_.counts);
        out[i] = sigma * S * (Y - count_unit * dN - B) / A;
    }
}

void SpectrumM::calcDerivs(std::span<const double> x, std::span<const double> p,
                           std::span<double> out) const {
    const std::vector<double>& X = spectrum_.x_values;
    if (X.empty()) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(x.size() * 5), 0.0);
        return;
    }
    const double S = p[0], dN = p[1], shift = p[2], Gv = p[3];
    const double sigma = emission_ ? 1.0 : -1.0;
    const double B = estimate_.baseline, A = estimate_.area;
    for (size_t i = 0; i < x.size(); ++i) {
        const AxisPos at = locate(X, (x[i] - shift) / Gv);
        const double Y = at.read(spectrum_.counts);
        const double D = at.read(slope_);
        double* r = &out[i * 5];
        r[0] = sigma * S * (Y - count_unit * dN - B) / A;
        r[1] = sigma * (Y - count_unit * dN - B) / A;
        r[2] = -count_unit * sigma * S / A;
        r[3] = -sigma * S * D / (A * Gv);
        r[4] = -sigma * S * D * (x[i] - shift) / (A * Gv * Gv);
    }
}

void SpectrumM::initialGuess(const SpectrumEstimate& /*estimate*/, std::span<double> p) const {
    p[0] = 1;
    p[1] = 0;
    p[2] = 0;
    p[3] = 1;
}

const ParamDesc& SpectrumM::paramDesc(size_t index) const {
    if (index >= param_table.size()) detail::throw_param_index_out_of_range();
    return param_table[index];
}

SubSpecPtr SpectrumM::clone() const {
    auto* c = new SpectrumM;
    SubSpecPtr out(c);
    c->spectrum_ = spectrum_;
    c->slope_ = slope_;
    c->estimate_ = estimate_;
    c->emission_ = emission_;
    return out;
}

std::u16string SpectrumM::area_expr(size_t component) const {
    return detail::param_ref_text(component, param_table[0].name_view());
}

bool SpectrumM::init(const SubSpecInitArgs& args) {
    if (!args.choose_file) return false;
    // NUL-terminated texts ended by an empty one.
    static constexpr char16_t filter[] =
        u"Spectrum data files (*.spc)\0*.spc\0All files (*.*)\0*.*\0";
    std::u16string chosen;
    if (!args.choose_file(u"spc", std::u16string_view(filter, std::size(filter)), args.start_folder,
                          chosen))
        return false;
    // A file without a data point is refused by the reader.
    SpectrumData data;
    data.load_file(std::filesystem::path(chosen));
    // The document keeps the counts as read (scaling included), so that
    // parsing it again, and the model file, give the same spectrum.
    data.update_document();
    const bool has_folder = chosen.find_first_of(u"\\/") != std::u16string::npos;
    kw_set_string(data.document, u"FileName", has_folder ? chosen : std::u16string(), 0);
    data.parse(data.document);
    spectrum_ = std::move(data);
    refresh();
    return true;
}

bool SpectrumM::load(std::u16string_view text) {
    SpectrumData data;
    kw_decode_stored_line(text, data.document);
    data.parse(data.document);
    if (data.x_values.empty()) no_points();
    data.update_document();
    spectrum_ = std::move(data);
    refresh();
    return true;
}

std::u16string SpectrumM::save() const { return kw_encode_line(spectrum_.document); }

bool SpectrumM::editProperties(std::function<bool(KWList&)> edit) {
    // An edit whose document does not parse, or leaves no points, must not
    // reach the model file: the spectrum would be lost there.
    SpectrumData before = spectrum_;
    const SpectrumData::EditResult result = spectrum_.edit_properties(edit);
    const bool* accepted = std::get_if<bool>(&result);
    if (!accepted) {
        spectrum_ = std::move(before);
        return false;
    }
    if (!*accepted) return false;
    if (spectrum_.x_values.empty()) {
        spectrum_ = std::move(before);
        no_points();
    }
    spectrum_.update_document();
    refresh();
    return true;
}

std::u16string SpectrumM::description() const {
    std::u16string text;
    if (kw_get_string(spectrum_.document, u"FileName", &text)) return text;
    if (kw_get_string(spectrum_.document, u"Comment", &text)) return text;
    return {};
}

std::pair<double, double> SpectrumM::range(std::span<const double> p) const {
    const std::vector<double>& X = spectrum_.x_values;
    if (X.empty()) return {0, 0};
    return {X.front() * p[3] + p[2], X.back() * p[3] + p[2]};
}

std::span<const IDistVarTypes::vtype> SpectrumM::distVarTypes() const {
    static constexpr vtype types[] = {{quantity::shift, false}};
    return types;
}

void SpectrumM::refresh() {
    const std::vector<double>& X = spectrum_.x_values;
    const std::vector<double>& Y = spectrum_.counts;
    const size_t n = X.size();
    slope_.assign(n, 0.0);
    if (n > 0) {
        static const std::vector<double> sg = savitzky_golay_coefficients(4, 3, 1);
        fir_filter(sg, Y, slope_.data());
    }
    // The filter gives counts per point; the partials need counts per
    // velocity unit, so divide by the local spacing of the axis.
    for (size_t k = 0; k < n; ++k) {
        double h = 0;
        if (n > 1) {
            const size_t lo = k == 0 ? 0 : k - 1;
            const size_t hi = k + 1 == n ? n - 1 : k + 1;
            h = (X[hi] - X[lo]) / static_cast<double>(hi - lo);
        }
        slope_[k] = h != 0 ? slope_[k] / h : 0.0;
    }
    emission_ = spectrum_.absorption_estimate.emission;
    estimate_ = emission_ ? spectrum_.emission_estimate : spectrum_.absorption_estimate;
}

}  // namespace ost
