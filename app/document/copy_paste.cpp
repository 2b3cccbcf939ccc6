// Sub-spectra and named expressions as plain text, for the clipboard and
// for drag and drop between grid rows. A sub-spectrum text is the
// component text of a model file with its name in front:
//
//     Lorentz singlet: I=1.000000000000000e+00 δ=...F Γ=...L1.0...e+00*0.1
//
// Link suffixes name another component as its position + 1, the component
// itself as 0 and an expression as its index + 1; a paste keeps only the
// links of the sub-spectrum to its own parameters.
#include <fmt/format.h>

#include "app/document/change_records.h"
#include "core/spectrum/isotope.h"
#include "core/text/text_utils.h"

namespace ost {

std::u16string ModelState::subspec_text(std::size_t position, bool committed) const {
    return subspec_param_text(*model.subspecs.at(position), committed ? values : displayed_values(),
                              flags, lower_bounds, upper_bounds);
}

void ModelState::copy_subspec(const ClipboardWriter& clipboard, std::size_t position,
                              bool committed) const {
    clipboard(subspec_clipboard_format, subspec_text(position, committed));
}

void ModelState::copy_expression(const ClipboardWriter& clipboard, std::size_t index) const {
    clipboard(expression_clipboard_format, model.expression_text(index));
}

int ModelState::paste_subspec(std::u16string_view text, std::size_t position, std::string* error) {
    auto refuse = [&](std::string message) {
        if (error) *error = std::move(message);
        return -1;
    };
    const std::size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos) return refuse("Not a subspectrum text");
    const std::u16string_view head = text.substr(0, colon);
    const std::u16string_view params = trim_view(text.substr(colon + 1));
    if (head.empty()) return refuse("Not a subspectrum text");

    const Isotope* isotope = isotope_count() > 0 ? &isotope_at(0) : nullptr;
    std::u16string_view name = head;
    const std::size_t open = head.find(u'(');
    if (head.back() == u')' && open != std::u16string_view::npos) {
        const std::u16string_view before = trim_view(head.substr(0, open));
        if (!before.empty()) {
            const std::u16string_view iso = head.substr(open + 1, head.size() - open - 2);
            isotope = isotope_find(iso);
            if (!isotope) return refuse(fmt::format("Isotope not found: {}", to_utf8(iso)));
            name = before;
        }
    }

    // Everything is read before anything is added; an addition that fails
    // half-way is taken back whole.
    SubSpecPtr subspec;
    ParamSet set;
    try {
        subspec = create_subspec(name, isotope);
        if (!subspec) return refuse(fmt::format("Model not found: {}", to_utf8(name)));
        set = parse_subspec_params(params, subspec, nullptr);
        check_own_links(subspec, set.links);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    RefusableEdit edit(*this);
    std::size_t used = 0;
    try {
        used = add_subspec(std::min(position, model.subspecs.size()), std::move(subspec),
                           std::move(set.values), std::move(set.flags), std::move(set.lower),
                           std::move(set.upper), set.links);
    } catch (const CycleError&) {
        throw;  // taken back
    } catch (const std::exception& e) {
        edit.refuse();
        return refuse(e.what());
    }
    for (const PendingLink& p : set.links)
        if (p.kind == 1 && p.source == 0)
            refuse_cycle_through(ParamRef{used, static_cast<std::size_t>(p.own_param)}, edit);
    return static_cast<int>(used);
}

std::size_t ModelState::paste_expression(std::u16string_view text, std::size_t row) {
    std::u16string name, body;
    split_name_value(text, name, body);
    const std::size_t m = model.subspecs.size();
    const std::size_t index = row < m ? 0 : std::min(row - m, model.expressions.size());
    add_expression(index, std::move(name), std::move(body));
    return m + index;
}

}  // namespace ost
