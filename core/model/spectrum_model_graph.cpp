// The model's dependency graph and the recomputation of linked parameters.
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "core/expr/compiled_expr.h"
#include "core/expr/ref_scanner.h"
#include "core/model/spectrum_model.h"

namespace ost {

namespace {

// The parameters of the sub-spectra by name, each sub-spectrum's table
// made when a reference first reads it: a distribution's thousands of
// points are not searched one by one for every reference.
class ParamNames {
public:
    explicit ParamNames(const std::vector<SubModelPtr>& subspecs)
        : subspecs_(subspecs), tables_(subspecs.size()) {}

    // The first parameter of sub-spectrum n named exactly `name`.
    std::optional<std::size_t> find(std::size_t n, std::u16string_view name) {
        auto& table = tables_[n];
        if (!table) {
            const ISubSpec& s = *subspecs_[n]->subspec;
            table.emplace();
            const std::size_t count = s.paramCount();
            table->reserve(count);
            for (std::size_t j = 0; j < count; ++j)
                table->try_emplace(s.paramDesc(j).name_view(), j);
        }
        const auto it = table->find(name);
        if (it == table->end()) return std::nullopt;
        return it->second;
    }

private:
    const std::vector<SubModelPtr>& subspecs_;
    std::vector<std::optional<std::unordered_map<std::u16string_view, std::size_t>>> tables_;
};

// What the references of a text read, resolved as macro expansion reads
// them: "<name>" and a parameter reference that is a macro's name read
// that named expression (the last of the name) or, for a variable a
// sub-spectrum exports (a distribution's area "[3:I]"), every node its
// definition reads; any other parameter reference reads the parameter.
class TextReads {
public:
    TextReads(const SpectrumModel& model, const std::vector<SubModelPtr>& subspecs)
        : model_(model), subspecs_(subspecs), names_(subspecs) {
        last_of_name_.reserve(model.expressions.size());
        for (std::size_t k = 0; k < model.expressions.size(); ++k)
            last_of_name_[model.expressions[k].name] = k;
        exporting_ = std::any_of(subspecs.begin(), subspecs.end(), [](const SubModelPtr& sp) {
            return dynamic_cast<const IModelExtVars*>(sp->subspec.get()) != nullptr;
        });
    }

    // Calls add(node) for every node that `text` reads.
    template <class Add>
    void of_text(std::u16string_view text, Add&& add) {
        for (RefScanner scan(text); !scan.empty(); scan.pop_front()) {
            const RefScanner::Token tok = scan.front();
            if (tok.kind == RefScanner::parameter) {
                if (of_macro(tok.text, add)) continue;
                const std::uint64_t n = ref_component_index(tok.text);
                if (n >= subspecs_.size()) continue;
                if (auto j = names_.find(static_cast<std::size_t>(n), ref_parameter_name(tok.text)))
                    add(DepNode{ParamRef{static_cast<std::size_t>(n), *j}});
            } else if (tok.kind == RefScanner::expression) {
                of_macro(ref_inner(tok.text), add);
            }
        }
    }

private:
    // Whether `name` is a macro; if so, add(node) for what it reads.
    template <class Add>
    bool of_macro(std::u16string_view name, Add& add) {
        if (const auto k = last_of_name_.find(name); k != last_of_name_.end()) {
            add(DepNode{std::size_t{k->second}});
            return true;
        }
        const std::vector<DepNode>* reads = exported(name);
        if (!reads) return false;
        for (const DepNode& node : *reads) add(node);
        return true;
    }

    // What the exported variable `name` reads, its own macros followed;
    // null when no sub-spectrum exports it. A variable met again on its own
    // way (a definition that uses itself) adds nothing more.
    const std::vector<DepNode>* exported(std::u16string_view name) {
        if (!exporting_) return nullptr;
        if (!exports_) exports_ = model_.macro_table();
        const auto def = exports_->find(name);
        if (def == exports_->end()) return nullptr;
        auto [it, fresh] = reads_.try_emplace(def->first);
        if (!fresh) return &it->second;
        std::vector<DepNode> found;
        of_text(def->second, [&found](const DepNode& node) { found.push_back(node); });
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        it->second = std::move(found);
        return &it->second;
    }

