/*
 * Each test wires a small graph in memory, runs it through run_graph or run_graph_consuming, and
 * checks either the returned tensors or the text of the error. Adding a value or constant yields a
 * NodeId; add_operator links those ids, and the same ids later bind input tensors and list the
 * wanted results. Results come back in the order of the wanted ids. Success is asserted before a
 * result is dereferenced, and failure before error() is read.
 */
#include "runtime/executor.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/operator.h"

namespace veilmark::rt {
namespace {

// The result is dereferenced without a check, so callers must pass as many values as the shape has
// elements: {3, 2} takes six, and the scalar shape {} takes one.
Tensor floats(Shape shape, std::vector<float> v) {
    return *Tensor::from_values<float>(std::move(shape), v);
}
Tensor ints(Shape shape, std::vector<std::int32_t> v) {
    return *Tensor::from_values<std::int32_t>(std::move(shape), v);
}

std::shared_ptr<const Operator> op(OperatorType t, OpSettings s = NoSettings{}) {
    return std::make_shared<const Operator>(t, std::move(s));
}

// Copies the elements into a vector so that one EXPECT_EQ compares length and contents together.
std::vector<float> values_of(const Tensor& t) {
    auto v = t.values<float>();
    return {v.begin(), v.end()};
}

// x -> Conv(1x1, weight 2, bias -3) -> Relu -> y, with the pre-activation value `mid`.
struct ConvReluGraph {
    Graph g;
    NodeId x, mid, y;
    ConvReluGraph() {
        x = g.add_value("x",
                        std::vector<Dimension>{Dimension::fixed(1), Dimension::fixed(1),
                                               Dimension::symbolic("h"), Dimension::symbolic("w")},
                        DType::Float);
        // With one channel in and out and a 1x1 kernel, every pixel becomes 2 * x - 3
        // independently of its neighbours, so expected values can be worked out by hand.
        const NodeId w = g.add_constant("w", floats({1, 1, 1, 1}, {2.0f}));
        const NodeId b = g.add_constant("b", floats({1}, {-3.0f}));
        // Neither shape nor type is declared for the results; they follow from the operators that
        // write them.
        mid = g.add_value("mid", std::nullopt, std::nullopt);
        y = g.add_value("y", std::nullopt, std::nullopt);
        g.add_operator("conv",
                       op(OperatorType::Conv, ConvSettings{Padding::same(), 1, {1, 1}, {1, 1}}),
                       {x, w, b}, {mid});
        g.add_operator("relu", op(OperatorType::Relu), {mid}, {y});
        g.set_input_ids({x});
        g.set_output_ids({y});
    }
};

TEST(Executor, RunsOnlyWhatTheOutputsNeedAndFusesTheActivation) {
    ConvReluGraph m;
    // Traced through the graph: 1, 2, 0.5 become -1, 1, -2 after Conv, and 0, 1, 0 after Relu.
    std::pair<NodeId, Tensor> in[] = {{m.x, floats({1, 1, 1, 3}, {1.0f, 2.0f, 0.5f})}};
    ThreadPool pool(2);
    const NodeId want_y[] = {m.y};
    auto out = run_graph(m.g, in, want_y, pool);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(values_of((*out)[0]), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    // Asking for the intermediate too keeps it unfused and returns both.
    const NodeId want_both[] = {m.mid, m.y};
    out = run_graph(m.g, in, want_both, pool);
    ASSERT_TRUE(out) << out.error();
    // Position 0 is mid because want_both lists it first. The negative values show that Relu was
    // not applied to the intermediate, which a fused Conv would have done.
    EXPECT_EQ(values_of((*out)[0]), (std::vector<float>{-1.0f, 1.0f, -2.0f}));
    EXPECT_EQ(values_of((*out)[1]), (std::vector<float>{0.0f, 1.0f, 0.0f}));
}

TEST(Executor, AConsumedInputsStorageHoldsALaterValue) {
    // x -> Relu -> Relu -> y: once the first Relu has read x, x's storage is free for y.
    Graph g;
    const NodeId x = g.add_value("x", std::nullopt, DType::Float);
    const NodeId mid = g.add_value("mid", std::nullopt, std::nullopt);
    const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
    g.add_operator("r1", op(OperatorType::Relu), {x}, {mid});
    g.add_operator("r2", op(OperatorType::Relu), {mid}, {y});
    // One positive element among negatives tells the buffers apart: Relu keeps the 3 at index 7
    // and turns the -1 at index 8 into 0, so the checks below fail if x's old contents come back.
    std::vector<float> v(4096, -1.0f);
    v[7] = 3.0f;
    ThreadPool pool(1);
    std::pair<NodeId, Tensor> in[] = {{x, floats({1, 4096}, v)}};
    // The address is taken before the run, because the consuming call may take the tensor out of
    // the array. Equality with the output's address is the evidence of reuse.
    const std::byte* x_storage = in[0].second.raw_bytes();
    const NodeId want[] = {y};
    auto out = run_graph_consuming(g, in, want, pool);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)[0].raw_bytes(), x_storage);
    EXPECT_EQ((*out)[0].values<float>()[7], 3.0f);
    EXPECT_EQ((*out)[0].values<float>()[8], 0.0f);
    // An input asked for as an output comes back whole.
    std::pair<NodeId, Tensor> again[] = {{x, floats({1, 4096}, v)}};
    // The first run consumed its input, hence the fresh array. Now x is itself wanted, so its
    // storage must not be given to y; an overwrite would turn the -1 values into 0 and break the
    // comparison with v.
    const NodeId want_x[] = {x, y};
    out = run_graph_consuming(g, again, want_x, pool);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(values_of((*out)[0]), v);
}

TEST(Executor, ErrorsAreTextsNeverCrashes) {
    ConvReluGraph m;
    // An operator without a kernel, off the requested path, must not matter; on it, it is named.
    const NodeId z = m.g.add_value("z", std::nullopt, std::nullopt);
    // NonZero reads x but nothing leading to y reads z, so only a request for z reaches it. The
    // cases that ask for y therefore also check that its presence does no harm.
    m.g.add_operator("nz", op(OperatorType::NonZero), {m.x}, {z});
    ThreadPool pool(2);
    std::pair<NodeId, Tensor> good[] = {{m.x, floats({1, 1, 1, 2}, {1.0f, 2.0f})}};
    // The text is a fragment that the error must contain, not the whole message. When with_input
    // is false, nothing is bound to x and the shape is not read.
    struct Case {
        const char* name;
        std::vector<NodeId> outputs;
        bool with_input;
        Shape shape;
        const char* text;
    };
    // In the declared shape case the first dimension is 2 where the model fixes 1, while h and w
    // are symbolic and take whatever size comes. The graph has nine nodes, so id 99 lies well
    // outside it.
    const Case kCases[] = {
        {"unsupported operator", {z}, true, {1, 1, 1, 2}, "operator NonZero is not supported"},
        {"missing input", {m.y}, false, {}, "missing input \"x\""},
        {"declared shape", {m.y}, true, {2, 1, 1, 2}, "but the model expects [1, 1, h, w]"},
        {"bad output id", {99}, true, {1, 1, 1, 2}, "output id 99 names no node"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<NodeId, Tensor>> in;
        if (c.with_input) {
            // Four dimensions are indexed, so each case that supplies an input needs a rank 4
            // shape; {1, 1, 1, 2} gives two values.
            std::vector<float> v(c.shape[0] * c.shape[1] * c.shape[2] * c.shape[3], 1.0f);
            in.emplace_back(m.x, floats(c.shape, v));
        }
        auto out = run_graph(m.g, in, c.outputs, pool);
        ASSERT_FALSE(out);
        EXPECT_NE(out.error().find(c.text), std::string::npos) << out.error();
    }
    (void)good;
}

TEST(Executor, ShapeMismatchNamesTheNode) {
    Graph g;
    const NodeId a = g.add_value("a", std::nullopt, DType::Float);
    // MatMul needs the columns of a to equal the rows of b; here they are 2 and 3.
    const NodeId b = g.add_constant("b", floats({3, 2}, {1, 2, 3, 4, 5, 6}));
    const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
    g.add_operator("mm", op(OperatorType::MatMul), {a, b}, {y});
    std::pair<NodeId, Tensor> in[] = {{a, floats({1, 2}, {1, 1})}};
    const NodeId outs[] = {y};
    auto out = run_graph(g, in, outs);
    ASSERT_FALSE(out);
    // Searching backwards from position 0 can match only at the very start, so the message has to
    // begin with the node's name and type, though more text may follow.
    EXPECT_EQ(out.error().rfind(
                  "in node \"mm\" (MatMul): MatMul shapes [1, 2] and [3, 2] do not match", 0),
              0u)
        << out.error();
}

TEST(Executor, RangeWithMixedOperandTypesIsAnErrorNotAnAbort) {
    Graph g;
    const NodeId start = g.add_constant("start", floats({}, {0.0f}));
    // Only the limit is int32, between a float start and a float delta. All three are constants,
    // so the run needs no inputs and the mismatch is met by the operator itself.
    const NodeId limit = g.add_constant("limit", ints({}, {4}));
    const NodeId delta = g.add_constant("delta", floats({}, {1.0f}));
    const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
    g.add_operator("range", op(OperatorType::Range), {start, limit, delta}, {y});
    const NodeId outs[] = {y};
    auto out = run_graph(g, {}, outs);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("Range operands must have one element type"), std::string::npos)
        << out.error();
}

TEST(Executor, OperatorsRunInDependencyOrderNotNodeOrder) {
    // The consumer is added before the producer of its operand.
    Graph g;
    const NodeId x = g.add_value("x", std::nullopt, DType::Float);
    const NodeId t = g.add_value("t", std::nullopt, std::nullopt);
    const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
    const NodeId shape = g.add_constant("shape", ints({1}, {-1}));
    // Running in the order of insertion would reach this Reshape before t has a value. The -1 in
    // its shape operand is inferred from the element count, so 2x2 becomes {4}.
    g.add_operator("flat", op(OperatorType::Reshape, ReshapeSettings{}), {t, shape}, {y});
    g.add_operator("neg", op(OperatorType::Neg), {x}, {t});
    std::pair<NodeId, Tensor> in[] = {{x, floats({2, 2}, {1, 2, 3, 4})}};
    const NodeId outs[] = {y};
    auto out = run_graph(g, in, outs);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)[0].shape(), (Shape{4}));
    EXPECT_EQ(values_of((*out)[0]), (std::vector<float>{-1, -2, -3, -4}));
    // The caller's input is untouched.
    EXPECT_EQ(values_of(in[0].second), (std::vector<float>{1, 2, 3, 4}));
}

