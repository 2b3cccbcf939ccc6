// Named expressions of a model: the compile entry with its scopes, macro
// expansion, the generated area expressions and the display texts.
//
// Macros are the named expressions of the model and the derived variables
// that sub-spectra export. A text that uses one is compiled as a program
// that first defines every macro it needs, each once and before its first
// use, and then evaluates the text:
//
//     «<E2>*2»  ->  «E2=[1:I0]+1;\n<E2>*2»
#include <deque>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "core/expr/compiled_expr.h"
#include "core/expr/ref_scanner.h"
#include "core/model/spectrum_model.h"
#include "core/text/isotope.h"
#include "core/text/shortest.h"

namespace ost {

namespace {

class VectorEnumerator final : public Expression::IStringEnumerator {
public:
    explicit VectorEnumerator(const std::vector<std::u16string>& names) : names_(names) {}
    std::size_t count() const override { return names_.size(); }
    std::u16string name(std::size_t i) const override {
        if (i >= names_.size()) throw std::out_of_range("invalid vector subscript");
        return names_[i];
    }
    double value(std::size_t) const override { return 0; }

private:
    const std::vector<std::u16string>& names_;
};

class Constants final : public Expression::IStringEnumerator {
public:
    std::vector<std::pair<std::u16string, double>> entries;

