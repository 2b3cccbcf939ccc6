#include "core/model/dependency_graph.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/model/spectrum_model.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

DepNode P(size_t pos, size_t param) { return ParamRef{pos, param}; }
DepNode E(size_t index) { return index; }

struct GraphCase {
    const char* name;
    std::vector<std::pair<DepNode, DepNode>> edges;  // dependent -> dependency
    std::vector<DepNode> order;                      // of the nodes outside cycles
    std::vector<DepNode> cycle;
    std::vector<DepPair> pairs;  // (dependent, dependency), checked without a cycle
};

class GraphTest : public ::testing::TestWithParam<GraphCase> {};

TEST_P(GraphTest, OrdersOrReportsCycle) {
    const GraphCase& c = GetParam();
    DepMap map;
    for (const auto& [from, to] : c.edges) dep_map_add_edge(map, from, to);
    const GraphBuildResult r = order_dependency_graph(map);
    EXPECT_EQ(r.cycle, !c.cycle.empty());
    EXPECT_EQ(r.order, c.order);
    EXPECT_EQ(r.cycle_nodes, c.cycle);
    if (r.cycle) return;
    std::vector<DepPair> pairs;
    for (const auto& [node, entry] : map)
        for (const DepNode& d : dependents_in(map, node)) pairs.emplace_back(d, node);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, c.pairs);
}

