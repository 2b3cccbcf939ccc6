/*
 * Holds the non-template work behind SubSpecImpl and its helper bases: names, starting values,
 * record copies, NaN filling and line grouping. On the derivative path, write_dual_records calls
 * copy_dual_records when records cannot be written in place, and a computation that throws ends in
 * fill_nan. The functions share no state.
 */
#include "core/subspec/sub_spec_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/xchar.h>

#include "core/base/fixed_count.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost {

double natural_width_or_default(const Isotope* isotope) {
    return isotope ? isotope->natural_width : default_natural_width;
}

void doublet_from_peaks(const SpectrumEstimate& estimate, double& delta, double& epsilon) {
    // Otherwise delta and epsilon keep the caller's values. Lines at -1 and 3 give delta 1 and
    // epsilon 2; in the reverse order epsilon is -2.
    if (estimate.lines.size() != 2) return;
    const double p1 = estimate.lines[0].x, p2 = estimate.lines[1].x;
    delta = (p1 + p2) / 2;
    epsilon = (p2 - p1) / 2;
}

namespace detail {

void throw_param_index_out_of_range() {
    throw std::runtime_error("parameter index is out of range");
}

std::u16string sub_spec_display_name(std::u16string_view name, bool with_isotope,
                                     const Isotope* isotope) {
    // Only one '@' goes, and the empty test must come first because front() needs a character.
    if (!name.empty() && name.front() == u'@') name.remove_prefix(1);
    std::u16string out(name);
    if (with_isotope && isotope) out += fmt::format(u" ({})", isotope->name);
    return out;
}

namespace {

// Records of a known length copy by moves, not by a library call each.
template <size_t Keep>
void copy_records(const double* src, size_t stride, size_t n, double* dst) {
    for (size_t i = 0; i < n; ++i, src += stride, dst += Keep)
        std::memcpy(dst, src, Keep * sizeof(double));
}

}  // namespace

// With two parameters a record has stride 4 and keep is 3, so the padding partial is dropped. The
// buffers must not overlap, as memcpy requires.
void copy_dual_records(const double* src, size_t stride, size_t keep, size_t n, double* dst) {
    with_fixed_count<8>(keep, [&](auto fixed) {
        if constexpr (fixed >= 2) {
            copy_records<fixed>(src, stride, n, dst);
        } else {
            // Uses the run-time keep, so it does not depend on fixed.
            for (size_t i = 0; i < n; ++i, src += stride, dst += keep)
                std::memcpy(dst, src, keep * sizeof(double));
        }
    });
}

void RowsOut::fail(size_t i, size_t n) const {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t k = i; k < i + n; ++k) {
        // Assigns rather than adds, so sums already in these rows are lost; columns past count
        // stay untouched.
        to.values[k] = nan;
        std::fill(to.rows + k * to.stride, to.rows + k * to.stride + count, nan);
    }
}

void fill_nan(double* out, size_t n) noexcept {
    std::fill(out, out + n, std::numeric_limits<double>::quiet_NaN());
}

std::u16string param_ref_text(size_t component, std::u16string_view name) {
    return fmt::format(u"[{}:{}]", component, name);
}

}  // namespace detail

std::u16string DefaultArea::area_expr(size_t component) const {
    // DefaultArea is not an ISubSpec itself; the cast reaches the sibling base through the
    // complete object, such as a SubSpecImpl.
    const auto* s = dynamic_cast<const ISubSpec*>(this);
    if (!s) throw std::runtime_error("Can't access ISubSpec in DefaultArea::area_expr");
    return detail::param_ref_text(component, s->paramDesc(0).name_view());
}

LinePosGroups line_position_groups(std::span<const LineRecord> lines) {
    LinePosGroups groups(1);
    for (const auto& l : lines) {
        // Positions 1, NaN, 2 give the groups {1} and {2}. A trailing NaN leaves an empty last
        // group, and no lines at all give one empty group.
        if (std::isnan(l.position))
            groups.emplace_back();
        else
            groups.back().push_back(l.position);
    }
    return groups;
}

}  // namespace ost
