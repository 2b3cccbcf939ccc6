// Named expressions of a model: the compile entry with its scopes, macro
// expansion, the generated area expressions and the display texts.
//
// Macros are the named expressions of the model and the derived variables
// that sub-spectra export. A text that uses one is compiled as a program
// that first defines every macro it needs, each once and before its first
// use, and then evaluates the text:
//
//     «<E2>*2»  ->  «E2=[1:I0]+1;\n<E2>*2»
//
// A compile context does not compile that expanded program, which grows
// with everything the text reads: a one-statement text reads the named
// expressions it names as callees, each compiled once, and only the short
// exported variables are expanded. Whatever could come out differently
// (texts of several statements, odd names, cycles, texts that do not
// compile) takes the expanded program, so messages stay the same.
#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "core/expr/compiled_expr.h"
#include "core/expr/parser.h"
#include "core/expr/ref_scanner.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/isotope.h"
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

// Expands the macro references of `text` into `defs` (definitions) and
// returns the converted body. Each macro is defined once, before its first
// use; a macro met again (also on a cycle) is left as a reference. An
// explicit stack instead of recursion: one frame per macro whose definition
// is being written. Nothing when the program would be longer than `limit`
// characters, found once that many are written.
std::optional<std::u16string> expand_within(const MacroTable& table, std::u16string_view text,
                                            std::u16string& defs, std::size_t limit) {
    struct Frame {
        std::u16string name;
        std::u16string_view text;
        RefScanner scan;
        std::u16string out;
        Frame(std::u16string n, std::u16string_view t) : name(std::move(n)), text(t), scan(t) {}
    };
    std::deque<Frame> stack;
    stack.emplace_back(std::u16string(), text);
    std::set<std::u16string_view> opened;

    // Opens a frame for N's text unless N was opened before.
    auto open = [&](std::u16string_view name) {
        auto it = table.find(name);
        if (it == table.end()) return false;
        if (opened.insert(it->first).second && !it->second.empty())
            stack.emplace_back(it->first, it->second);
        return true;
    };

    std::size_t written = 0;
    for (;;) {
        if (written > limit) return std::nullopt;
        Frame& f = stack.back();
        if (f.scan.empty()) {
            if (stack.size() == 1) return std::move(f.out);
            defs += f.name;
            defs += u'=';
            defs += f.out;
            defs += u";\n";
            written += f.name.size() + 3;
            stack.pop_back();
            continue;
        }
        const RefScanner::Token tok = f.scan.front();
        f.scan.pop_front();
        written += tok.text.size();
        if (tok.kind == RefScanner::expression) {
            f.out += tok.text;
            open(ref_inner(tok.text));
        } else if (tok.kind == RefScanner::parameter && table.find(tok.text) != table.end()) {
            f.out += u'<';
            f.out += tok.text;
            f.out += u'>';
            written += 2;
            open(tok.text);
        } else {
            f.out += tok.text;
        }
    }
}

std::u16string expand_with(const MacroTable& table, std::u16string_view text,
                           std::u16string& defs) {
    return *expand_within(table, text, defs, std::numeric_limits<std::size_t>::max());
}

}  // namespace

// ---- ModelExpression

ReadParams::ReadParams(std::shared_ptr<const IExpr> form) : form_(std::move(form)) {
    if (form_ && !dynamic_cast<const Expr*>(form_.get())) {
        const std::set<std::size_t> read = form_->parameters();
        own_.assign(read.begin(), read.end());
        form_.reset();
    }
}

std::span<const std::size_t> ReadParams::list() const {
    static_assert(std::is_same_v<std::uint64_t, std::size_t>);
    if (!form_) return own_;
    return static_cast<const Expr&>(*form_).program().param_indices;
}

ModelExpression::ModelExpression(std::u16string n, std::u16string t, const SpectrumModel& model)
    : name(std::move(n)), text(std::move(t)) {
    compile(model);
}

void ModelExpression::compile(const SpectrumModel& model) { compile(ModelCompileContext(model)); }

