// Parameter descriptors of the static parameter tables, and the quantity
// codes they carry.
//
// A descriptor is a fixed 64-byte record: the parameter's symbol and display
// format (each at most 7 UTF-16 units, NUL-terminated and zero-filled), its
// quantity code, default bounds and whether it is fitted when its
// sub-spectrum is added. The quantity code decides which parameters may be
// linked to which, which ones a distribution may spread, and how far one
// mouse-wheel notch moves the value in the parameter grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace ost {

struct ParamDesc {
    char16_t name[8];
    char16_t format[8];
    int32_t kind;
    double min;
    double max;
    bool freeByDefault;

    std::u16string_view name_view() const { return name; }
    std::u16string_view format_view() const { return format; }
};

static_assert(sizeof(ParamDesc) == 64, "ParamDesc is a 64-byte record");
static_assert(offsetof(ParamDesc, kind) == 32 && offsetof(ParamDesc, min) == 40 &&
              offsetof(ParamDesc, max) == 48 && offsetof(ParamDesc, freeByDefault) == 56);

// Builds a descriptor at run time (distribution point intensities, script
// parameters); name and format are cut to 7 units.
ParamDesc make_param_desc(std::u16string_view name, std::u16string_view format, int32_t kind,
                          double min, double max, bool freeByDefault);

inline constexpr double param_inf = std::numeric_limits<double>::infinity();

// Quantity codes (ParamDesc::kind).
namespace quantity {
inline constexpr int32_t any = 0;               // free variable "x", distribution intensities
inline constexpr int32_t shift = 1;             // isomer shift, line position
inline constexpr int32_t quadrupole = 2;        // quadrupole splitting or shift
inline constexpr int32_t outer_asymmetry = 3;   // a₊
inline constexpr int32_t inner_asymmetry = 4;   // a₋
inline constexpr int32_t area = 5;              // I, S
inline constexpr int32_t intensity_ratio = 6;   // I₂/I₁, I₃/I₁
inline constexpr int32_t count_level = 7;       // N∞, ΔN₀, ΔN
inline constexpr int32_t count_level_1e5 = 8;   // ΔN₀ of the scaled automatic baseline
inline constexpr int32_t gauss_fraction = 9;    // α, αG
inline constexpr int32_t width = 10;            // Γ, ΓL, ΓG, ...
inline constexpr int32_t width_ratio = 11;      // Γ₂/Γ₁, ...
inline constexpr int32_t field = 12;            // H, ν (NMR frequency)
inline constexpr int32_t log_rate = 13;         // ln(Ω), ln(R), ...
inline constexpr int32_t jump_rate_ratio = 14;  // ΩBA/ΩAB
inline constexpr int32_t curvature = 15;        // c of a baseline
inline constexpr int32_t centre = 16;           // v₀ of a baseline
inline constexpr int32_t unused17 = 17;
inline constexpr int32_t relaxation_param = 18;       // p, px, py, h, α, a₁₂, ...
inline constexpr int32_t relaxation_rate_ratio = 19;  // Ωyx/Ωxy
inline constexpr int32_t unused20 = 20;
inline constexpr int32_t angle = 21;             // degrees
inline constexpr int32_t asymmetry = 22;         // η
inline constexpr int32_t quadrupole_field = 23;  // ε/H, Q/H
inline constexpr int32_t shift_field = 24;       // δ/H
inline constexpr int32_t elliptic_m = 25;        // m of the Jacobi elliptic functions
inline constexpr int32_t field_harmonic = 26;    // h₁ … h₁₅, ...
inline constexpr int32_t shift_harmonic = 27;    // δ₂ … δ₁₆
}  // namespace quantity

// Change of the value per mouse-wheel notch of 120 units for a quantity code;
// 0 leaves the parameter alone. Codes outside 0 … 27 give 0.
double wheel_step(int32_t kind);

// Whether a parameter of code `source` may be offered as link source of a
// parameter of code `target`: equal codes, or a source of code 0.
constexpr bool link_kind_compatible(int32_t target, int32_t source) {
    return source == target || source == quantity::any;
}

}  // namespace ost