TEST(Executor, LongChainsAndCyclesAreHandled) {
    // A chain far deeper than a recursive walk could take.
    Graph g;
    const NodeId x = g.add_value("x", std::nullopt, DType::Float);
    constexpr std::size_t kLength = 50000;
    // Holds kLength + 1 ids: operator i reads values[i] and writes values[i + 1], so the last id
    // is the end of the chain.
    std::vector<NodeId> values{x};
    for (std::size_t i = 0; i < kLength; ++i)
        values.push_back(g.add_value(std::nullopt, std::nullopt, std::nullopt));
    for (std::size_t i = 0; i < kLength; ++i)
        g.add_operator(std::nullopt, op(OperatorType::Neg), {values[i]}, {values[i + 1]});
    std::pair<NodeId, Tensor> in[] = {{x, floats({1}, {3.0f})}};
    const NodeId outs[] = {values.back()};
    auto out = run_graph(g, in, outs);
    ASSERT_TRUE(out) << out.error();
    // An even number of negations cancels out, so 3 comes back as 3; an odd kLength would need -3
    // here.
    EXPECT_EQ(values_of((*out)[0]), std::vector<float>{3.0f});

    // Two operators feeding each other.
    Graph c;
    const NodeId a = c.add_value("a", std::nullopt, std::nullopt);
    const NodeId b = c.add_value("b", std::nullopt, std::nullopt);
    c.add_operator("p", op(OperatorType::Neg), {a}, {b});
    c.add_operator("q", op(OperatorType::Neg), {b}, {a});
    // Getting b needs p, which needs a, which needs q, which needs b again. No order satisfies
    // this, so the run must report it instead of waiting or looping.
    const NodeId want[] = {b};
    auto err = run_graph(c, {}, want);
    ASSERT_FALSE(err);
    EXPECT_NE(err.error().find("cycle"), std::string::npos) << err.error();
}

