// The model's dependency graph and the recomputation of linked parameters.
#include <stdexcept>

#include "core/expr/compiled_expr.h"
#include "core/expr/ref_scanner.h"
#include "core/model/spectrum_model.h"

namespace ost {

namespace {

// The first parameter of the sub-spectrum named exactly `name`.
std::optional<std::size_t> find_param(const ISubSpec& s, std::u16string_view name) {
    const std::size_t n = s.paramCount();
    for (std::size_t j = 0; j < n; ++j)
        if (s.paramDesc(j).name_view() == name) return j;
    return std::nullopt;
}

}  // namespace

GraphBuildResult SpectrumModel::build_graph() const {
    DepMap map;
    for (const SubModelPtr& sp : subspecs) {
        const SubModel& sub = *sp;
        for (std::size_t i = 0; i < sub.links.size(); ++i)
            if (!sub.links[i].is_free())
                dep_map_add_edge(map, ParamRef{sub.position, i}, sub.links[i].source);
    }
    for (std::size_t e = 0; e < expressions.size(); ++e) {
        for (RefScanner scan(expressions[e].text); !scan.empty(); scan.pop_front()) {
            const RefScanner::Token tok = scan.front();
            if (tok.kind == RefScanner::parameter) {
                const std::uint64_t n = ref_component_index(tok.text);
                if (n >= subspecs.size()) continue;
                if (auto j = find_param(*subspecs[n]->subspec, ref_parameter_name(tok.text)))
                    dep_map_add_edge(map, std::size_t{e},
                                     ParamRef{static_cast<std::size_t>(n), *j});
            } else if (tok.kind == RefScanner::expression) {
                const std::u16string_view name = ref_inner(tok.text);
                for (std::size_t k = 0; k < expressions.size(); ++k) {
                    if (expressions[k].name == name) {
                        dep_map_add_edge(map, std::size_t{e}, std::size_t{k});
                        break;
                    }
                }
            }
        }
    }
    return order_dependency_graph(map);
}

const DependencyGraph& SpectrumModel::dependency_graph() const {
    if (!graph_->valid()) {
        std::lock_guard lock(graph_->rebuild_mutex());
        if (!graph_->valid()) graph_->assign(build_graph());
    }
    return *graph_;
}

const boost::container::flat_set<DepPair>& SpectrumModel::dependency_pairs() const {
    return dependency_graph().pairs;
}

bool SpectrumModel::is_param_referenced(std::size_t global_index) const {
    const SubModel& sub = submodel_of_param(global_index);
    const DepNode node = ParamRef{sub.position, global_index - sub.first_param};
    return dependency_graph().referenced.contains(node);
}

std::optional<std::u16string> SpectrumModel::break_expression_cycles() {
    GraphBuildResult result = build_graph();
    if (!result.cycle) return std::nullopt;
    // The closing node ends the list a second time.
    if (result.order.size() > 1) result.order.pop_back();
    std::u16string names;
    for (const DepNode& node : result.order) {
        const std::size_t* e = std::get_if<std::size_t>(&node);
        if (!e || *e >= expressions.size()) continue;
        expressions[*e].compiled.reset();
        if (!names.empty()) names += u", ";
        names += expressions[*e].name;
    }
    invalidate_graph();
    if (names.empty()) return std::nullopt;
    return names;
}

std::u16string SpectrumModel::dependency_cycle() const {
    GraphBuildResult result = build_graph();
    if (!result.cycle) return {};
    // The closing node ends the list a second time.
    if (result.order.size() > 1) result.order.pop_back();
    std::u16string names;
    for (const DepNode& node : result.order) {
        if (!names.empty()) names += u", ";
        names += node_text(node);
    }
    return names;
}

// ---- IDepVars

std::vector<bool> SpectrumModel::dependent_mask() const {
    std::vector<bool> mask(param_count_, false);
    for (const SubModelPtr& sp : subspecs)
        for (std::size_t i = 0; i < sp->links.size(); ++i)
            if (!sp->links[i].is_free()) mask[sp->first_param + i] = true;
    return mask;
}

void SpectrumModel::update_dependents_impl(std::span<double> params,
                                           std::span<std::vector<double>> gradients) {
    const DependencyGraph& g = dependency_graph();
    for (const DepNode& node : g.order) {
        const ParamRef* p = std::get_if<ParamRef>(&node);
        if (!p) continue;
        const SubModel& sub = *subspecs[p->position];
        const ParamLink& link = sub.links[p->param];
        const std::size_t d = sub.first_param + p->param;
        if (const ParamRef* src = link.param_source()) {
            params[d] = link.factor * params[subspecs[src->position]->first_param + src->param];
        } else if (const std::size_t* e = link.expression_source()) {
            const IExpr* expr = *e < expressions.size() ? expressions[*e].compiled.get() : nullptr;
            if (!expr) continue;
            if (*e < gradients.size()) {
                std::vector<double>& ge = gradients[*e];
                ge.resize(params.size(), 0.0);
                params[d] = link.factor * expr->value_and_gradient(params, ge);
            } else {
                params[d] = link.factor * expr->value(params);
            }
        }
    }
}

void SpectrumModel::update_dependents(std::span<double> params) {
    update_dependents_impl(params, {});
}

void SpectrumModel::update_dependents_with_derivs(std::span<double> params,
                                                  std::span<std::vector<double>> gradients) {
    update_dependents_impl(params, gradients);
}

}  // namespace ost