void ModelExpression::compile(const ModelCompileContext& context) {
    compiled = context.compile_named(name, text);
    read_params = compiled ? ReadParams(compiled) : ReadParams();
}

void ModelExpression::remap_components(const SpectrumModel& model,
                                       const std::vector<std::uint64_t>& table) {
    text = remap_component_refs(text, table);
    compile(model);
}

// ---- Compiling

namespace {

std::vector<std::u16string> model_param_names(const SpectrumModel& model) {
    std::vector<std::u16string> names;
    names.reserve(model.param_count());
    for (const SubModelPtr& sp : model.subspecs) {
        const std::u16string prefix = decimal(sp->position) + u':';
        for (std::size_t i = 0; i < sp->param_count; ++i)
            names.push_back(prefix + std::u16string(sp->subspec->paramDesc(i).name_view()));
    }
    return names;
}

Constants isotope_constant_list(const SpectrumModel& model) {
    Constants constants;
    if (model.isotope)
        for (const IsotopeConstant& c : isotope_constants(*model.isotope))
            constants.entries.emplace_back(std::u16string(c.name), c.value);
    return constants;
}

Expression::Symbols model_symbols(const SpectrumModel& model) {
    const std::vector<std::u16string> names = model_param_names(model);
    const VectorEnumerator params(names);
    const Constants constants = isotope_constant_list(model);
    return Expression::Symbols(&params, &constants);
}

// A name that the expanded program can never define as it is written: its
// statement name would lose its leading white space or end before the
// name does. Every program that reads it fails.
bool is_undefinable_name(std::u16string_view name) {
    if (name.empty() || is_expression_space(name.front())) return true;
    for (char16_t c : name)
        if (c == 0 || c == u';' || c == u'=') return true;
    return false;
}

// A name that reads the same as a callee and as a statement of the
// expanded program.
bool is_callee_name(std::u16string_view name) {
    if (is_undefinable_name(name)) return false;
    for (char16_t c : name)
        if (c == u'<' || c == u'>' || c == u'[' || c == u']') return false;
    return true;
}

}  // namespace

struct ModelCompileContext::Shared {
    struct Node {
        std::u16string_view name;
        std::u16string_view text;
        // failed: it and every text that reads it do not compile, whatever
        // the program; expanded: it and its readers take the expanded program.
        enum State : std::uint8_t { fresh, open, done, failed, expanded } state = fresh;
        std::shared_ptr<Expr> compiled;
    };
    // What a text reads: the named expressions it calls, whether it needs
    // exported variables expanded, and whether it reads a name no program
    // defines.
    struct Plan {
        std::vector<Node*> callees;
        bool exports = false;
        bool fails = false;
    };

    // The named expressions "<name>" reads (the last of each name) and the
    // other macros, which sub-spectra export.
    std::map<std::u16string_view, Node, std::less<>> named;
    MacroTable exports;
    // Off when an exported text reads a named expression.
    bool enabled = true;

    Node* find(std::u16string_view name) {
        auto it = named.find(name);
        return it == named.end() ? nullptr : &it->second;
    }

    // Nothing when the text must take the expanded program.
    std::optional<Plan> plan(std::u16string_view text) {
        if (!enabled || text.find_first_of(u"=;") != std::u16string_view::npos) return std::nullopt;
        Plan p;
        for (RefScanner scan(text); !scan.empty(); scan.pop_front()) {
            const RefScanner::Token tok = scan.front();
            if (tok.kind == RefScanner::expression) {
                const std::u16string_view inner = ref_inner(tok.text);
                if (Node* n = find(inner)) {
                    if (is_undefinable_name(inner))
                        p.fails = true;
                    else if (!is_callee_name(inner))
                        return std::nullopt;
                    else
                        p.callees.push_back(n);
                } else if (exports.find(inner) != exports.end()) {
                    p.exports = true;
                }
            } else if (tok.kind == RefScanner::parameter) {
                if (find(tok.text)) return std::nullopt;
                if (exports.find(tok.text) != exports.end()) p.exports = true;
            }
        }
        std::sort(p.callees.begin(), p.callees.end());
        p.callees.erase(std::unique(p.callees.begin(), p.callees.end()), p.callees.end());
        return p;
    }

