#pragma once
// Least-squares fit of a spectrum model to a spectrum: bounded
// Levenberg-Marquardt steps solved by SVD, with the damping schedule of
// Madsen, Nielsen and Tingleff, followed by the covariance (the SVD
// pseudo-inverse of JᵀJ) and the singular vectors of the normal matrix.
// fit_model.cpp states the iteration in full.
//
// Weights are 1/σ, residuals (y - f)/σ, χ² the plain sum of their squares
// and the gradient Jᵀr (no factor 2). The covariance is not scaled by the
// reduced χ².

#include <span>
#include <string>
#include <vector>

#include "core/fit/fit_types.h"
#include "core/numeric/dense_matrix.h"

namespace ost {

class IModel;
class IModelData;

// Fits every free, non-linked parameter of `model` to `data`. Bounds apply
// only when `lower` and `upper` both hold params.size() values. Outputs are
// described with the exit codes in fit_types.h; codes 8, 9 and 10 leave the
// entry values (zeros, χ² -1) and do not touch out_vectors. With code 10,
// out_detail (when given) names the point whose deviation is not positive,
// and out_negative (when given) says whether that deviation is below zero.
// Throws std::runtime_error, naming the point, when a count is not finite,
// a deviation is not a number or χ² at the start values is not finite:
// no step can be judged then.
// A stop asked of the caller's evaluation (core/base/evaluation_limits.h)
// ends the fit inside its step with code 6 at the last accepted step, with
// empty covariance and singular vectors.
void fit_model(IModel& model, const IModelData& data, std::span<const double> params,
               const std::vector<bool>& free_mask, std::span<const double> lower,
               std::span<const double> upper, const FitSettings& settings,
               std::vector<double>& out_params, DenseMatrix& out_covariance,
               DenseMatrix& out_vectors, double& out_chi2, double& out_reduced_chi2,
               int& out_iterations, FitExitCode& out_code, IFitStepCallback* callback,
               std::string* out_detail = nullptr, bool* out_negative = nullptr);

}  // namespace ost
