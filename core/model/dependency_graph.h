// The dependency graph of a model's links and named expressions.
//
// Nodes are parameters (ParamRef) and named expressions (their index). An
// edge A -> B says that A follows B: a linked parameter depends on its
// source, an expression on every parameter and expression its text refers
// to. The search orders every expression node and every parameter node that
// depends on something after all it depends on. A cycle is reported (the
// first one found); its nodes and every node that depends on one of them
// stay out of the order, so the rest of the graph is still evaluated. The
// link menus ask which nodes depend on a parameter (`dependents_of`) so as
// not to offer a source that would close a cycle; the same search against
// the edges names the cycle through a node or the one a new link closes.
//
// The ordering is one depth-first search and the dependents one
// breadth-first search against the edges, each linear in nodes and edges
// and iterative, so no graph can exhaust the call stack.
#pragma once

#include <atomic>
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
    // blocked: on a cycle or depending on one.
    enum : std::uint8_t { finished = 1, on_path = 2, referenced = 4, blocked = 8 };
    boost::container::flat_set<DepNode> deps;
    std::uint8_t flags = 0;
};
using DepMap = boost::container::flat_map<DepNode, DepEntry>;

// Adds the edge `from` -> `to` and marks `to` referenced.
void dep_map_add_edge(DepMap& map, const DepNode& from, const DepNode& to);

struct GraphBuildResult {
    // The evaluation order of every node that depends on no cycle.
    std::vector<DepNode> order;
    // The first cycle found, in dependency direction, the closing node first
    // and last; empty without one.
    std::vector<DepNode> cycle_nodes;
    bool cycle = false;
};

// Orders the graph. Throws std::runtime_error "fatal: referenced node is
// not in graph" when an edge leads to a node without an entry. Every cycle
// is found, also one that no node outside it depends on.
GraphBuildResult order_dependency_graph(DepMap& map);

// Every node of the map that depends on `target` through one edge or a
// chain of edges (`target` itself only when it is on a cycle), each with the
// node it depends on next along a shortest chain to `target`.
using DepChains = boost::container::flat_map<DepNode, DepNode>;
DepChains dependency_chains(const DepMap& map, const DepNode& target);
// The nodes of dependency_chains.
boost::container::flat_set<DepNode> dependents_in(const DepMap& map, const DepNode& target);
// The chain from `from`, a node of `chains`, to their target: `from`, the
// node it depends on next, ..., `target`.
std::vector<DepNode> chain_to(const DepChains& chains, const DepNode& from, const DepNode& target);

// The cached graph of a model.
class DependencyGraph {
public:
    std::vector<DepNode> order;
    boost::container::flat_set<DepNode> referenced;
    // The edges, for questions about what depends on what.
    DepMap map;
    // The build's first cycle, as GraphBuildResult::cycle_nodes.
    std::vector<DepNode> cycle_nodes;

    DependencyGraph() = default;
    DependencyGraph(const DependencyGraph&) = delete;
    DependencyGraph& operator=(const DependencyGraph&) = delete;

    bool valid() const { return valid_.load(std::memory_order_acquire); }
    void invalidate() { valid_.store(false, std::memory_order_release); }
    // Tells the builds of every graph apart: what is read from a graph stays
    // true while its build is the same.
    std::uint64_t build() const { return build_; }

    // Takes the map, the order and the cycle of its build.
    void assign(DepMap&& built, GraphBuildResult&& result);

    // Serialises rebuilds of a stale cache when const evaluations race.
    std::mutex& rebuild_mutex() const { return mutex_; }

private:
    std::atomic<bool> valid_{false};
    std::uint64_t build_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace ost