    const SpectrumModel& model_;
    const std::vector<SubModelPtr>& subspecs_;
    ParamNames names_;
    std::unordered_map<std::u16string_view, std::size_t> last_of_name_;
    bool exporting_ = false;
    std::optional<MacroTable> exports_;
    std::map<std::u16string_view, std::vector<DepNode>, std::less<>> reads_;
};

}  // namespace

DepMap SpectrumModel::graph_map() const {
    DepMap map;
    for (const SubModelPtr& sp : subspecs) {
        const SubModel& sub = *sp;
        for (std::size_t i = 0; i < sub.links.size(); ++i)
            if (!sub.links[i].is_free())
                dep_map_add_edge(map, ParamRef{sub.position, i}, sub.links[i].source);
    }
    TextReads reads(*this, subspecs);
    for (std::size_t e = 0; e < expressions.size(); ++e)
        reads.of_text(expressions[e].text,
                      [&](const DepNode& node) { dep_map_add_edge(map, std::size_t{e}, node); });
    return map;
}

GraphBuildResult SpectrumModel::build_graph() const {
    DepMap map = graph_map();
    return order_dependency_graph(map);
}

const DependencyGraph& SpectrumModel::dependency_graph() const {
    if (!graph_->valid()) {
        std::lock_guard lock(graph_->rebuild_mutex());
        if (!graph_->valid()) {
            DepMap map = graph_map();
            GraphBuildResult result = order_dependency_graph(map);
            graph_->assign(std::move(map), std::move(result));
        }
    }
    return *graph_;
}

boost::container::flat_set<DepNode> SpectrumModel::dependents_of(const DepNode& node) const {
    return dependents_in(dependency_graph().map, node);
}

std::u16string SpectrumModel::cycle_through(const DepNode& node) const {
    const DepChains chains = dependency_chains(dependency_graph().map, node);
    if (!chains.contains(node)) return {};
    return nodes_text(chain_to(chains, node, node));
}

std::u16string SpectrumModel::cycle_closed_by(const DepNode& node, const DepNode& source) const {
    const DepChains chains = dependency_chains(dependency_graph().map, node);
    if (chains.contains(node)) return {};
    // A chain from the source back to the node does not pass through the
    // node's own edges, which the link replaces.
    std::vector<DepNode> cycle{node};
    if (source == node) {
        cycle.push_back(node);
    } else if (chains.contains(source)) {
        const std::vector<DepNode> back = chain_to(chains, source, node);
        cycle.insert(cycle.end(), back.begin(), back.end());
    } else {
        return {};
    }
    return nodes_text(cycle);
}

bool SpectrumModel::is_param_referenced(std::size_t global_index) const {
    const SubModel& sub = submodel_of_param(global_index);
    const DepNode node = ParamRef{sub.position, global_index - sub.first_param};
    return dependency_graph().referenced.contains(node);
}

std::optional<std::u16string> SpectrumModel::break_expression_cycles() {
    // The graph reads texts and links, not compiled forms: it stays valid.
    std::vector<DepNode> cycle = dependency_graph().cycle_nodes;
    if (cycle.empty()) return std::nullopt;
    // The closing node ends the list a second time.
    if (cycle.size() > 1) cycle.pop_back();
    std::u16string names;
    for (const DepNode& node : cycle) {
        const std::size_t* e = std::get_if<std::size_t>(&node);
        if (!e || *e >= expressions.size()) continue;
        expressions[*e].compiled.reset();
        if (!names.empty()) names += u", ";
        names += expressions[*e].name;
    }
    if (names.empty()) return std::nullopt;
    return names;
}

std::u16string SpectrumModel::dependency_cycle() const {
    return cycle_text(dependency_graph().cycle_nodes);
}

std::u16string SpectrumModel::cycle_text(std::vector<DepNode> nodes) const {
    // The closing node ends the list a second time.
    if (nodes.size() > 1) nodes.pop_back();
    return nodes_text(nodes);
}

std::u16string SpectrumModel::nodes_text(std::span<const DepNode> nodes) const {
    std::u16string names;
    for (const DepNode& node : nodes) {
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
