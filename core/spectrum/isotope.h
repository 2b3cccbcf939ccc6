// The isotope database: nuclear constants of the Mössbauer isotopes, the
// factors derived from them that line models use, and the calibration models
// offered per isotope. Read once from "isotope.txt" at start-up; read-only
// afterwards, so models keep plain pointers to entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/keyword_document.h"

namespace ost {

struct IsotopeCalibration {
    std::u16string calibration;  // identifier; menus list the distinct ones
    uint32_t line_count = 0;     // lines the spectrum must show; 0: one or two
    double distance = 0;         // known distance of the reference lines, mm/s
    std::u16string model;        // registry name of the sub-spectrum type
    std::u16string params;       // its starting parameter list (model-file text)
};

struct Isotope {
    std::u16string display_name;
    std::u16string name;
    std::vector<IsotopeCalibration> calibrations;
    double natural_width = 0;  // Γτ, mm/s
    double e_gamma = 0;        // keV
    double g_gr = 0;
    double g_ex = 0;
    double q_ex = 0;  // barn
    double i_gr = 0;
    double i_ex = 0;
    // Derived.
    double sextet_span = 0;         // line 1 minus line 6 per kOe of field, mm/s
    double omega_per_velocity = 0;  // (rad/s)/(mm/s)
    double velocity_per_field = 0;  // mm/s per kOe per unit of g
    double alpha = 0;               // second line pair relative to the outer one
    double beta = 0;                // third line pair relative to the outer one
    double mu_gr = 0;               // nuclear magnetons
    double mu_ex = 0;
};

struct IsotopeConstant {
    double value;
    std::u16string_view name;  // at most 4 characters
    std::u16string_view unit;  // at most 18 characters
};

// The process-wide table, filled once at start-up.
std::vector<Isotope>& isotope_table();
size_t isotope_count();
// Throws std::out_of_range "invalid vector subscript".
const Isotope& isotope_at(size_t i);
// By display name or identifier; the first in table order; null when none.
const Isotope* isotope_find(std::u16string_view text);

// Appends the isotopes of the "Isotopes" list. Throws std::runtime_error;
// isotopes read before a failure stay in the table.
void isotope_table_load(std::vector<Isotope>& table, const std::filesystem::path& path);
Isotope isotope_read(const KWList& list, std::u16string_view name);

// Eγ, Γτ, g_gr, g_ex, μ_gr, μ_ex, Q_ex, α, β, H_v, L for expressions.
std::array<IsotopeConstant, 11> isotope_constants(const Isotope& iso);

}  // namespace ost
