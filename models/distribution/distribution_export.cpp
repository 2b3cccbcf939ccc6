/*
 * Turns a fitted distribution into data in two ways. save_distribution scales the point
 * intensities to percent of their sum and writes them as spectrum lines into a document, which it
 * replaces only once the spectrum reader has accepted the result. deconvolve takes line heights,
 * positions and width from lorenz_lines, sums the narrowed lines at each x, turns the absorption
 * into a depth below the baseline and adds Poisson noise.
 */
#include "models/distribution/distribution_export.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/model/spectrum_model.h"
#include "core/numeric/smoothing.h"
#include "core/spectrum/spectrum_data.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/shortest.h"
#include "models/distribution/distribution.h"

namespace ost {

bool Distribution::lorenz_lines(std::span<const double> params, std::vector<double>& heights,
                                std::vector<double>& positions, double& width) const {
    const auto* line = dynamic_cast<const ILorenzLine*>(inner_.get());
    if (!line) return false;
    heights.assign(N_, 0.0);
    positions.assign(N_, 0.0);
    std::vector<double> v(M_, 0.0);
    for (const auto& e : common_map_) v[e.inner] = params[e.own];
    for (size_t k = 0; k < N_; ++k) {
        point_params(k, params, v);
        line->lorenzParams(v, &heights[k], &positions[k], &width);
    }
    return true;
}

void save_distribution(const SpectrumModel& model, std::u16string_view comment, size_t dist,
                       std::span<const double> values, span2d covariance, KWList& document) {
    const SubModel* sub = model.nth_distribution(dist);
    const auto* dp = sub ? dynamic_cast<const Distribution*>(sub->subspec.get()) : nullptr;
    if (!dp) return;
    const Distribution& d = *dp;
    const std::span<const double> own = own_params(*sub, values);
    const size_t N = d.point_count();
    const size_t S = d.shapeParamCount();

    DistVarRange axis = d.var_range(own);
    // A range of zero width would put all points at one x, so the point index serves as the axis
    // instead, without a name.
    if (axis.from == axis.to) {
        axis = {0, N > 0 ? static_cast<double>(N - 1) : 0.0, u""};
    } else {
        axis.name += u" - ";
    }
    std::u16string text(comment);
    if (!text.empty()) text += u" - ";
    text += fmt::format(u"{} - {}{}", dist + 1, axis.name, d.name());

    std::vector<double> y(N), s(N);
    double sum = 0;
    for (size_t j = 0; j < N; ++j) {
        y[j] = own[S + j];
        sum += y[j];
    }
    // Intensities 1 and 3 give w = 25 and are written as 25 and 75; a sum that is zero, negative
    // or NaN leaves them unscaled.
    const double w = sum > 0 ? 100 / sum : 1;
    // The deviations only when the covariance gives each point a finite one.
    bool deviations = true;
    for (size_t j = 0; j < N; ++j) {
        const size_t g = sub->first_param + S + j;
        // A point outside the covariance gets −1, whose root is NaN, so one missing or negative
        // variance drops the deviations of the whole distribution.
        const double var = g < covariance.rows && g < covariance.columns ? covariance(g, g) : -1.0;
        s[j] = std::sqrt(var) * w;
        deviations = deviations && std::isfinite(s[j]);
    }
    std::string lines;
    for (size_t j = 0; j < N; ++j) {
        // A single point sits at the start of the axis.
        const double t = N > 1 ? static_cast<double>(j) / static_cast<double>(N - 1) : 0.0;
        const double x = (axis.to - axis.from) * t + axis.from;
        fmt::format_to(std::back_inserter(lines), "{} {}", shortest(x), shortest(y[j] * w));
        if (deviations) fmt::format_to(std::back_inserter(lines), " {}", shortest(s[j]));
        lines += '\n';
    }
    // Works on a copy, so a throw from the parse below leaves the caller's document as it was.
    // Both keys go first because only one of them is written back.
    KWList out = document;
    kw_erase(out, velocity_key);
    kw_erase(out, velocity_deviations_key);
    kw_set_string(out, u"Comment", std::move(text), 0);
    kw_set_string(out, deviations ? velocity_deviations_key : velocity_key,
                  std::u16string(lines.begin(), lines.end()), 0);
    // Written only as it reads back: the reader's reason otherwise.
    KWList check = out;
    SpectrumData().parse(check);
    document = std::move(out);
}

int deconvolve(const SpectrumModel& model, std::span<const double> values, double fs_chi,
               double gamma_s, double depth, std::span<const double> x, double& largest_absorption,
               double& gamma, std::vector<double>& counts) {
    if (model.subspecs.size() < 2 || !model.baseline()) return deconvolve_wrong_model;
    std::vector<double> h, p;
    double G = 0;
    bool found = false;
    for (const SubModelPtr& sp : model.subspecs) {
        const auto* d = dynamic_cast<const Distribution*>(sp->subspec.get());
        // The first distribution of Lorentz lines wins; one that is passed over leaves h, p and G
        // untouched.
        if (d && d->lorenz_lines(own_params(*sp, values), h, p, G)) {
            found = true;
            break;
        }
    }
    if (!found) return deconvolve_wrong_model;
    gamma = G;
    if (G <= gamma_s) return deconvolve_source_too_wide;

    const double B = model.baseline_n0(values);
    // No count level to absorb from.
    if (!(B > 0) || !std::isfinite(B)) return deconvolve_wrong_model;
    counts.resize(x.size());
    largest_absorption = 0;
    // lambda is 2 over the narrowed width, so u = 1 at half maximum: Γ = 0.5 and Γₛ = 0.1 give
    // lambda = 5, D = 1.25, and u = 1 at 0.2 from the centre.
    const double lambda = 2 / (G - gamma_s);
    const double D = G / (G - gamma_s);
    const double M = std::abs(model.scale) / B;
    bool failed = false;
    double a_max = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // Unit-area Lorentz lines of full width Γ − Γₛ, weighted by the heights.
        double s = 0;
        for (size_t k = 0; k < h.size(); ++k) {
            const double u = (x[i] - p[k]) * lambda;
            s += h[k] * lambda / (std::numbers::pi * (1 + u * u));
        }
        const double O = s * D * M;
        if (std::isnan(O)) return deconvolve_wrong_model;
        // The logarithm needs a positive argument. The loop goes on after a failing point so that
        // largest_absorption ends as the maximum over all of them.
        if (1 - O / fs_chi <= 0) {
            failed = true;
            largest_absorption = std::max(largest_absorption, O);
            continue;
        }
        counts[i] = -std::log(1 - O / fs_chi);
        a_max = std::max(a_max, counts[i]);
    }
    if (failed) return deconvolve_absorption_too_large;
    // Nothing absorbs (all intensities 0): no depth to scale to.
    if (!x.empty() && !(a_max > 0)) return deconvolve_wrong_model;
    // The point with a_max lands at B − depth before the noise. An empty x reaches this division
    // with a_max = 0, but then counts is empty and J is not used.
    const double J = depth / a_max;
    for (double& c : counts) c = static_cast<double>(poisson_noise(B - c * J));
    return deconvolve_ok;
}

}  // namespace ost
