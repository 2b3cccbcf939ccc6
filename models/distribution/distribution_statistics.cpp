// Statistics programs of a distribution, its exported variables, and the
// compiled statistics of a run of points.
#include "models/distribution/distribution_statistics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/expr/compiled_expr.h"
#include "core/expr/ref_scanner.h"
#include "core/model/spectrum_model.h"
#include "core/subspec/ext_var_sink.h"
#include "core/text/shortest.h"
#include "models/distribution/distribution.h"

namespace ost {

namespace {

std::u16string dec(uint64_t v) { return fmt::format(u"{}", v); }

// "[n:name]"
std::u16string ref(std::u16string_view n, std::u16string_view name) {
    std::u16string r = u"[";
    r += n;
    r += u':';
    r += name;
    r += u']';
    return r;
}

}  // namespace

// With first = 2, last = 4 and the format "{0}*x{0}" the result is "2*x2+3*x3+4*x4". A last below
// first still yields the one term for first.
std::u16string sum_of_terms(uint64_t first, uint64_t last, std::u16string_view format) {
    // The format split at its "{0}" placeholders, joined again per term.
    std::vector<std::u16string_view> pieces;
    for (size_t from = 0;;) {
        const size_t at = format.find(u"{0}", from);
        pieces.push_back(format.substr(from, at == std::u16string_view::npos ? at : at - from));
        if (at == std::u16string_view::npos) break;
        from = at + 3;
    }
    std::u16string out;
    const uint64_t end = std::max(first, last);
    out.reserve((end - first + 1) * (format.size() + 4));
    // The exit test stands at the end so that k never steps past the largest uint64_t.
    for (uint64_t k = first;; ++k) {
        if (k != first) out += u'+';
        const std::u16string num = dec(k);
        out += pieces[0];
        for (size_t i = 1; i < pieces.size(); ++i) {
            out += num;
            out += pieces[i];
        }
        if (k == end) break;
    }
    return out;
}

// Builds the program as text, in an order where a statement refers through <$name> only to earlier
// ones. The [n:…] references stay symbolic, so the text does not depend on the current parameter
// values.
std::vector<MacroDef> Distribution::statistics_macros(size_t n, uint64_t a, uint64_t b,
                                                      std::u16string_view total_area) const {
    const std::u16string c = dec(n);
    const std::u16string last = dec(N_ > 0 ? N_ - 1 : 0);
    const std::u16string I_k = ref(c, u"I{0}");

    struct Var {
        std::u16string L, R, v;  // [n:L], [n:R], inner name
        std::u16string fmt_l, fmt_r;
        std::u16string lname, rname;
    };
    std::vector<Var> vars;
    for (const auto& e : var_map_) {
        Var x;
        x.lname = std::u16string(table_[e.own].name_view());
        x.rname = std::u16string(table_[e.own + 1].name_view());
        // Drops the last character of the left end's name: "BL" gives "B".
        x.v = x.lname.substr(0, x.lname.empty() ? 0 : x.lname.size() - 1);
        x.L = ref(c, x.lname);
        x.R = ref(c, x.rname);
        x.fmt_l = std::u16string(table_[e.own].format_view());
        x.fmt_r = std::u16string(table_[e.own + 1].format_view());
        vars.push_back(std::move(x));
    }

    std::vector<MacroDef> out;
    // The variable at point k of the run: "([n:L]+k*([n:R]-[n:L])/(N-1))".
    auto at_point = [&](const Var& x, uint64_t k) {
        return u"(" + x.L + u"+" + dec(k) + u"*(" + x.R + u"-" + x.L + u")/" + last + u")";
    };
    for (const Var& x : vars) {
        // The two ends of a variable must stay next to each other: distribution_macros recognises
        // the pair by run_first directly followed by run_last.
        out.push_back(
            {x.lname, at_point(x, a), x.fmt_l, MacroDef::group_start | MacroDef::run_first});
        out.push_back({x.rname, at_point(x, b), x.fmt_r, MacroDef::run_last});
    }
    const std::u16string I = sum_of_terms(a, b, I_k);
    out.push_back({u"I", I, u"%f", MacroDef::auxiliary});
    out.push_back({u"J", sum_of_terms(a, b, u"{0}*" + I_k), u"%f", MacroDef::auxiliary});
    out.push_back({u"%I", u"(" + I + u")*100/(" + std::u16string(total_area) + u")", u"%.1f",
                   MacroDef::group_start});
    out.push_back({u"%Id", u"(" + I + u")*100/(" + area_expr(n) + u")", u"%.1f", 0});
    for (const Var& x : vars) {
        // J/I is the mean point number. Two points with intensities 1 and 3 on L = 0, R = 10 give
        // J = 3, I = 4 and X = 0 + 10·3/(1·4) = 7.5.
        out.push_back({u"X" + x.v,
                       x.L + u" + (" + x.R + u" - " + x.L + u") * <$J> / (" + last + u" * <$I>)",
                       x.fmt_l, MacroDef::group_start});
        // (x_k − X)^p·I_k with x_k = k·(R − L)/(N−1) + L.
        auto moment = [&](char16_t p) {
            const std::u16string term = u"({0}*(" + x.R + u"-" + x.L + u")/" + last + u"+" + x.L +
                                        u"-<$X" + x.v + u">)^" + p + u"*" + I_k;
            return u"(" + sum_of_terms(a, b, term) + u")";
        };
        const std::u16string S = u"<$S" + x.v + u">";
        // With the intensities 1 and 3 from above, D = (56.25·1 + 6.25·3)/4 = 18.75 and S ≈ 4.33.
        out.push_back({u"D" + x.v, moment(u'2') + u"/<$I>", u"%.5g", 0});
        out.push_back({u"S" + x.v, u"<$D" + x.v + u">^0.5", u"%.5g", 0});
        out.push_back({u"As" + x.v, moment(u'3') + u"/(" + S + u"^3*<$I>)", u"%.5g", 0});
        out.push_back({u"Ex" + x.v, moment(u'4') + u"/(" + S + u"^4*<$I>)-3", u"%.5g", 0});
    }
    return out;
}

// Not changed once it is published in exported_, so readers can walk the list without the lock.
struct Distribution::ExportedVars {
    size_t component = 0;
    std::vector<std::pair<std::u16string, std::u16string>> list;
};

void Distribution::exportVars(size_t component,
                              std::function<void(std::u16string, std::u16string)> add) const {
    if (!add) throw std::bad_function_call();
    if (N_ == 0) return;
    // The lock covers only the pointer copy. Two threads may build the same list at once; both get
    // equal results and the later one stays cached. Only one component is kept, so alternating
    // component numbers rebuild the list each time.
    std::shared_ptr<const ExportedVars> vars;
    {
        std::lock_guard lock(export_mutex_);
        if (exported_ && exported_->component == component) vars = exported_;
    }
    if (!vars) {
        auto made = std::make_shared<ExportedVars>();
        made->component = component;
        struct Entry {
            std::u16string expr;
            bool mark = false;
        };
        std::map<std::u16string, Entry> table;
        for (MacroDef& m : statistics_macros(component, 0, N_ - 1, u""))
            table.emplace(u"$" + m.name, Entry{std::move(m.expr)});
        // The prefix, such as "3@", keeps the helpers of two distributions apart when their texts
        // end up in one program.
        const std::u16string prefix = dec(component) + u"@";

        // Appends the definitions that expr needs, each once and before its users.
        std::function<void(std::u16string_view, std::u16string&)> collect =
            [&](std::u16string_view expr, std::u16string& text) {
                for (RefScanner scan(expr); !scan.empty(); scan.pop_front()) {
                    const RefScanner::Token tok = scan.front();
                    if (tok.kind != RefScanner::expression) continue;
                    auto it = table.find(std::u16string(ref_inner(tok.text)));
                    if (it == table.end() || it->second.mark) continue;
                    // Marked before the recursion, so a helper used twice is written once and a
                    // cycle would end.
                    it->second.mark = true;
                    collect(it->second.expr, text);
                    text += prefix + it->first.substr(1) + u"=" + it->second.expr + u";\n";
                }
            };

        for (const auto& [key, entry] : table) {
            // key[1] is the first character after '$'. I, X and S pass; J, D, As, Ex and the
            // percentages do not, and get in only as helpers where an exported text needs them.
            if (key.size() < 2 || (key[1] != u'I' && key[1] != u'X' && key[1] != u'S')) continue;
            // The marks start afresh because each exported text must carry all its own
            // definitions.
            for (auto& [k, e] : table) e.mark = false;
            std::u16string text;
            collect(entry.expr, text);
            text += entry.expr;
            std::u16string program;
            program.reserve(text.size() + text.size() / 8);
            // For component 3 this turns "<$I>" into "<3@I>", matching the names that collect
            // wrote in its definitions.
            for (char16_t ch : text) {
                if (ch == u'$')
                    program += prefix;
                else
                    program += ch;
            }
            made->list.emplace_back(ref(dec(component), key.substr(1)), std::move(program));
        }
        std::lock_guard lock(export_mutex_);
        exported_ = made;
        vars = std::move(made);
    }
    // Runs without the lock, so the sink may call back into exportVars.
    for (const auto& [name, text] : vars->list) call_ext_var_sink(add, name, text);
}

// a and b are zero-based and inclusive, while the L and R shown count from 1. An empty result
// means that sub holds no distribution or that the run does not fit in it.
std::vector<MacroDef> distribution_macros(const SpectrumModel& model, const SubModel& sub,
                                          uint64_t a, uint64_t b, std::span<const double> values) {
    const auto* d = dynamic_cast<const Distribution*>(sub.subspec.get());
    if (!d) return {};
    const uint64_t N = d->point_count();
    if (N == 0 || a > b || b >= N) return {};
    const std::span<const double> own = own_params(sub, values);
    const size_t S = d->shapeParamCount();
    auto y = [&](uint64_t k) { return own[S + k]; };
    const std::u16string n = dec(sub.position);

    std::vector<MacroDef> out;
    out.push_back({u"L", dec(a + 1), u"%.0f", MacroDef::group_start});
    out.push_back({u"R", dec(b + 1), u"%.0f", 0});

    // The first strictly largest point; a value that is not a number never wins.
    uint64_t c = a;
    double top = -std::numeric_limits<double>::infinity();
    for (uint64_t k = a; k <= b; ++k)
        if (y(k) > top) top = y(k), c = k;
    uint64_t run_end = c;
    while (run_end < b && y(run_end + 1) == y(c)) ++run_end;
    bool repeated = false;
    for (uint64_t k = run_end + 1; k <= b && !repeated; ++k) repeated = y(k) == y(c);
    // A flat run takes its middle point as the maximum. Heights 1, 5, 2, 5 use the first 5, while
    // 1, 5, 5, 2 has one top of two neighbouring points and gets no maximum, width or centre.
    const bool whole = c == a && run_end == b;
    if (whole) c = (a + b) / 2;
    const bool usable = repeated || whole || run_end == c;

    if (usable) {
        // The fit below needs two neighbours on each side within the run; nearer to an end the
        // point's own number is given.
        if (c < a + 2 || c + 2 > b) {
            out.push_back({u"Nmax", dec(c + 1), u"%.0f", 0});
        } else {
            // Vertex of the least-squares parabola through five points: −0.7 times the slope sum
            // over the curvature sum. Heights 1, 4, 5, 4, 2 give −0.7·2/(−12), about 0.12 to the
            // right of c. Written with references rather than values, so that the covariance of
            // the intensities can reach the result's error.
            auto I = [&](uint64_t k) { return ref(n, u"I" + dec(k)); };
            out.push_back({u"Nmax",
                           dec(c) + u"+1-0.7*(-2*" + I(c - 2) + u"-" + I(c - 1) + u"+" + I(c + 1) +
                               u"+2*" + I(c + 2) + u")/(2*" + I(c - 2) + u"-" + I(c - 1) + u"-2*" +
                               I(c) + u"-" + I(c + 1) + u"+2*" + I(c + 2) + u")",
                           u"%.2f", 0});
        }
        // Half-height crossings, interpolated between neighbouring points.
        const double u = y(c) / 2;
        // i and j walk out from c to the first points at or below half height, or to the ends of
        // the run. Heights 0, 4, 0 give u = 2, w = 0.5 and F = 1.5, hence FWHM 1 and, counted from
        // 1, CHM 2.
        uint64_t i = c, j = c;
        while (i > a && y(i) > u) --i;
        while (j < b && y(j) > u) ++j;
        double w = static_cast<double>(i), F = static_cast<double>(j);
        if (u >= y(i) && i + 1 <= b) w = static_cast<double>(i) + (u - y(i)) / (y(i + 1) - y(i));
        if (u >= y(j) && j > a) F = static_cast<double>(j) - (u - y(j)) / (y(j - 1) - y(j));
        out.push_back({u"FWHM", fmt::format(u"{:.9g}", F - w), u"%.3f", 0});
        out.push_back({u"CHM", fmt::format(u"{:.9g}", (w + F + 2) / 2), u"%.3f", 0});
    }

    const std::u16string total =
        model.area_exprs.empty() ? std::u16string() : model.area_exprs.back().text;
    std::vector<MacroDef> stats = d->statistics_macros(sub.position, a, b, total);

    if (!usable) {
        out.insert(out.end(), std::make_move_iterator(stats.begin()),
                   std::make_move_iterator(stats.end()));
        return out;
    }
    // Maximum, width and centre on each variable's own axis, by the linear
    // map from point numbers to values, after the pair of its run ends.
    const std::u16string first = dec(a + 1);
    // Point number p becomes the value L + (p − first)·(R − L)·scale, with L and R at the run's
    // ends: points 1 to 11 from 0 to 20 put Nmax = 6 at 0 + 5·20·0.1 = 10.
    const std::u16string scale = format_shortest_w(1.0 / static_cast<double>(b - a));
    for (size_t k = 0; k < stats.size(); ++k) {
        out.push_back(stats[k]);
        if (!(stats[k].flags & MacroDef::run_first) || k + 1 == stats.size() ||
            !(stats[k + 1].flags & MacroDef::run_last))
            continue;
        const MacroDef& l = stats[k];
        // Steps over the right end, which is pushed here and must not be pushed again.
        const MacroDef& r = stats[++k];
        out.push_back(r);
        const std::u16string L = u"<$" + l.name + u">", R = u"<$" + r.name + u">";
        const std::u16string base = l.name.substr(0, l.name.size() - 1);
        out.push_back({base + u"max",
                       L + u"+(<$Nmax>-" + first + u")*(" + R + u"-" + L + u")*" + scale, l.format,
                       0});
        out.push_back(
            {base + u"FWHM", u"<$FWHM>*abs(" + R + u"-" + L + u")*" + scale, l.format, 0});
        out.push_back({base + u"CHM",
                       L + u"+(<$CHM>-" + first + u")*(" + R + u"-" + L + u")*" + scale, l.format,
                       0});
    }
    return out;
}

std::vector<DistStat> distribution_statistics(const SpectrumModel& model, size_t dist, uint64_t a,
                                              uint64_t b, std::span<const double> values,
                                              span2d covariance) {
    const SubModel* sub = model.nth_distribution(dist);
    if (!sub) return {};
    const std::vector<MacroDef> macros = distribution_macros(model, *sub, a, b, values);
    if (macros.empty()) return {};

    std::u16string program;
    std::map<std::u16string, const MacroDef*, std::less<>> shown;
    for (const MacroDef& m : macros) {
        program += m.name + u"=" + m.expr + u";";
        if (!(m.flags & MacroDef::auxiliary)) shown.emplace(m.name, &m);
    }
    // The definitions are closed by an expression whose value is not used here. Erasing '$' makes
    // "<$I>" refer to the statement "I=…".
    program += u"0";
    std::erase(program, u'$');

    // Compiled against the model's parameter names alone: the program
    // defines every statement it uses, and the model's named expressions
    // must not stand in for them (a named expression "I" would, since the
    // first definition of a name wins).
    std::vector<std::u16string> names;
    names.reserve(model.param_count());
    for (const SubModelPtr& sp : model.subspecs) {
        const std::u16string prefix = dec(sp->position) + u':';
        for (size_t i = 0; i < sp->param_count; ++i)
            names.push_back(prefix + std::u16string(sp->subspec->paramDesc(i).name_view()));
    }
    const Expression::CompileResult compiled = SpectrumModel::compile_expression(program, &names);
    if (!compiled) return {};

    std::vector<DistStat> out;
    for (const NamedValue& v : compiled.value()->values_with_errors(values, covariance)) {
        auto it = shown.find(v.name);
        if (it == shown.end()) continue;
        const MacroDef& m = *it->second;
        out.push_back({m.name, m.format, v.value, v.error, (m.flags & MacroDef::group_start) != 0});
    }
    return out;
}

}  // namespace ost
