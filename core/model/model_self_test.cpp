/*
 * Walks the registry of sub-spectrum types, builds each with the first isotope of the table, and
 * writes a verdict for each one it could test. A type passes through creation, initialisation and
 * an initial guess before its curve is computed twice, once alone and once with derivatives, and
 * compared bit by bit; its numerical integral is then held against its own area expression. The
 * many-state relaxation type gets a further series with fixed parameters after the walk. An
 * exception ends only the test that raised it, so the run goes on to the next.
 */
#include "core/model/model_self_test.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <locale>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "core/expr/compiled_expr.h"
#include "core/model/spectrum_model.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {
namespace {

constexpr size_t point_count = 1000;
constexpr double point_step = 20.0 / 999;
constexpr std::u16string_view many_state_sp_name = u"Many-state superparamagnetic relaxation";

// The bit pattern as an integer: for two finite doubles of the same sign the difference of their
// patterns is their distance in representable steps, so 1.0 and the next double above it differ by
// 1.
uint64_t bits_of(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

void write(std::ostream& log, std::string_view text) {
    log.write(text.data(), std::streamsize(text.size()));
}

}  // namespace

std::ofstream open_model_test_log() {
    std::ofstream log(model_test_log_name, std::ios::out | std::ios::trunc);
    // A new stream takes the global locale; the classic one keeps that setting out of the log.
    log.imbue(std::locale::classic());
    return log;
}

bool selftest_check_model(SubSpecPtr s, std::span<const double> p, std::ostream& log,
                          std::string_view missing_area_note) {
    const size_t n = s->paramCount();
    for (size_t i = 0; i < n; ++i)
        write(log, fmt::format("{}={:.3f} ", to_utf8(s->paramDesc(i).name_view()), shown(p[i])));
    write(log, "\n");

    std::vector<double> x(point_count);
    // Dividing last makes both ends exact: j = 0 gives -10 and j = 999 gives 19980 / 999 - 10 =
    // 10.
    for (size_t j = 0; j < point_count; ++j) x[j] = double(j) * 20 / 999 - 10;
    std::vector<double> f(point_count);
    // Each point takes a row of n + 1 numbers whose first is the curve value, hence the index j *
    // (n + 1) below.
    std::vector<double> g(point_count * (n + 1));
    s->calc(x, p, f.data());
    s->calcDerivs(x, p, g);

    bool failed = false;
    double diff_sum = 0;
    double sum = 0;
    for (size_t j = 0; j < point_count; ++j) {
        const double a = f[j];
        const double b = g[j * (n + 1)];
        const uint64_t ua = bits_of(a), ub = bits_of(b);
        // Subtracting the smaller pattern from the larger keeps the unsigned result from wrapping.
        // Values of opposite sign end up far apart, even 0.0 and -0.0.
        const uint64_t u = ua > ub ? ua - ub : ub - ua;
        diff_sum += std::abs(a - b);
        sum += a;
        if (u > 2) {
            // The table heading goes out once, before the first mismatch.
            if (!failed)
                write(log, fmt::format("{:^8} {:^22} {:^22} {:^22} {:^10}\n", "v", "F2", "dFda2",
                                       "delta", "deltau"));
            write(log, fmt::format("{:8.5f} {:22.15e} {:22.15e} {:22.15e} {:b}\n", shown(x[j]),
                                   shown(a), shown(b), shown(a - b), u));
            failed = true;
        }
    }
    if (failed) write(log, fmt::format("Sum diff={:22.15e}\n", shown(diff_sum)));

    if (auto* area = side_interface<ISubSpecArea>(s)) {
        // A rectangle sum over the window from -10 to 10, so whatever part of the curve lies
        // outside is not counted.
        const double numerical = sum * point_step;
        auto compiled = SpectrumModel::compile_expression(area->area_expr(0), s.get());
        if (!compiled) {
            write(log, "Area: the area expression does not compile: " + compiled.message() + "\n");
            failed = true;
        } else {
            const double expected = compiled.value()->value(p);
            // The tolerance is absolute: 0.985 against an expected 1 is off by 0.015 and fails,
            // 0.995 passes.
            if (std::abs(numerical - expected) > 0.01) {
                log << fmt::format("Area: {:g}, should be {:g}, error={:g}%", shown(numerical),
                                   shown(expected), shown((expected - numerical) * 100));
                if (!missing_area_note.empty() && numerical < expected)
                    log << " (" << missing_area_note << ")";
                log << "\n";
                failed = true;
            }
        }
    }
    s.reset();
    return !failed;
}

bool selftest_model(SubSpecPtr s, std::ostream& log) {
    if (auto* data = side_interface<ISubSpecData>(s)) {
        // A refused initialisation writes nothing here; run_model_selftest logs the failure from
        // the returned false.
        if (!data->init(SubSpecInitArgs{})) return false;
    }
    SpectrumEstimate estimate;
    estimate.reset();
    std::vector<double> p(s->paramCount(), 0.0);
    s->initialGuess(estimate, p);
    return selftest_check_model(std::move(s), p, log);
}

bool selftest_many_state_sp_relax(const Isotope& isotope, double gamma1, std::ostream& log) {
    SubSpecPtr s = SubSpecFactory::instance().create_by_name(many_state_sp_name, &isotope);
    if (!s)
        throw ModelNotAvailable(
            fmt::format("Model not available: {}", to_utf8(many_state_sp_name)));
    if (auto* data = side_interface<ISubSpecData>(s)) {
        if (!data->init(SubSpecInitArgs{})) return false;
    }
    std::vector<double> p{1, 2.0 / 3, 1.0 / 3, 0.343, 0.443, 40, 0, 32.6308, 0, gamma1, 1, 1};
    // Fits the list to the type's parameter count, with zeros for parameters beyond the twelve
    // given.
    p.resize(s->paramCount(), 0.0);
    // Wide lines reach past the ±10 mm/s window of the check, which then
    // misses the area of their tails.
    bool ok = true;
    for (int k = 0; k < 10; ++k) {
        // Raised before the check, so the ten passes see 5, 10 and so on up to 50, never the
        // initial 0.
        p[6] += 5;
        // s is passed as a copy: the reset inside the check drops only that copy, and the same
        // sub-spectrum serves all ten passes.
        if (!selftest_check_model(s, p, log,
                                  "the missing area lies in the Lorentz tails beyond the "
                                  "test's window of ±10 mm/s"))
            ok = false;
    }
    return ok;
}

void run_model_selftest(std::ostream& log) {
    // front() below needs a non-empty table.
    if (isotope_table().empty()) {
        write(log, "ERROR: no isotopes available.\n");
        return;
    }
    const Isotope& isotope = isotope_table().front();
    const SubSpecFactory& registry = SubSpecFactory::instance();
    for (size_t i = 0; i < registry.size(); ++i) {
        const std::string name = to_utf8(registry.name_at(i));
        if (name.empty()) continue;
        write(log, "Testing " + name + "\n");
        bool passed = false;
        try {
            SubSpecPtr s = registry.create_at(i, &isotope);
            if (s) {
                passed = selftest_model(std::move(s), log);
            } else {
                const std::string& why = SubSpecFactory::create_error();
                write(log,
                      "Error: " + (why.empty() ? std::string("the model can't be created") : why) +
                          "\n");
            }
        } catch (const ModelNotAvailable& e) {
            write(log, fmt::format("Not tested: {}\n", e.what()));
            // Skips the verdict line, so a type that is not available counts as neither passed nor
            // failed. Other exceptions fall through with passed still false and are logged as
            // failed.
            continue;
        } catch (const std::exception& e) {
            write(log, fmt::format("Error: {}\n", e.what()));
        }
        write(log, passed ? std::string("Test PASSED.\n") : "Test FAILED! (" + name + ")\n");
    }
    for (double gamma1 : {0.297, 0.5, 1.0, 2.0}) {
        try {
            selftest_many_state_sp_relax(isotope, gamma1, log);
        } catch (const ModelNotAvailable& e) {
            write(log, fmt::format("Not tested: {}\n", e.what()));
            // Creation does not depend on gamma1, so the remaining values would meet the same
            // missing type; after any other error the next value is still tried.
            break;
        } catch (const std::exception& e) {
            write(log, fmt::format("Error: {}\n", e.what()));
        }
    }
}

void run_model_selftest() {
    std::ofstream log = open_model_test_log();
    run_model_selftest(log);
    log.close();
}

}  // namespace ost
