// The dependency graph of a model's links and named expressions.
//
// Nodes are parameters (ParamRef) and named expressions (their index). An
// edge A -> B says that A follows B: a linked parameter depends on its
// source, an expression on every parameter and expression its text refers
// to. The search orders every expression node and every parameter node that
// depends on something after all it depends on; a cycle stops it and is
// reported instead. `pairs` is the transitive closure of the edges, which
// keeps the link menus from offering a source that would close a cycle.
//
// The walks are iterative (explicit stacks), so no graph can exhaust the
// call stack.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>

#include "core/model/model_interfaces.h"

namespace ost {

// What a parameter link follows: nothing (free), another parameter, or a
// named expression by index. Ordered none < parameter < expression.
using LinkSource = std::variant<std::monostate, ParamRef, std::size_t>;
// A node of the graph; the none alternative never enters it.
using DepNode = LinkSource;
using DepPair = std::pair<DepNode, DepNode>;

std::strong_ordering node_pair_compare(const DepPair& a, const DepPair& b);

inline bool is_param_node(const DepNode& n) { return n.index() == 1; }
inline bool is_expression_node(const DepNode& n) { return n.index() == 2; }

// The working graph of one build: node -> {dependencies, flags}.
struct DepEntry {
    enum : std::uint8_t { finished = 1, on_path = 2, referenced = 4 };
    boost::container::flat_set<DepNode> deps;
    std::uint8_t flags = 0;
};
using DepMap = boost::container::flat_map<DepNode, DepEntry>;

// Adds the edge `from` -> `to` and marks `to` referenced.
void dep_map_add_edge(DepMap& map, const DepNode& from, const DepNode& to);

struct GraphBuildResult {
    std::vector<DepPair> pairs;  // sorted; empty with a cycle
    // The evaluation order, or with a cycle its nodes in dependency
    // direction, the closing node first and last.
    std::vector<DepNode> order;
    bool cycle = false;
};

// Orders the graph and computes its pairs. Throws std::runtime_error
// "fatal: referenced node is not in graph" when an edge leads to a node
// without an entry. Every cycle is found, also one that no node outside it
// depends on.
GraphBuildResult order_dependency_graph(DepMap& map);

// The cached graph of a model.
class DependencyGraph {
public:
    std::vector<DepNode> order;
    boost::container::flat_set<DepPair> pairs;
    boost::container::flat_set<DepNode> referenced;

    DependencyGraph() = default;
    DependencyGraph(const DependencyGraph&) = delete;
    DependencyGraph& operator=(const DependencyGraph&) = delete;

    bool valid() const { return valid_.load(std::memory_order_acquire); }
    void invalidate() { valid_.store(false, std::memory_order_release); }

    // Takes a build result: its order and pairs without a cycle, nothing with one.
    void assign(GraphBuildResult&& result);

    // Serialises rebuilds of a stale cache when const evaluations race.
    std::mutex& rebuild_mutex() const { return mutex_; }

private:
    std::atomic<bool> valid_{false};
    mutable std::mutex mutex_;
};

}  // namespace ost