    Expression::CompileResult compile(std::u16string_view text, const Plan& p,
                                      const Expression::Symbols& symbols) const {
        std::vector<ExprCallee> callees;
        callees.reserve(p.callees.size());
        for (const Node* n : p.callees) callees.push_back(ExprCallee{n->name, n->compiled});
        if (!p.exports) return Expression::compile2(text, symbols, callees);
        std::u16string defs;
        const std::u16string body = expand_with(exports, text, defs);
        return Expression::compile2(defs + body, symbols, callees);
    }

    // What the callees of a plan leave its text: done when all are
    // compiled; failed when one failed or is still open (a cycle, whose
    // expanded program uses a definition before it is made); else expanded.
    static Node::State callees_state(const Plan& p) {
        if (p.fails) return Node::failed;
        Node::State state = Node::done;
        for (const Node* d : p.callees) {
            if (d->state == Node::failed || d->state == Node::open) return Node::failed;
            if (d->state != Node::done) state = Node::expanded;
        }
        return state;
    }

    // Compiles n and every named expression it reads that is not compiled
    // yet, callees first; a depth-first walk on an explicit stack. A node
    // that cannot take a plan, or reads one that cannot, is left to the
    // expanded program; one that reads a failed node or a cycle, or does
    // not compile, fails: its expanded program holds the same fault.
    void ensure(Node* root, const Expression::Symbols& symbols) {
        struct Frame {
            Node* node;
            Plan plan;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        auto open = [&](Node* n) {
            std::optional<Plan> p = plan(n->text);
            if (!p) {
                n->state = Node::expanded;
                return;
            }
            n->state = Node::open;
            stack.push_back(Frame{n, std::move(*p)});
        };
        if (root->state == Node::fresh) open(root);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.plan.callees.size()) {
                Node* d = f.plan.callees[f.next++];
                if (d->state == Node::fresh) open(d);
                continue;
            }
            Node* n = f.node;
            n->state = callees_state(f.plan);
            if (n->state == Node::done) {
                Expression::CompileResult r = compile(n->text, f.plan, symbols);
                if (r)
                    n->compiled = std::static_pointer_cast<Expr>(r.value());
                else
                    n->state = Node::failed;
            }
            stack.pop_back();
        }
    }

    // Characters of expanded programs compile_named may still compile:
    // each reader of a long chain that cannot be called would otherwise
    // compile the whole chain again.
    std::size_t expansion_budget = std::size_t{1} << 22;
};

ModelCompileContext::ModelCompileContext(const SpectrumModel& model)
    : symbols_(model_symbols(model)),
      macros_(model.macro_table()),
      shared_(std::make_unique<Shared>()) {
    for (const ModelExpression& e : model.expressions) {
        auto it = macros_.find(e.name);
        if (it != macros_.end())
            shared_->named.try_emplace(
                it->first, Shared::Node{it->first, it->second, Shared::Node::fresh, nullptr});
    }
    for (const auto& [name, text] : macros_) {
        if (shared_->find(name)) continue;
        shared_->exports.emplace(name, text);
        if (name.find_first_of(u"<>") != std::u16string::npos) shared_->enabled = false;
        for (RefScanner scan(text); !scan.empty(); scan.pop_front()) {
            const RefScanner::Token tok = scan.front();
            if ((tok.kind == RefScanner::expression && shared_->find(ref_inner(tok.text))) ||
                (tok.kind == RefScanner::parameter && shared_->find(tok.text)))
                shared_->enabled = false;
        }
    }
}

ModelCompileContext::~ModelCompileContext() = default;

Expression::CompileResult ModelCompileContext::compile_expanded(std::u16string_view text) const {
    std::u16string defs;
    std::u16string body = expand_with(macros_, text, defs);
    return Expression::compile2(defs + body, symbols_);
}

