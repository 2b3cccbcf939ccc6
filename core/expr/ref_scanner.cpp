/*
 * Splits a stored expression text into bracketed references and plain runs, and on top of that
 * renumbers or renames the parameter references. Each rewrite is a single pass: tokens come out in
 * text order, parameter tokens go through a callback and the rest is copied. Tokens and assignment
 * lists are views into the caller's text, which must outlive them; the rewriters return new
 * strings.
 */
#include "core/expr/ref_scanner.h"

#include <fmt/format.h>

#include "core/text/text_utils.h"

namespace ost {

RefScanner::Token RefScanner::front() const noexcept {
    if (view_.empty()) return {view_, plain};
    char16_t open = view_.front();
    if (open == u'[' || open == u'<') {
        char16_t close = open == u'[' ? u']' : u'>';
        size_t end = view_.find(close, 1);
        // An unclosed bracket becomes a one-character plain token, so the scan moves on and still
        // finds later references: "<[1:S]" gives "<", then "[1:S]".
        if (end == std::u16string_view::npos) return {view_.substr(0, 1), plain};
        return {view_.substr(0, end + 1), open == u'[' ? parameter : expression};
    }
    size_t next = view_.find_first_of(u"[<");
    return {view_.substr(0, next), plain};
}

void RefScanner::pop_front() noexcept { view_.remove_prefix(front().text.size()); }

uint64_t ref_component_index(std::u16string_view token) noexcept {
    if (token.size() <= 3) return 0;
    size_t colon = token.find(u':');
    // With the colon at 0, colon - 1 below would wrap. In "[12:S]" the colon is at 3, so two
    // characters are read from position 1.
    if (colon == std::u16string_view::npos || colon == 0) return 0;
    return parse_c_unsigned(token.substr(1, colon - 1));
}

std::u16string_view ref_parameter_name(std::u16string_view token) noexcept {
    if (token.size() <= 2) return {};
    size_t colon = token.find(u':');
    if (colon == std::u16string_view::npos) return token.substr(1, token.size() - 2);
    // Keeps the count below from wrapping when the colon comes last. "[12:S]" gives offset 4 and
    // count 6 - 3 - 2 = 1, which is "S".
    if (colon + 1 >= token.size()) return {};
    return token.substr(colon + 1, token.size() - colon - 2);
}

std::u16string_view ref_inner(std::u16string_view token) noexcept {
    if (token.size() < 2) return {};
    return token.substr(1, token.size() - 2);
}

namespace {

void append_component_ref(std::u16string& out, std::u16string_view number,
                          std::u16string_view name) {
    out += u'[';
    out += number;
    out += u':';
    out += name;
    out += u']';
}

void append_component_ref(std::u16string& out, uint64_t number, std::u16string_view name) {
    // A uint64_t has at most 20 decimal digits, so nothing is cut off. format_to_n writes no
    // terminator; r.out marks the end.
    char buf[24];
    auto r = fmt::format_to_n(buf, sizeof buf, "{}", number);
    std::u16string digits(buf, r.out);
    append_component_ref(out, digits, name);
}

// A reference whose component was removed ("[?:name]") stays as it is:
// read as a number it would name component 0.
bool is_removed_ref(std::u16string_view token) { return token.starts_with(u"[?:"); }

}  // namespace

std::u16string remap_component_refs(std::u16string_view text, const std::vector<uint64_t>& table) {
    return rewrite_param_refs(text, [&](std::u16string_view t, std::u16string& out) {
        if (is_removed_ref(t)) {
            out += t;
            return;
        }
        uint64_t n = ref_component_index(t);
        std::u16string_view name = ref_parameter_name(t);
        // An entry at or above the table's length marks a removed component. With table {1, 5, 0},
        // "[0:S]" becomes "[1:S]", "[1:S]" becomes "[?:S]" and "[2:S]" becomes "[0:S]".
        if (n < table.size() && table[n] < table.size())
            append_component_ref(out, table[n], name);
        else
            append_component_ref(out, u"?", name);
    });
}

std::u16string shift_component_refs(std::u16string_view text, uint64_t threshold, uint64_t delta) {
    return rewrite_param_refs(text, [&](std::u16string_view t, std::u16string& out) {
        if (is_removed_ref(t)) {
            out += t;
            return;
        }
        uint64_t n = ref_component_index(t);
        // References below the threshold are rebuilt too, so their number comes out in plain
        // decimal.
        append_component_ref(out, n < threshold ? n : n + delta, ref_parameter_name(t));
    });
}

std::u16string rename_param_refs(std::u16string_view text, const RefRenames& renames) {
    if (renames.empty()) return std::u16string(text);
    return rewrite_param_refs(text, [&](std::u16string_view t, std::u16string& out) {
        // The key covers the component number: "S" does not match "[1:S]". Replacements are not
        // looked up again, so two names can be swapped in one call.
        auto it = renames.find(ref_inner(t));
        if (it == renames.end()) {
            out += t;
            return;
        }
        out += u'[';
        out += it->second;
        out += u']';
    });
}

AssignmentList parse_assignment_list(std::u16string_view text) {
    AssignmentList r;
    size_t last = text.rfind(u';');
    if (last == std::u16string_view::npos) {
        r.rest = text;
        return r;
    }
    r.rest = text.substr(last + 1);
    std::u16string_view head = text.substr(0, last);
    while (true) {
        size_t semi = head.find(u';');
        std::u16string_view seg = head.substr(0, semi);
        size_t eq = seg.find(u'=');
        if (eq != std::u16string_view::npos)
            r.assignments.emplace_back(trim_view(seg.substr(0, eq)), seg.substr(eq + 1));
        // Tested after the segment is handled, because the last one has no semicolon behind it.
        if (semi == std::u16string_view::npos) break;
        head.remove_prefix(semi + 1);
    }
    return r;
}

}  // namespace ost
