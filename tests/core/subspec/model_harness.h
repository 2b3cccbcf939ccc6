// The one check every sub-spectrum type goes through, now and later: a model
// adds rows (ModelCase) to a table, not a harness of its own.
//
// For each row, at every point of the row's grid:
//   (a) the value part of calcDerivs equals calc within 2 units in the last
//       place (distance of the bit patterns, as the self-test counts), and
//       both paths overwrite their whole output;
//   (b) every partial derivative matches a central finite difference of calc
//       (or, for a column the type defines as a one-sided difference
//       quotient, that quotient of calc);
//   (c) where the type has an area expression, the curve integrated over a
//       wide grid equals the area (by default the parameter the expression
//       names, "[0:I]" giving parameter I);
//   (d) calcDerivs into a buffer 8 bytes off a 16-byte boundary gives the
//       same bits as into an aligned one;
//   (e) where the type has ISubSpecSelectedDerivs: for no parameter, every
//       parameter, each one alone and every other one, the value and the
//       selected partials equal those of calcDerivs (a zero of either sign
//       equal), into aligned and unaligned buffers.
// check_model_structure covers what does not depend on parameter values:
// paramDesc bounds, display groups, area parameters, empty spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/subspec/sub_spec.h"
#include "core/text/text_utils.h"

namespace ost::testing {

struct ModelCase {
    std::string label;
    // A fresh, ready-to-evaluate instance (init, setN0 ... already done).
    std::function<SubSpecPtr()> make;
    std::vector<double> params;
    // Points of checks (a), (b), (d); empty: 1000 points from -10 to 10.
    std::vector<double> x = {};
    // Check (c): the expected area; unset takes the parameter that the area
    // expression "[0:name]" names. Types without ISubSpecArea skip (c).
    std::optional<double> expected_area = std::nullopt;
    double area_from = -2000;
    double area_to = 2000;
    size_t area_points = 800001;
    double area_rel_tol = 1e-3;
    // Check (b): relative step and tolerance against the largest |partial|
    // of the column.
    double fd_step = 1e-6;
    double fd_tol = 1e-6;
    // Columns whose partial is itself a one-sided difference quotient of
    // signed step h in that parameter (the slope in m of an elliptic
    // function): checked against (f(p + h) − f(p))/h of calc, within
    // quotient_tol of the column's largest magnitude (the quotient of the
    // type and that of the whole curve differ in second order).
    struct Quotient {
        size_t column;
        double step;
    };
    std::vector<Quotient> quotients = {};
    double quotient_tol = 2e-2;
};

// Properties independent of the parameter values.
void check_model_structure(const SubSpecPtr& s, bool shape_equals_count = true);

void check_model(const ModelCase& c);

// The value and the partials of the parameters named in `names` (in index
// order) through ISubSpecSelectedDerivs equal those of calcDerivs at every
// point of x, a zero of either sign equal. Fails where the type has no
// selected partials or a name is none of its parameters.
void check_selected_partials(const SubSpecPtr& s, const std::vector<double>& x,
                             const std::vector<double>& p,
                             const std::vector<std::u16string_view>& names);

// check_selected_partials for each of `choices`, then for the parameters a
// new sub-spectrum fits (ParamDesc::freeByDefault) and for all of them.
void check_selected_choices(const SubSpecPtr& s, const std::vector<double>& x,
                            const std::vector<double>& p,
                            std::vector<std::vector<std::u16string_view>> choices);

// One expected row of a type's parameter table.
struct ParamRow {
    const char16_t* name;
    const char16_t* format;
    int32_t kind;
    double lo, hi;
    bool fitted;
};

// What the table of a type with distribution variables shows: its rows, the
// display groups, the kinds of the variables (none off by default), the name
// and the area in parameter 0.
struct TypeTable {
    SubSpecPtr s;
    std::vector<ParamRow> rows;
    std::vector<int64_t> groups;
    std::vector<int32_t> kinds;
    std::u16string name;
};

// Checks that s has exactly `rows` as its parameters, all of them shape
// parameters.
void check_param_rows(const SubSpecPtr& s, const std::vector<ParamRow>& rows);

// Checks t; the area expression is that of sub-spectrum `index`.
void check_type_table(const TypeTable& t, size_t index);

}  // namespace ost::testing