Expression::CompileResult ModelCompileContext::compile(std::u16string_view text) const {
    if (std::optional<Shared::Plan> p = shared_->plan(text)) {
        for (Shared::Node* n : p->callees) shared_->ensure(n, symbols_);
        if (Shared::callees_state(*p) == Shared::Node::done)
            if (Expression::CompileResult r = shared_->compile(text, *p, symbols_)) return r;
    }
    return compile_expanded(text);
}

std::shared_ptr<IExpr> ModelCompileContext::compile_named(std::u16string_view name,
                                                          std::u16string_view text) const {
    using Node = Shared::Node;
    Node::State state = Node::expanded;
    std::optional<Shared::Plan> p;
    if (Node* n = shared_->find(name); n && n->text == text) {
        shared_->ensure(n, symbols_);
        if (n->state == Node::done) return n->compiled;
        state = n->state;
    } else if ((p = shared_->plan(text))) {
        for (Node* n : p->callees) shared_->ensure(n, symbols_);
        state = Shared::callees_state(*p);
        if (state == Node::done) {
            Expression::CompileResult r = shared_->compile(text, *p, symbols_);
            return r ? r.value() : nullptr;
        }
    }
    if (state == Node::failed) return nullptr;
    std::u16string defs;
    const std::optional<std::u16string> body =
        expand_within(macros_, text, defs, shared_->expansion_budget);
    if (!body) {
        shared_->expansion_budget = 0;
        return nullptr;
    }
    shared_->expansion_budget -= defs.size() + body->size();
    Expression::CompileResult r = Expression::compile2(defs + *body, symbols_);
    return r ? r.value() : nullptr;
}

Expression::CompileResult ModelCompileContext::compile(std::u16string_view name,
                                                       std::u16string_view text) const {
    if (std::shared_ptr<IExpr> e = compile_named(name, text)) return e;
    // The expanded program names the fault.
    return compile_expanded(text);
}

Expression::CompileResult SpectrumModel::compile_expression(std::u16string_view text, Scope scope) {
    std::vector<std::u16string> names;
    if (auto* list = std::get_if<const std::vector<std::u16string>*>(&scope); list && *list) {
        names = **list;
    } else if (auto* sub = std::get_if<const ISubSpec*>(&scope); sub && *sub) {
        const std::size_t n = (*sub)->paramCount();
        for (std::size_t i = 0; i < n; ++i)
            names.push_back(u"0:" + std::u16string((*sub)->paramDesc(i).name_view()));
    } else if (auto* m = std::get_if<const SpectrumModel*>(&scope); m && *m) {
        return ModelCompileContext(**m).compile(text);
    }
    const VectorEnumerator params(names);
    const Constants constants;
    return Expression::compile2(text, &params, &constants);
}

MacroTable SpectrumModel::macro_table() const {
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
    return table;
}

std::u16string SpectrumModel::expand_macros(std::u16string_view text) const {
    std::u16string defs;
    std::u16string body = expand_with(macro_table(), text, defs);
    return defs + body;
}

// ---- Generated area expressions

namespace {

// A sub-spectrum's share of the total area in percent, the text A*100/(T),
// evaluated from the compiled A and the one compiled total T that every
// share uses: the operations of the compiled text in the same order (A·100,
// then times 1/T, derivatives by the same row rules), so the same numbers,
// without a program of the total's length for each sub-spectrum.
class AreaShareExpr final : public IExpr {
public:
    AreaShareExpr(std::shared_ptr<const Expr> area, std::shared_ptr<const Expr> total)
        : area_(std::move(area)), total_(std::move(total)) {}

    double value(std::span<const double> params) const override {
        const double num = lane_row(*area_, params)[0] * 100;
        return num * (1 / lane_row(*total_, params)[0]);
    }

    double value_and_gradient(std::span<const double> params,
                              std::span<double> gradient) const override {
        const std::vector<std::size_t> indices = read_indices();
        std::vector<double> g;
        const double v = evaluate(params, indices, g);
        std::fill(gradient.begin(), gradient.end(), 0.0);
        for (std::size_t k = 0; k < indices.size(); ++k) gradient[indices[k]] = g[k];
        return v;
    }

