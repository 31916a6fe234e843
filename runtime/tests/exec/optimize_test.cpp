/*
 * Checks that run_optimize_passes removes the operators it should and leaves the computed values
 * intact. Where results are compared, the same graph is built twice, the passes rewrite one copy
 * in place, and both run on the same input. Counting operators by type shows whether a merge took
 * place, since equal results alone would also come from a pass that did nothing. Other cases pin
 * down when a merge or a fold must not happen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/executor.h"
#include "runtime/operator.h"
#include "runtime/optimize_passes.h"

namespace veilmark::rt {
namespace {

Tensor floats(Shape shape, std::vector<float> v) {
    return *Tensor::from_values<float>(std::move(shape), v);
}

std::shared_ptr<const Operator> op(OperatorType t, OpSettings s = NoSettings{}) {
    return std::make_shared<const Operator>(t, std::move(s));
}

// Values and constants are not OperatorNodes and are skipped; an operator node with an empty op is
// passed over before its type is read.
std::size_t count_ops(const Graph& g, OperatorType t) {
    std::size_t n = 0;
    for (const Node& node : g.nodes())
        if (const auto* o = std::get_if<OperatorNode>(&node); o && o->op && o->op->type() == t) ++n;
    return n;
}

// x -> Conv(2 channels, 3x3) -> BatchNormalization -> Relu -> y; the scale of BatchNormalization
// comes from a Mul of two constants, so constant folding has to run before the merge.
struct ConvBnGraph {
    Graph g;
    NodeId x, y, mid;
    explicit ConvBnGraph(bool mid_is_output) {
        x = g.add_value("x", std::nullopt, DType::Float);
        // Two output channels, one input channel and a 3x3 kernel make 18 weights. The sine gives
        // varied values that are the same in every run, so two graphs built this way are
        // identical.
        std::vector<float> w(2 * 1 * 3 * 3);
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(static_cast<float>(i));
        const NodeId wc = g.add_constant("w", floats({2, 1, 3, 3}, w));
        const NodeId bc = g.add_constant("b", floats({2}, {0.1f, -0.2f}));
        const NodeId s1 = g.add_constant("s1", floats({2}, {2.0f, 0.5f}));
        const NodeId s2 = g.add_constant("s2", floats({2}, {0.75f, 3.0f}));
        // Evaluates to {2 * 0.75, 0.5 * 3} = {1.5, 1.5}. Until the Mul is folded this is a
        // computed value, not a constant, and the merge has no numbers to work with.
        const NodeId scale = g.add_value("scale", std::nullopt, std::nullopt);
        const NodeId beta = g.add_constant("beta", floats({2}, {0.3f, -0.1f}));
        const NodeId mean = g.add_constant("mean", floats({2}, {0.05f, 0.2f}));
        const NodeId var = g.add_constant("var", floats({2}, {0.9f, 1.7f}));
        mid = g.add_value("conv", std::nullopt, std::nullopt);
        const NodeId bn = g.add_value("bn", std::nullopt, std::nullopt);
        y = g.add_value("y", std::nullopt, std::nullopt);
        g.add_operator("mul", op(OperatorType::Mul), {s1, s2}, {scale});
        g.add_operator("c",
                       op(OperatorType::Conv, ConvSettings{Padding::same(), 1, {1, 1}, {1, 1}}),
                       {x, wc, bc}, {mid});
        // Normalization is linear per channel, so it can move into the convolution: weights are
        // multiplied by scale / sqrt(var + 1e-5) and the bias becomes (b - mean) times that
        // factor, plus beta. For channel 0 the factor is about 1.581 and the new bias about 0.05 *
        // 1.581 + 0.3 = 0.379.
        g.add_operator("n", op(OperatorType::BatchNormalization, NormalizationSettings{1e-5f}),
                       {mid, scale, beta, mean, var}, {bn});
        g.add_operator("r", op(OperatorType::Relu), {bn}, {y});
        g.set_input_ids({x});
        g.set_output_ids(mid_is_output ? std::vector<NodeId>{y, mid} : std::vector<NodeId>{y});
    }
};

std::vector<float> run_y(const Graph& g, NodeId x, NodeId y) {
    std::vector<float> in(1 * 1 * 5 * 6);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::cos(0.7f * static_cast<float>(i));
    std::pair<NodeId, Tensor> inputs[] = {{x, floats({1, 1, 5, 6}, in)}};
    const NodeId outs[] = {y};
    auto out = run_graph(g, inputs, outs);
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. The empty
    // vector only lets the caller go on; the failure is already recorded.
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    auto v = (*out)[0].values<float>();
    return {v.begin(), v.end()};
}

TEST(Optimize, FoldsConstantsAndBatchNormalizationWithoutChangingResults) {
    ConvBnGraph plain(false), optimized(false);
    ASSERT_TRUE(run_optimize_passes(optimized.g));
    EXPECT_EQ(count_ops(optimized.g, OperatorType::Mul), 0u);
    EXPECT_EQ(count_ops(optimized.g, OperatorType::BatchNormalization), 0u);
    EXPECT_EQ(count_ops(optimized.g, OperatorType::Conv), 1u);
    // The optimized graph is addressed with the ids from before the passes, so these must keep the
    // ids of its input and output valid.
    const auto want = run_y(plain.g, plain.x, plain.y),
               got = run_y(optimized.g, optimized.x, optimized.y);
    ASSERT_EQ(got.size(), want.size());
    // A tolerance is needed here: folding the scale into the weights changes the order of the
    // roundings, so the last bits may differ.
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f * (1.0f + std::fabs(want[i])));
}

TEST(Optimize, KeepsBatchNormalizationWhenTheConvResultIsAlsoWanted) {
    // With the convolution's result also an output, merging would put normalized numbers where the
    // raw ones are wanted.
    ConvBnGraph g(true);
    ASSERT_TRUE(run_optimize_passes(g.g));
    EXPECT_EQ(count_ops(g.g, OperatorType::BatchNormalization), 1u);
}

// x -> Conv -> [activation] -> MaxPool -> [activation] -> y, with the value before the pool
// optionally wanted as well (then nothing may be fused).
struct ConvPoolGraph {
    Graph g;
    NodeId x, y;
    ConvPoolGraph(std::optional<OperatorType> before, MaxPoolSettings pool,
                  std::optional<OperatorType> after, bool pre_pool_is_output) {
        x = g.add_value("x", std::nullopt, DType::Float);
        std::vector<float> w(4 * 3 * 3 * 3), b(4);
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(1.3f * static_cast<float>(i));
        // Gives biases of -0.15, -0.05, 0.05 and 0.15, one for each of the four output channels.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = 0.1f * static_cast<float>(i) - 0.15f;
        const NodeId wc = g.add_constant("w", floats({4, 3, 3, 3}, w));
        const NodeId bc = g.add_constant("b", floats({4}, b));
        // Tracks the current end of the chain. Each step reads v and then moves it to its own
        // result, so the order of the steps below is the order of the operators.
        NodeId v = g.add_value("conv", std::nullopt, std::nullopt);
        g.add_operator("c",
                       op(OperatorType::Conv, ConvSettings{Padding::same(), 1, {1, 1}, {1, 1}}),
                       {x, wc, bc}, {v});
        // Captures v by reference: the new operator must take the old v as its operand before v is
        // set to the new result. LeakyRelu gets an explicit alpha, other types run without
        // settings.
        auto activation = [&](OperatorType t, const char* name) {
            const NodeId out = g.add_value(name, std::nullopt, std::nullopt);
            g.add_operator(std::string(name) + "_op",
                           t == OperatorType::LeakyRelu ? op(t, AlphaSettings{0.2f}) : op(t), {v},
                           {out});
            v = out;
        };
        if (before) activation(*before, "act");
        // Saved before v moves past the pool. This is the activation's result if there is one,
        // otherwise the convolution's.
        const NodeId pre_pool = v;
        const NodeId pooled = g.add_value("pooled", std::nullopt, std::nullopt);
        g.add_operator("p", op(OperatorType::MaxPool, std::move(pool)), {v}, {pooled});
        v = pooled;
        if (after) activation(*after, "after");
        y = v;
        g.set_input_ids({x});
        g.set_output_ids(pre_pool_is_output ? std::vector<NodeId>{y, pre_pool}
                                            : std::vector<NodeId>{y});
    }
};

TEST(Optimize, FusedConvAndMaxPoolComputeWhatTheSeparateNodesDo) {
    // pools_left is the number of MaxPool nodes expected after the passes: 0 when the pool was
    // fused, 1 when it had to stay.
    struct Case {
        const char* name;
        std::optional<OperatorType> before;
        MaxPoolSettings pool;
        std::optional<OperatorType> after;
        bool pre_pool_is_output;
        std::size_t pools_left;
    };
    // Windows of 2x2 with stride 2 do not overlap, and the 9 input rows do not divide evenly among
    // them.
    const MaxPoolSettings two{{2, 2}, Padding::explicit_pads({0, 0, 0, 0}), {2, 2}};
    // With stride 1 the 3x3 windows overlap, and same padding lets those at the border reach past
    // the image, so padded positions have to be handled by the fused path too.
    const MaxPoolSettings same3{{3, 3}, Padding::same(), {1, 1}};
    const Case kCases[] = {
        {"Relu then 2x2", OperatorType::Relu, two, std::nullopt, false, 0},
        {"no activation, 3x3 same padding", std::nullopt, same3, std::nullopt, false, 0},
        {"LeakyRelu, Sigmoid after the pool", OperatorType::LeakyRelu, two, OperatorType::Sigmoid,
         false, 0},
        {"the activation's result is wanted too", OperatorType::Relu, two, std::nullopt, true, 1},
    };
    std::vector<float> in(2 * 3 * 9 * 14);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::cos(0.37f * static_cast<float>(i));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConvPoolGraph plain(c.before, c.pool, c.after, c.pre_pool_is_output),
            fused(c.before, c.pool, c.after, c.pre_pool_is_output);
        ASSERT_TRUE(run_optimize_passes(fused.g));
        EXPECT_EQ(count_ops(fused.g, OperatorType::MaxPool), c.pools_left);
        std::vector<float> want, got;
        // The pairs hold pointers, so the loop fills want and got themselves and copies neither
        // graph.
        for (auto [graph, result] : {std::pair{&plain, &want}, std::pair{&fused, &got}}) {
            std::pair<NodeId, Tensor> inputs[] = {{graph->x, floats({2, 3, 9, 14}, in)}};
            const NodeId outs[] = {graph->y};
            auto out = run_graph(graph->g, inputs, outs);
            ASSERT_TRUE(out) << out.error();
            const auto v = (*out)[0].values<float>();
            result->assign(v.begin(), v.end());
        }
        ASSERT_EQ(got.size(), want.size());
        // Unlike the normalization merge, this one rewrites no weights; pooling only selects among
        // values already computed, so the floats must be exactly equal.
        for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    }
}

TEST(Optimize, HugeConstantResultsAreNotFoldedAndFailAsTextsAtRunTime) {
    // 100000 x 100000 x 10 floats: 400 GB if anything tried to make it.
    Graph g;
    // The product is 10^11 elements, which does not fit in 32 bits either, so the size must be
    // computed in a wider type before it is compared with a limit.
    const NodeId shape = g.add_constant(
        "shape",
        *Tensor::from_values<std::int32_t>({3}, std::vector<std::int32_t>{100000, 100000, 10}));
    const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
    g.add_operator("fill", op(OperatorType::ConstantOfShape, ConstantOfShapeSettings{1.0f}),
                   {shape}, {y});
    g.set_output_ids({y});
    // Declining to fold is not an error: the passes must succeed and leave the operator in place.
    ASSERT_TRUE(run_optimize_passes(g));
    EXPECT_EQ(count_ops(g, OperatorType::ConstantOfShape), 1u);
    const NodeId outs[] = {y};
    // All operands are constants, so no input is bound. The size limit is met again when the
    // operator runs, and must stop it before the memory is requested.
    auto out = run_graph(g, {}, outs);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("larger than the limit"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace veilmark::rt