TEST(Executor, IfRunsTheChosenBranchWithCapturedValues) {
    // Builds a branch that computes x * k. The value x is not made inside the branch but listed as
    // a capture, under the same name as the value in the outer graph.
    auto branch = [](float k) {
        Graph b;
        const NodeId cap = b.add_value("x", std::nullopt, std::nullopt);
        const NodeId c = b.add_constant(std::nullopt, floats({1}, {k}));
        const NodeId r = b.add_value("r", std::nullopt, std::nullopt);
        b.add_operator(std::nullopt, op(OperatorType::Mul), {cap, c}, {r});
        b.set_capture_ids({cap});
        b.set_output_ids({r});
        return b;
    };
    Graph g;
    const NodeId x = g.add_value("x", std::nullopt, DType::Float);
    const NodeId cond = g.add_value("cond", std::nullopt, std::nullopt);
    const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
    // The operator's only operand is cond, so x reaches the result solely through the branches'
    // captures.
    g.add_operator("if", op(OperatorType::If, IfSettings{branch(10.0f), branch(-1.0f)}), {cond},
                   {y});
    const NodeId outs[] = {y};
    // With x = 2, flag 1 picks the first branch, 2 * 10 = 20, and flag 0 the second, 2 * -1 = -2.
    for (auto [flag, want] : {std::pair{1, 20.0f}, std::pair{0, -2.0f}}) {
        std::vector<std::pair<NodeId, Tensor>> in;
        in.emplace_back(x, floats({1}, {2.0f}));
        in.emplace_back(cond, *Tensor::from_values<std::uint8_t>(
                                  {1}, std::vector<std::uint8_t>{static_cast<std::uint8_t>(flag)}));
        auto out = run_graph(g, in, outs);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(values_of((*out)[0]), std::vector<float>{want});
    }
}

}  // namespace
}  // namespace veilmark::rt