    ValueWithError value_with_error(std::span<const double> params,
                                    span2d covariance) const override {
        const std::vector<std::size_t> indices = read_indices();
        std::vector<double> g;
        const double v = evaluate(params, indices, g);
        return {v, error(indices, g, covariance)};
    }

    std::vector<NamedValue> values_with_errors(std::span<const double> params,
                                               span2d covariance) const override {
        const std::vector<std::size_t> indices = read_indices();
        const bool with_errors = !indices.empty() && covariance.rows == covariance.columns &&
                                 covariance.rows > indices.size() &&
                                 covariance.rows > indices.back();
        std::vector<double> g;
        const double v = evaluate(params, indices, g);
        return {NamedValue{u"%", v, with_errors ? error(indices, g, covariance) : 0}};
    }

    std::set<std::size_t> parameters() const override {
        const std::vector<std::size_t> indices = read_indices();
        return std::set<std::size_t>(indices.begin(), indices.end());
    }

private:
    // Every parameter read, ascending. Not kept: each share would hold a
    // list as long as the total's, quadratic in the number of sub-spectra.
    std::vector<std::size_t> read_indices() const {
        const auto& a = area_->program().param_indices;
        const auto& t = total_->program().param_indices;
        std::vector<std::size_t> out;
        out.reserve(a.size() + t.size());
        std::set_union(a.begin(), a.end(), t.begin(), t.end(), std::back_inserter(out));
        return out;
    }

    static const double* lane_row(const Expr& e, std::span<const double> params) {
        const ExprRows r = e.run(params);
        return r.row(r.rows - 1);
    }

    // The derivative of a row by model parameter index, 0 when not read.
    static void spread(const Expr& e, const double* row, const std::vector<std::size_t>& to,
                       std::vector<double>& out) {
        const auto& own = e.program().param_indices;
        out.assign(to.size(), 0.0);
        for (std::size_t s = 0, k = 0; s < own.size(); ++s) {
            while (to[k] != own[s]) ++k;
            out[k] = row[1 + s];
        }
    }

    double evaluate(std::span<const double> params, const std::vector<std::size_t>& indices,
                    std::vector<double>& g) const {
        // Each run reuses the thread's stack: take A's row before T runs.
        std::vector<double> ga;
        const double* ra = lane_row(*area_, params);
        const double a0 = ra[0];
        spread(*area_, ra, indices, ga);
        std::vector<double> gt;
        const double* rt = lane_row(*total_, params);
        const double t0 = rt[0];
        spread(*total_, rt, indices, gt);
        // A·100: each lane times 100 plus the literal's zero lane times A.
        const double num = a0 * 100;
        // Times 1/T: the quotient rule on the lanes, scaled by (1/T)².
        const double r = 1 / t0, r2 = r * r;
        g.resize(indices.size());
        for (std::size_t k = 0; k < g.size(); ++k) {
            const double gn = ga[k] * 100 + 0.0 * a0;
            g[k] = (gn * t0 - gt[k] * num) * r2;
        }
        return num * r;
    }

    static double error(const std::vector<std::size_t>& indices, const std::vector<double>& g,
                        span2d cov) {
        const std::size_t n = indices.size();
        if (n == 0) return 0;
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double* crow = cov.data + indices[i] * cov.stride;
            double s = 0;
            for (std::size_t j = 0; j < n; ++j) s += crow[indices[j]] * g[j];
            sum += g[i] * s;
        }
        return std::sqrt(sum);
    }

    std::shared_ptr<const Expr> area_, total_;
};

std::u16string share_text(std::u16string_view area, std::u16string_view total) {
    std::u16string text;
    text.reserve(area.size() + total.size() + 7);
    text.append(area).append(u"*100/(").append(total).append(u")");
    return text;
}