    std::size_t count() const override { return entries.size(); }
    std::u16string name(std::size_t i) const override {
        if (i >= entries.size()) throw std::out_of_range("invalid vector subscript");
        return entries[i].first;
    }
    double value(std::size_t i) const override {
        if (i >= entries.size()) throw std::out_of_range("invalid vector subscript");
        return entries[i].second;
    }
};

std::u16string widen_ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string decimal(std::size_t n) { return widen_ascii(fmt::format("{}", n)); }

using MacroTable = std::map<std::u16string, std::u16string, std::less<>>;

// Expands the macro references of `text` into `defs` (definitions) and
// returns the converted body. An explicit stack instead of recursion: one
// frame per macro whose definition is being written.
std::u16string expand_with(MacroTable& table, std::u16string_view text, std::u16string& defs) {
    struct Frame {
        std::u16string name;
        std::u16string text;
        RefScanner scan;
        std::u16string out;
        Frame(std::u16string n, std::u16string t)
            : name(std::move(n)), text(std::move(t)), scan(u"") {}
    };
    std::deque<Frame> stack;  // a deque keeps each frame's text in place
    stack.emplace_back(std::u16string(), std::u16string(text));
    stack.back().scan = RefScanner(stack.back().text);

    // Takes N's text out of the table; opens a frame when there is one left.
    auto open = [&](std::u16string_view name) {
        auto it = table.find(name);
        if (it == table.end()) return false;
        std::u16string body = std::exchange(it->second, std::u16string());
        if (!body.empty()) {
            stack.emplace_back(std::u16string(name), std::move(body));
            stack.back().scan = RefScanner(stack.back().text);
        }
        return true;
    };

    for (;;) {
        Frame& f = stack.back();
        if (f.scan.empty()) {
            if (stack.size() == 1) return std::move(f.out);
            defs += f.name;
            defs += u'=';
            defs += f.out;
            defs += u";\n";
            stack.pop_back();
            continue;
        }
        const RefScanner::Token tok = f.scan.front();
        f.scan.pop_front();
        if (tok.kind == RefScanner::expression) {
            f.out += tok.text;
            open(ref_inner(tok.text));
        } else if (tok.kind == RefScanner::parameter && table.find(tok.text) != table.end()) {
            f.out += u'<';
            f.out += tok.text;
            f.out += u'>';
            open(tok.text);
        } else {
            f.out += tok.text;
        }
    }
}

}  // namespace

// ---- ModelExpression

ModelExpression::ModelExpression(std::u16string n, std::u16string t, const SpectrumModel& model)
    : name(std::move(n)), text(std::move(t)) {
    compile(model);
}

void ModelExpression::compile(const SpectrumModel& model) {
    Expression::CompileResult result = SpectrumModel::compile_expression(text, &model);
    if (result) {
        compiled = result.value();
        const std::set<std::size_t> read = compiled->parameters();
        read_params = boost::container::flat_set<std::size_t>(
            boost::container::ordered_unique_range, read.begin(), read.end());
    } else {
        compiled.reset();
        read_params.clear();
    }
}

void ModelExpression::remap_components(const SpectrumModel& model,
                                       const std::vector<std::uint64_t>& table) {
    text = remap_component_refs(text, table);
    compile(model);
}

// ---- Compiling

Expression::CompileResult SpectrumModel::compile_expression(std::u16string_view text, Scope scope) {
    std::vector<std::u16string> names;
    Constants constants;
    std::u16string program(text);

    if (auto* list = std::get_if<const std::vector<std::u16string>*>(&scope); list && *list) {
        names = **list;
    } else if (auto* sub = std::get_if<const ISubSpec*>(&scope); sub && *sub) {
        const std::size_t n = (*sub)->paramCount();
        for (std::size_t i = 0; i < n; ++i)
            names.push_back(u"0:" + std::u16string((*sub)->paramDesc(i).name_view()));
    } else if (auto* m = std::get_if<const SpectrumModel*>(&scope); m && *m) {
        const SpectrumModel& model = **m;
        program = model.expand_macros(text);
        names.reserve(model.param_count());
        for (const SubModelPtr& sp : model.subspecs) {
            const std::u16string prefix = decimal(sp->position) + u':';
            for (std::size_t i = 0; i < sp->param_count; ++i)
                names.push_back(prefix + std::u16string(sp->subspec->paramDesc(i).name_view()));
        }
        if (model.isotope)
            for (const IsotopeConstant& c : isotope_constants(*model.isotope))
                constants.entries.emplace_back(std::u16string(c.name), c.value);
    }
    const VectorEnumerator params(names);
    return Expression::compile2(program, &params, &constants);
}

std::u16string SpectrumModel::expand_macros(std::u16string_view text) const {
    MacroTable table;
    for (const ModelExpression& e : expressions) table[e.name] = e.text;
    for (const SubModelPtr& sp : subspecs) {
        const auto* ext = dynamic_cast<const IModelExtVars*>(sp->subspec.get());
        if (!ext) continue;
        ext->exportVars(sp->position, [&table](std::u16string name, std::u16string expr) {
            const AssignmentList list = parse_assignment_list(expr);
            for (const auto& [n, v] : list.assignments)
                table.emplace(std::u16string(n), std::u16string(v));
            table.emplace(std::move(name), std::u16string(list.rest));
        });
    }
    std::u16string defs;
    std::u16string body = expand_with(table, text, defs);
    return defs + body;
}

// ---- Generated area expressions

void SpectrumModel::rebuild_area_expressions() {
    area_exprs.clear();
    area_percent_exprs.clear();
    area_baseline_exprs.clear();

    std::vector<std::u16string> areas(subspecs.size());
    std::u16string total;
    for (std::size_t i = 0; i < subspecs.size(); ++i) {
        if (const auto* a = dynamic_cast<const ISubSpecArea*>(subspecs[i]->subspec.get()))
            areas[i] = a->area_expr(i);
        if (!areas[i].empty()) {
            if (!total.empty()) total += u'+';
            total += areas[i];
        }
    }
    std::u16string level;
    if (!subspecs.empty())
        if (const auto* b = dynamic_cast<const IBaseLine*>(subspecs[0]->subspec.get()))
            level = b->levelExpr(0);

    auto make = [this](std::u16string text) {
        return text.empty() ? ModelExpression()
                            : ModelExpression(std::u16string(), std::move(text), *this);
    };
    for (const std::u16string& a : areas) {
        if (!total.empty() && !a.empty()) {
            area_exprs.push_back(make(a));
            area_percent_exprs.push_back(make(a + u"*100/(" + total + u")"));
            area_baseline_exprs.push_back(level.empty() ? ModelExpression()
                                                        : make(u"(" + a + u")/" + level));
        } else {
            area_exprs.emplace_back();
            area_percent_exprs.emplace_back();
            area_baseline_exprs.emplace_back();
        }
    }
    if (!total.empty()) {
        area_exprs.push_back(make(total));
        area_baseline_exprs.push_back(level.empty() ? ModelExpression()
                                                    : make(u"(" + total + u")/" + level));
    } else {
        area_exprs.emplace_back();
        area_baseline_exprs.emplace_back();
    }
}

// ---- Display texts

std::u16string SpectrumModel::render_expression(std::u16string_view text) const {
    std::u16string out;
    for (RefScanner scan(text); !scan.empty(); scan.pop_front()) {
        const RefScanner::Token tok = scan.front();
        if (tok.kind == RefScanner::parameter) {
            const std::uint64_t n = ref_component_index(tok.text);
            if (n < subspecs.size()) {
                const ISubSpec& s = *subspecs[n]->subspec;
                const auto* desc = dynamic_cast<const ISubSpecDesc*>(&s);
                if (desc && s.name() == u"FreeVar") {
                    const std::u16string d = desc->description();
                    if (!d.empty() && d != u"x") {
                        if (d.find_first_of(u" \t") != std::u16string::npos)
                            out += u"(" + d + u")";
                        else
                            out += d;
                        continue;
                    }
                }
            }
        }
        out += tok.text;
    }
    return out;
}

std::u16string SpectrumModel::expression_display_text(std::size_t index) const {
    return index < expressions.size() ? render_expression(expressions[index].text)
                                      : std::u16string();
}

std::u16string link_factor_text(double factor) {
    if (factor == 1) return {};
    std::u16string text = widen_ascii(format_shortest(factor)) + u"×";
    if (text.size() > 4) text = widen_ascii(fmt::format("{:.3f}", factor)) + u"×";
    return text;
}

}  // namespace ost
