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

// Depth-first search from `start`; appends finished nodes to the order.
// Returns true on a cycle, whose nodes then replace the order.
bool visit(DepMap& map, std::size_t start, std::vector<DepNode>& order) {
    auto entry_at = [&map](std::size_t i) -> DepEntry& { return map.nth(i)->second; };
    if (entry_at(start).flags & DepEntry::finished) return false;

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
            if (dep_entry.flags & DepEntry::finished) continue;
            if (dep_entry.flags & DepEntry::on_path) {
                std::size_t k = stack.size();
                while (stack[k - 1].node != d) --k;
                order.clear();
                for (std::size_t i = k - 1; i < stack.size(); ++i)
                    order.push_back(map.nth(stack[i].node)->first);
                order.push_back(map.nth(d)->first);
                return true;
            }
            dep_entry.flags |= DepEntry::on_path;
            stack.push_back({d, 0});
            continue;
        }
        entry.flags =
            static_cast<std::uint8_t>((entry.flags & ~DepEntry::on_path) | DepEntry::finished);
        const DepNode& node = map.nth(top.node)->first;
        if (is_expression_node(node) || !entry.deps.empty()) order.push_back(node);
        stack.pop_back();
    }
    return false;
}

// Every (node, reachable node) pair, in node order.
std::vector<DepPair> transitive_pairs(const DepMap& map) {
    std::vector<DepPair> pairs;
    const std::size_t n = map.size();
    std::vector<std::size_t> seen_at(n, n);  // source index of the last walk that reached it
    std::vector<std::size_t> stack;
    std::vector<std::size_t> reached;
    for (std::size_t s = 0; s < n; ++s) {
        reached.clear();
        stack.assign(1, s);
        seen_at[s] = s;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            for (const DepNode& dep : map.nth(i)->second.deps) {
                const std::size_t d = index_of(map, dep);
                if (seen_at[d] == s) continue;
                seen_at[d] = s;
                reached.push_back(d);
                stack.push_back(d);
            }
        }
        std::sort(reached.begin(), reached.end());
        const DepNode& from = map.nth(s)->first;
        for (std::size_t d : reached) pairs.emplace_back(from, map.nth(d)->first);
    }
    return pairs;
}

}  // namespace

GraphBuildResult order_dependency_graph(DepMap& map) {
    GraphBuildResult result;
    for (auto& [node, entry] : map) entry.flags &= DepEntry::referenced;

    // Nodes that nothing depends on first; a group of nodes that only
    // depend on each other is reached from none of them, so every node
    // still unfinished is started from afterwards. Such a node leads into a
    // cycle or was left by one.
    for (int pass = 0; pass < 2 && !result.cycle; ++pass) {
        for (std::size_t i = 0; i < map.size(); ++i) {
            const std::uint8_t flags = map.nth(i)->second.flags;
            if (pass == 0 && (flags & DepEntry::referenced)) continue;
            if (visit(map, i, result.order)) {
                result.cycle = true;
                break;
            }
        }
    }
    if (!result.cycle) result.pairs = transitive_pairs(map);
    return result;
}

void DependencyGraph::assign(GraphBuildResult&& result) {
    order.clear();
    pairs.clear();
    referenced.clear();
    if (!result.cycle) {
        order = std::move(result.order);
        pairs = boost::container::flat_set<DepPair>(boost::container::ordered_unique_range,
                                                    result.pairs.begin(), result.pairs.end());
        std::vector<DepNode> seconds;
        seconds.reserve(pairs.size());
        for (const DepPair& p : pairs) seconds.push_back(p.second);
        std::sort(seconds.begin(), seconds.end());
        seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
        referenced = boost::container::flat_set<DepNode>(boost::container::ordered_unique_range,
                                                         seconds.begin(), seconds.end());
    }
    valid_.store(true, std::memory_order_release);
}

}  // namespace ost