INSTANTIATE_TEST_SUITE_P(
    Graph, GraphTest,
    ::testing::Values(
        GraphCase{"empty", {}, {}, {}, {}},
        // B -> A, C -> B: free A never enters the order.
        GraphCase{"chain",
                  {{P(0, 1), P(0, 0)}, {P(0, 2), P(0, 1)}},
                  {P(0, 1), P(0, 2)},
                  {},
                  {{P(0, 1), P(0, 0)}, {P(0, 2), P(0, 0)}, {P(0, 2), P(0, 1)}}},
        // An expression reading a parameter enters the order though no link uses it.
        GraphCase{"lone expression", {{E(0), P(1, 0)}}, {E(0)}, {}, {{E(0), P(1, 0)}}},
        // Diamond: the shared source appears once in the pairs of the top.
        GraphCase{"diamond",
                  {{E(0), P(0, 0)}, {E(1), P(0, 0)}, {P(1, 0), E(0)}, {P(1, 0), E(1)}},
                  {E(0), E(1), P(1, 0)},
                  {},
                  {{P(1, 0), P(0, 0)},
                   {P(1, 0), E(0)},
                   {P(1, 0), E(1)},
                   {E(0), P(0, 0)},
                   {E(1), P(0, 0)}}},
        // P follows E0, E0 reads E1, E1 reads E0: P depends on the cycle.
        GraphCase{"expression cycle",
                  {{P(0, 0), E(0)}, {E(0), E(1)}, {E(1), E(0)}},
                  {},
                  {E(0), E(1), E(0)},
                  {}},
        GraphCase{"self", {{E(2), E(2)}}, {}, {E(2), E(2)}, {}},
        // Nothing outside depends on the cycle, so no start node reaches
        // it; the link beside it is still ordered.
        GraphCase{"unreachable cycle",
                  {{P(0, 1), P(0, 0)}, {E(0), E(1)}, {E(1), E(2)}, {E(2), E(0)}},
                  {P(0, 1)},
                  {E(0), E(1), E(2), E(0)},
                  {}},
        // A node outside the cycle that it leads to is not listed.
        GraphCase{"tail into cycle",
                  {{P(2, 0), P(1, 0)}, {P(1, 0), P(0, 0)}, {P(0, 0), P(1, 0)}},
                  {},
                  {P(1, 0), P(0, 0), P(1, 0)},
                  {}},
        // Links and expressions that do not reach the cycle stay ordered;
        // one that follows a node of the cycle does not.
        GraphCase{"cycle beside links",
                  {{E(0), P(0, 0)},
                   {P(1, 0), E(0)},
                   {P(2, 0), P(2, 1)},
                   {P(2, 1), P(2, 0)},
                   {P(3, 0), P(2, 0)}},
                  {E(0), P(1, 0)},
                  {P(2, 0), P(2, 1), P(2, 0)},
                  {}}),
    [](const auto& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

TEST(Graph, MissingNodeIsFatal) {
    DepMap map;
    map[P(0, 1)].deps.insert(P(0, 0));
    try {
        order_dependency_graph(map);
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fatal: referenced node is not in graph");
    }
}

// The chain from a dependent back to the target is a shortest one, also
// where a longer one is found first in node order; the target is among its
// own dependents only on a cycle.
TEST(Graph, DependencyChainsFollowAShortestWay) {
    struct Case {
        const char* name;
        std::vector<std::pair<DepNode, DepNode>> edges;  // dependent -> dependency
        DepNode target, from;
        std::vector<DepNode> chain;  // empty: `from` does not depend on the target
    };
    const Case cases[] = {
        {"direct", {{P(0, 1), P(0, 0)}}, P(0, 0), P(0, 1), {P(0, 1), P(0, 0)}},
        {"the long way sorts first",
         {{E(0), P(0, 1)}, {P(0, 1), P(0, 2)}, {P(0, 2), P(0, 0)}, {E(0), E(1)}, {E(1), P(0, 0)}},
         P(0, 0),
         E(0),
         {E(0), E(1), P(0, 0)}},
        {"no way back", {{P(0, 1), P(0, 0)}}, P(0, 1), P(0, 0), {}},
        {"target off its cycle", {{P(0, 1), P(0, 0)}}, P(0, 0), P(0, 0), {}},
        {"target on a cycle",
         {{P(0, 1), P(0, 0)}, {P(0, 0), P(0, 2)}, {P(0, 2), P(0, 1)}},
         P(0, 0),
         P(0, 0),
         {P(0, 0), P(0, 2), P(0, 1), P(0, 0)}},
    };
    for (const Case& c : cases) {
        DepMap map;
        for (const auto& [from, to] : c.edges) dep_map_add_edge(map, from, to);
        const DepChains chains = dependency_chains(map, c.target);
        ASSERT_EQ(chains.contains(c.from), !c.chain.empty()) << c.name;
        if (!c.chain.empty()) {
            EXPECT_EQ(chain_to(chains, c.from, c.target), c.chain) << c.name;
        }
    }
}

TEST(Graph, LongChainsNeedNoDeepStack) {
    // Far deeper than any recursion could follow; closed into one cycle, so
    // no quadratic pair list is built.
    constexpr size_t n = 300000;
    DepMap map;
    map.reserve(n);
    for (size_t i = 1; i < n; ++i) dep_map_add_edge(map, P(0, i), P(0, i - 1));
    dep_map_add_edge(map, P(0, 0), P(0, n - 1));
    GraphBuildResult r = order_dependency_graph(map);
    EXPECT_TRUE(r.cycle);
    EXPECT_EQ(r.cycle_nodes.size(), n + 1);
    EXPECT_TRUE(r.order.empty());

    DepMap chain;
    for (size_t i = 1; i < n; ++i) dep_map_add_edge(chain, P(0, i), P(0, i - 1));
    r = order_dependency_graph(chain);
    ASSERT_FALSE(r.cycle);
    ASSERT_EQ(r.order.size(), n - 1);
    EXPECT_EQ(r.order.front(), P(0, 1));
    EXPECT_EQ(r.order.back(), P(0, n - 1));
    EXPECT_EQ(dependents_in(chain, P(0, 0)).size(), n - 1);
    EXPECT_EQ(dependents_in(chain, P(0, n - 1)).size(), 0u);
}

// A model of three Lorentz lines: parameters [k:I], [k:δ], [k:Γ] at 3k..3k+2.
SpectrumModel three_lines() {
    SpectrumModel m;
    for (int i = 0; i < 3; ++i) m.append_subspec(test::lorentz());
    return m;
}

TEST(ModelGraph, ChainOfLinksUpdatesInOnePass) {
    SpectrumModel m = three_lines();
    m.subspecs[1]->links[0] = {ParamRef{0, 0}, 2.0};
    m.subspecs[2]->links[0] = {ParamRef{1, 0}, 3.0};
    m.invalidate_graph();
    const DependencyGraph& g = m.dependency_graph();
    EXPECT_EQ(g.order, (std::vector<DepNode>{P(1, 0), P(2, 0)}));
    EXPECT_EQ(std::vector<DepNode>(g.referenced.begin(), g.referenced.end()),
              (std::vector<DepNode>{P(0, 0), P(1, 0)}));
    EXPECT_TRUE(m.is_param_referenced(0));
    EXPECT_TRUE(m.is_param_referenced(3));
    EXPECT_FALSE(m.is_param_referenced(6));
    EXPECT_THROW(m.is_param_referenced(9), std::runtime_error);

    std::vector<double> p(9, 0.0);
    p[0] = 1.5;
    m.update_dependents(p);
    EXPECT_EQ(p[3], 3.0);
    EXPECT_EQ(p[6], 9.0);

    const std::vector<bool> mask = m.dependent_mask();
    std::vector<bool> want(9, false);
    want[3] = want[6] = true;
    EXPECT_EQ(mask, want);
}

TEST(ModelGraph, ExpressionLinksAndGradients) {
    SpectrumModel m = three_lines();
    m.insert_expression(0, u"W", u"[0:Γ]*2");
    m.insert_expression(1, u"Unused", u"[1:Γ]+1");
    m.insert_expression(2, u"Nothing", u"[1:nope]+[7:I]");
    m.subspecs[2]->links[2] = {std::size_t{0}, 0.5};
    m.invalidate_graph();
    const DependencyGraph& g = m.dependency_graph();
    // The expression that reads nothing resolvable adds no node.
    EXPECT_EQ(g.order, (std::vector<DepNode>{E(0), P(2, 2), E(1)}));

    std::vector<double> p{1, 0, 0.3, 1, 0, 0.4, 1, 0, 0};
    std::vector<double> q = p;
    m.update_dependents(p);
    EXPECT_DOUBLE_EQ(p[8], 0.3);
    std::vector<std::vector<double>> grads;
    m.update_dependents_with_derivs(q, grads);  // an empty gradient list
    EXPECT_EQ(p, q);
    grads.resize(3);
    m.update_dependents_with_derivs(q, grads);
    ASSERT_EQ(grads[0].size(), 9u);
    EXPECT_EQ(grads[0][2], 2.0);
    EXPECT_TRUE(grads[1].empty());  // no link uses it
}

TEST(ModelGraph, ExpressionCycleIsBrokenAndReported) {
    SpectrumModel m = three_lines();
    m.insert_expression(0, u"E1", u"<E2>+1");
    m.insert_expression(1, u"E2", u"<E1>+[0:I]");
    m.subspecs[1]->links[0] = {std::size_t{0}, 1.0};
    m.subspecs[2]->links[0] = {ParamRef{0, 0}, 1.0};
    m.invalidate_graph();
    EXPECT_EQ(m.dependency_graph().order, (std::vector<DepNode>{P(2, 0)}));
    EXPECT_EQ(m.dependency_cycle(), u"E1, E2");
    EXPECT_EQ(m.cycle_through(E(1)), u"E2, E1, E2");
    EXPECT_EQ(m.cycle_through(P(1, 0)), u"");

    // What depends on the cycle keeps its value; the link beside it works.
    std::vector<double> p(9, 4.0);
    p[0] = 1;
    m.update_dependents(p);
    EXPECT_EQ(p[3], 4.0);
    EXPECT_EQ(p[6], 1.0);

    const auto names = m.break_expression_cycles();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, u"E1, E2");
    EXPECT_FALSE(m.expressions[0].compiled);
    EXPECT_FALSE(m.expressions[1].compiled);
    EXPECT_EQ(m.expressions[0].text, u"<E2>+1");

    SpectrumModel clean = three_lines();
    EXPECT_FALSE(clean.break_expression_cycles().has_value());
}

}  // namespace
}  // namespace ost
