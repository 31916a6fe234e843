/*
 * Builds a three-node graph to check ids, name lookup and declared shapes and types, then moves it
 * through the optimizer to see that ids survive. A separate table checks the names of operator
 * codes.
 */
#include "runtime/graph.h"

#include <gtest/gtest.h>

#include "runtime/operator.h"
#include "runtime/optimize.h"

namespace veilmark::rt {
namespace {

TEST(Graph, NodesAreNumberedInAddOrderAndFoundByName) {
    Graph g;
    g.reserve(3);
    NodeId in = g.add_value(
        "x", std::vector<Dimension>{Dimension::fixed(1), Dimension::symbolic("h")}, DType::Float);
    NodeId c = g.add_constant(std::nullopt, std::move(*Tensor::zeros(DType::Int8, {2})));
    auto op = std::make_shared<const Operator>(OperatorType::Relu, NoSettings{});
    // The empty optional holds the place of an input that is not supplied.
    NodeId o = g.add_operator("relu", op, {in, std::nullopt}, {std::nullopt});
    EXPECT_EQ(in, 1u);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(o, 3u);
    EXPECT_EQ(g.find_node("relu"), 3u);
    EXPECT_EQ(g.find_node("nope"), std::nullopt);
    // Ids start at 1, so 0 and 4 lie just outside the three nodes and give null.
    EXPECT_EQ(g.node(0), nullptr);
    EXPECT_EQ(g.node(4), nullptr);

    auto shape = g.declared_shape(1);
    ASSERT_TRUE(shape.has_value());
    ASSERT_EQ(shape->size(), 2u);
    EXPECT_EQ((*shape)[0].size(), 1u);
    EXPECT_EQ((*shape)[1].name(), "h");
    EXPECT_FALSE(g.declared_shape(2).has_value());
    EXPECT_EQ(g.declared_dtype(2), DType::Int8);

    // No node has id 9, yet the input list must come through unchanged.
    g.set_input_ids({1, 9});
    auto optimized = optimize_graph(std::move(g), nullptr);
    ASSERT_TRUE(optimized.has_value());
    EXPECT_EQ(optimized->input_ids(), (std::vector<NodeId>{1, 9}));
    EXPECT_EQ(std::get<OperatorNode>(*optimized->node(3)).op->name(), "Relu");
}

TEST(Operator, NamesFollowTheStoredCodes) {
    struct Case {
        std::uint8_t code;
        std::string_view name;
    };
    // Code 115 is the last one named here; 116 and 255 check that larger codes get a placeholder.
    const Case kCases[] = {{0, "Add"},     {22, "GRU"},        {104, "If"},       {112, "Dropout"},
                           {115, "IsInf"}, {116, "(unknown)"}, {255, "(unknown)"}};
    for (const Case& c : kCases) EXPECT_EQ(operator_type_name(c.code), c.name) << int(c.code);
}

}  // namespace
}  // namespace veilmark::rt
