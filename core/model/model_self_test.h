// The command-line self-test of every registered sub-spectrum type: the
// plain and the derivative path must agree to 2 ulp at every point, and
// the integrated curve must match the type's area expression. Results go
// to "model-test-log.txt" in the current directory.
#pragma once

#include <fstream>
#include <ostream>
#include <span>
#include <string_view>

#include "core/subspec/sub_spec.h"

namespace ost {

struct Isotope;

inline constexpr const char* model_test_log_name = "model-test-log.txt";

// Tests every registry entry, then the many-state superparamagnetic checks.
void run_model_selftest();
// The same run written to log.
void run_model_selftest(std::ostream& log);

// Created or truncated; a stream that failed to open ignores every write.
std::ofstream open_model_test_log();

// Initialises a freshly created sub-spectrum, takes its starting values
// from default estimates and checks them.
bool selftest_model(SubSpecPtr s, std::ostream& log);
// The checks on one parameter vector. `missing_area_note`, when not empty,
// follows an area line whose numerical area falls short, in parentheses.
bool selftest_check_model(SubSpecPtr s, std::span<const double> params, std::ostream& log,
                          std::string_view missing_area_note = {});
// Ten checks of the many-state superparamagnetic relaxation model with
// ln(R) = 5 ... 50. Throws ModelNotAvailable when the type is not built.
bool selftest_many_state_sp_relax(const Isotope& isotope, double gamma1, std::ostream& log);

}  // namespace ost