// A text that "*100" cannot merge into: one reference, or one group in
// parentheses.
bool is_single_operand(std::u16string_view a) {
    if (a.size() >= 2 && a.front() == u'[' && a.find(u']') == a.size() - 1) return true;
    if (a.size() < 2 || a.front() != u'(' || a.back() != u')') return false;
    int depth = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        depth += a[i] == u'(' ? 1 : a[i] == u')' ? -1 : 0;
        if (depth == 0 && i + 1 < a.size()) return false;
    }
    return true;
}

}  // namespace

void SpectrumModel::rebuild_area_expressions() {
    const ModelCompileContext context(*this);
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

    auto make = [&context](std::u16string text) {
        ModelExpression e;
        if (text.empty()) return e;
        e.text = std::move(text);
        e.compile(context);
        return e;
    };
    // The shares all divide by the total: compiled once, not once each.
    const ModelExpression total_expr = make(total);
    const auto total_compiled = std::dynamic_pointer_cast<const Expr>(total_expr.compiled);
    // A share made from the compiled total keeps neither its text nor its
    // read parameters, each as long as the total's (area_percent_text gives
    // the text): with them the shares grow with the square of the number of
    // sub-spectra.
    auto share = [&](const ModelExpression& area) {
        ModelExpression e;
        const auto area_compiled = std::dynamic_pointer_cast<const Expr>(area.compiled);
        if (!total_compiled || !area_compiled || !is_single_operand(area.text)) {
            e.text = share_text(area.text, total);
            e.compile(context);
            return e;
        }
        e.compiled = std::make_shared<AreaShareExpr>(area_compiled, total_compiled);
        return e;
    };
    for (const std::u16string& a : areas) {
        if (!total.empty() && !a.empty()) {
            area_exprs.push_back(make(a));
            area_percent_exprs.push_back(share(area_exprs.back()));
            area_baseline_exprs.push_back(level.empty() ? ModelExpression()
                                                        : make(u"(" + a + u")/" + level));
        } else {
            area_exprs.emplace_back();
            area_percent_exprs.emplace_back();
            area_baseline_exprs.emplace_back();
        }
    }
    if (!total.empty()) {
        area_exprs.push_back(total_expr);
        area_baseline_exprs.push_back(level.empty() ? ModelExpression()
                                                    : make(u"(" + total + u")/" + level));
    } else {
        area_exprs.emplace_back();
        area_baseline_exprs.emplace_back();
    }
}

std::u16string SpectrumModel::area_percent_text(std::size_t i) const {
    if (i >= area_percent_exprs.size() || i + 1 >= area_exprs.size()) return {};
    if (!area_percent_exprs[i].text.empty()) return area_percent_exprs[i].text;
    if (!area_percent_exprs[i].compiled) return {};
    return share_text(area_exprs[i].text, area_exprs.back().text);
}

// ---- Display texts

std::u16string SpectrumModel::render_expression(std::u16string_view text) const {
    // A FreeVar's reference shows as its description, in parentheses when it
    // holds a blank or tab; "x" or none keeps the reference.
    return rewrite_param_refs(text, [&](std::u16string_view token, std::u16string& out) {
        const std::uint64_t n = ref_component_index(token);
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
                    return;
                }
            }
        }
        out += token;
    });
}

std::u16string SpectrumModel::expression_display_text(std::size_t index) const {
    return index < expressions.size() ? render_expression(expressions[index].text)
                                      : std::u16string();
}

std::vector<ValueWithError> SpectrumModel::expression_values(std::span<const double> params,
                                                             span2d covariance) const {
    std::vector<const IExpr*> list;
    list.reserve(expressions.size());
    for (const ModelExpression& e : expressions) list.push_back(e.compiled.get());
    return Expr::values_of(list, params, covariance);
}

std::u16string link_factor_text(double factor) {
    if (factor == 1) return {};
    std::u16string text = widen_ascii(format_shortest(factor)) + u"×";
    // A factor too wide for a cell (beyond 1e8) takes the exponent form.
    if (text.size() > 4) text = widen_ascii(fmt::format("{:.3f}", shown(factor, 12))) + u"×";
    return text;
}

}  // namespace ost
