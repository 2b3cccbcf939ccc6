// A fitted distribution turned into data: its point intensities written as a
// spectrum document, and the deconvolution of a spectrum by a source line.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/numeric/span2d.h"
#include "core/text/keyword_document.h"

namespace ost {

class SpectrumModel;

// Writes "Comment" and the points of distribution number `dist` into the
// document (intensities in percent of their sum): "VelocitySpectrumStdDev"
// (x, intensity, standard deviation) when the covariance gives every point
// a finite deviation, else "VelocitySpectrum" (x, intensity), whose
// deviations the reader takes from the counts. Nothing when there is no
// such distribution. The x axis is the selected variable's range, the point
// number 1 … N without a selection, 0 … N−1 when the range is empty. Throws
// the spectrum reader's std::runtime_error, the document unchanged, when
// the points would not read back as a spectrum.
void save_distribution(const SpectrumModel& model, std::u16string_view comment, size_t dist,
                       std::span<const double> values, span2d covariance, KWList& document);

// Result codes of deconvolve.
enum DeconvolveResult : int {
    deconvolve_ok = 0,
    // No baseline first, no distribution of Lorentz lines, a baseline level
    // that is not positive, or nothing absorbs.
    deconvolve_wrong_model = -1,
    // The source line is not narrower than the model's line.
    deconvolve_source_too_wide = -2,
    // fₛ·χ does not exceed the largest absorption.
    deconvolve_absorption_too_large = -3,
};

// The counts, with Poisson noise, that a source of line width Γₛ would give
// for a model of a baseline and a distribution of Lorentz lines (of width Γ):
// each point's line narrowed to Γ − Γₛ, the absorption O turned into
// A = −ln(1 − O/fₛχ), the deepest point placed `depth` below the baseline.
// Returns a DeconvolveResult; `gamma` receives Γ, `largest_absorption` the
// largest absorption of the points that fail with −3.
int deconvolve(const SpectrumModel& model, std::span<const double> values, double fs_chi,
               double gamma_s, double depth, std::span<const double> x, double& largest_absorption,
               double& gamma, std::vector<double>& counts);

}  // namespace ost
