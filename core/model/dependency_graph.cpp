#include "core/model/dependency_graph.h"

#include <algorithm>
#include <stdexcept>

namespace ost {

std::strong_ordering node_pair_compare(const DepPair& a, const DepPair& b) {
    if (auto c = a.first <=> b.first; c != 0) return c;
    return a.second <=> b.second;
}

void dep_map_add_edge(DepMap& map, const DepNode& from, const DepNode& to) {
    map[from].deps.insert(to);
    map[to].flags |= DepEntry::referenced;
}

namespace {

[[noreturn]] void throw_missing_node() {
    throw std::runtime_error("fatal: referenced node is not in graph");
}

std::size_t index_of(const DepMap& map, const DepNode& node) {
    const auto it = map.find(node);
    if (it == map.end()) throw_missing_node();
    return static_cast<std::size_t>(it - map.begin());
}

struct Frame {
    std::size_t node;
    std::size_t next_dep;
};

// Depth-first search from `start`; appends finished nodes that reach no
// cycle to the order. A node with an edge back onto the path, or to a
// blocked node, is blocked, and so is every node on the path above it when
// it finishes. The first cycle met is kept in `cycle`.
void visit(DepMap& map, std::size_t start, std::vector<DepNode>& order,
           std::vector<DepNode>& cycle) {
    auto entry_at = [&map](std::size_t i) -> DepEntry& { return map.nth(i)->second; };
    if (entry_at(start).flags & DepEntry::finished) return;

    std::vector<Frame> stack;
    stack.push_back({start, 0});
    entry_at(start).flags |= DepEntry::on_path;
    while (!stack.empty()) {
        Frame& top = stack.back();
        DepEntry& entry = entry_at(top.node);
        if (top.next_dep < entry.deps.size()) {
            const DepNode& dep = *entry.deps.nth(top.next_dep++);
            const std::size_t d = index_of(map, dep);
            DepEntry& dep_entry = entry_at(d);
            if (dep_entry.flags & DepEntry::finished) {
                if (dep_entry.flags & DepEntry::blocked) entry.flags |= DepEntry::blocked;
                continue;
            }
            if (dep_entry.flags & DepEntry::on_path) {
                entry.flags |= DepEntry::blocked;
                if (cycle.empty()) {
                    std::size_t k = stack.size();
                    while (stack[k - 1].node != d) --k;
                    for (std::size_t i = k - 1; i < stack.size(); ++i)
                        cycle.push_back(map.nth(stack[i].node)->first);
                    cycle.push_back(map.nth(d)->first);
                }
                continue;
            }
            dep_entry.flags |= DepEntry::on_path;
            stack.push_back({d, 0});
            continue;
        }
        entry.flags =
            static_cast<std::uint8_t>((entry.flags & ~DepEntry::on_path) | DepEntry::finished);
        const bool blocked = entry.flags & DepEntry::blocked;
        const DepNode& node = map.nth(top.node)->first;
        if (!blocked && (is_expression_node(node) || !entry.deps.empty())) order.push_back(node);
        stack.pop_back();
        if (blocked && !stack.empty()) entry_at(stack.back().node).flags |= DepEntry::blocked;
    }
}

}  // namespace

GraphBuildResult order_dependency_graph(DepMap& map) {
    GraphBuildResult result;
    for (auto& [node, entry] : map) entry.flags &= DepEntry::referenced;

    // Nodes that nothing depends on first; a group of nodes that only
    // depend on each other is reached from none of them, so every node
    // still unfinished is started from afterwards. Such a node leads into a
    // cycle or was left by one.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < map.size(); ++i) {
            const std::uint8_t flags = map.nth(i)->second.flags;
            if (pass == 0 && (flags & DepEntry::referenced)) continue;
            visit(map, i, result.order, result.cycle_nodes);
        }
    }
    result.cycle = !result.cycle_nodes.empty();
    return result;
}

DepChains dependency_chains(const DepMap& map, const DepNode& target) {
    const auto t = map.find(target);
    if (t == map.end()) return {};
    // Reverse edges, as index lists: first[i]..first[i + 1] in `from`.
    const std::size_t n = map.size();
    std::vector<std::size_t> first(n + 1, 0);
    for (const auto& [node, entry] : map)
        for (const DepNode& dep : entry.deps) ++first[index_of(map, dep) + 1];
    for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<std::size_t> from(first[n]);
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        for (const DepNode& dep : map.nth(i)->second.deps) from[fill[index_of(map, dep)]++] = i;

    // Breadth first, so that each node's next step lies on a shortest chain.
    std::vector<std::size_t> next(n, n);  // n: not reached
    std::vector<std::size_t> queue{static_cast<std::size_t>(t - map.begin())};
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::size_t i = queue[q];
        for (std::size_t k = first[i]; k < first[i + 1]; ++k) {
            const std::size_t j = from[k];
            if (next[j] != n) continue;
            next[j] = i;
            queue.push_back(j);
        }
    }
    std::vector<std::pair<DepNode, DepNode>> out;
    for (std::size_t j = 0; j < n; ++j)
        if (next[j] != n) out.emplace_back(map.nth(j)->first, map.nth(next[j])->first);
    return DepChains(boost::container::ordered_unique_range, out.begin(), out.end());
}

boost::container::flat_set<DepNode> dependents_in(const DepMap& map, const DepNode& target) {
    const DepChains chains = dependency_chains(map, target);
    std::vector<DepNode> nodes;
    nodes.reserve(chains.size());
    for (const auto& [node, next] : chains) nodes.push_back(node);
    return boost::container::flat_set<DepNode>(boost::container::ordered_unique_range,
                                               nodes.begin(), nodes.end());
}

std::vector<DepNode> chain_to(const DepChains& chains, const DepNode& from, const DepNode& target) {
    std::vector<DepNode> chain{from};
    do chain.push_back(chains.at(chain.back()));
    while (chain.back() != target);
    return chain;
}

void DependencyGraph::assign(DepMap&& built, GraphBuildResult&& result) {
    order = std::move(result.order);
    cycle_nodes = std::move(result.cycle_nodes);
    std::vector<DepNode> used;
    for (const auto& [node, entry] : built)
        if (entry.flags & DepEntry::referenced) used.push_back(node);
    referenced = boost::container::flat_set<DepNode>(boost::container::ordered_unique_range,
                                                     used.begin(), used.end());
    map = std::move(built);
    static std::atomic<std::uint64_t> builds{0};
    build_ = ++builds;
    valid_.store(true, std::memory_order_release);
}

}  // namespace ost
