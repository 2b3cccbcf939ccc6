// References inside stored expression texts, seen as plain text: "[N:name]"
// (a model parameter, or "[name]" in scopes with a plain variable list) and
// "<name>" (a named expression, an earlier statement or a macro). Brackets
// do not nest: a reference ends at the first closing bracket of its kind.
//
// The rewriting operations renumber or rename parameter references when the
// model changes shape; everything else in the text is copied through.
// Nothing here fails: malformed references degrade to plain text or to
// component number 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ost {

// A cursor over a text that splits it into references and plain runs:
//
//     for (RefScanner s(text); !s.empty(); s.pop_front()) use(s.front());
class RefScanner {
public:
    enum Kind : int { plain = 0, parameter = 1, expression = 2 };
    struct Token {
        std::u16string_view text;
        Kind kind;
    };

    explicit RefScanner(std::u16string_view text) noexcept : view_(text) {}

    bool empty() const noexcept { return view_.empty(); }
    // The current token; an empty plain token when the view is empty.
    Token front() const noexcept;
    void pop_front() noexcept;

private:
    std::u16string_view view_;
};

// N of "[N:name]" (decimal, or hexadecimal after "0x"); 0 when the token has
// at most three characters, holds no ':' or no readable number.
uint64_t ref_component_index(std::u16string_view token) noexcept;
// The name after the first ':' without the closing bracket; without ':' the
// text between the brackets.
std::u16string_view ref_parameter_name(std::u16string_view token) noexcept;
// The token without its first and last character.
std::u16string_view ref_inner(std::u16string_view token) noexcept;

// The text with each parameter reference passed through
// rewrite(token, out), which appends what stands for it; the rest is copied.
template <typename Rewrite>
std::u16string rewrite_param_refs(std::u16string_view text, Rewrite rewrite) {
    std::u16string out;
    out.reserve(text.size());
    for (RefScanner s(text); !s.empty(); s.pop_front()) {
        const RefScanner::Token t = s.front();
        if (t.kind == RefScanner::parameter)
            rewrite(t.text, out);
        else
            out += t.text;
    }
    return out;
}

// Every "[N:name]" becomes "[table[N]:name]", or "[?:name]" when N or
// table[N] is not below the table's length. "[name]" counts as N = 0;
// "[?:name]" stays as it is.
std::u16string remap_component_refs(std::u16string_view text, const std::vector<uint64_t>& table);
// Every "[N:name]" becomes "[N+delta:name]" when N >= threshold ("[name]"
// counts as N = 0 and gains its "0:"; "[?:name]" stays).
std::u16string shift_component_refs(std::u16string_view text, uint64_t threshold, uint64_t delta);

// Old reference text (without brackets) -> new reference text.
using RefRenames = std::map<std::u16string, std::u16string, std::less<>>;
// Parameter references whose inner text equals a key exactly are replaced by
// "[" + the mapped text + "]".
std::u16string rename_param_refs(std::u16string_view text, const RefRenames& renames);

struct AssignmentList {
    std::u16string_view rest;
    std::vector<std::pair<std::u16string_view, std::u16string_view>> assignments;
};
// "a = 1;b=2;[3:S]*2" -> assignments ("a", " 1"), ("b", "2"), rest "[3:S]*2".
// Names are trimmed, values are not; segments without '=' are skipped.
AssignmentList parse_assignment_list(std::u16string_view text);

}  // namespace ost
