/*
 * Loads small models built with the fixtures and checks the nodes, constants, declared types and
 * If branches that come out, or the exact error text when a model is refused. Bytes go through the
 * whole loader in these tests, except in the budget test, which calls load_graph itself because it
 * has to choose the budget. Ids in a loaded graph are the file's node indices plus one, so the
 * first node is looked up as 1. Constants are also checked for whether they borrow the file's
 * memory or hold their own.
 */
#include "model_format/graph_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "model_format/tests/fixtures.h"
#include "runtime/operator.h"

namespace veilmark::model::testing {
namespace {

// Copies the floats as they lie in memory, so the bytes are little-endian only on a little-endian
// host.
Bytes floats_le(std::initializer_list<float> values) {
    Bytes b(values.size() * 4);
    std::memcpy(b.data(), std::data(values), b.size());
    return b;
}

// One constant node "c" with external data.
struct External {
    // A raw number and not the enumeration, so that a case can store a refused value such as 4;
    // nullopt leaves the field out of the table.
    std::optional<std::uint16_t> dtype = 1;
    std::uint64_t data_offset = 0;
    // Only the first `rank` entries are written as the shape, so the trailing zeros do not make
    // the tensor empty.
    std::array<std::uint32_t, 3> dims = {2, 0, 0};
    std::size_t rank = 1;
    bool inline_too = false;
};

Bytes external_segment(const External& e) {
    FlatBufferBuilder fbb;
    auto shape = fbb.CreateVector(e.dims.data(), e.rank);
    Offset<void> data = 0;
    if (e.inline_too)
        data = fb::CreateFloatData(fbb, fbb.CreateVector(std::vector<float>{9, 9})).Union();
    // From here until Finish a table is open and no other object may be built, which is why the
    // shape and the inline data are created above.
    fb::ConstantNodeBuilder b(fbb);
    b.add_shape(shape);
    if (e.inline_too) {
        b.add_data_type(fb::ConstantData::FloatData);
        b.add_data(data);
    }
    if (e.dtype) b.add_dtype(static_cast<fb::ConstantDataType>(*e.dtype));
    b.add_data_offset(e.data_offset);
    auto c = b.Finish();
    auto n = fb::CreateNode(fbb, fbb.CreateString("c"), fb::NodeKind::ConstantNode, c.Union());
    return model(fbb, graph(fbb, {n}));
}

// The id is the node's index plus one. An id that names another kind of node makes std::get throw,
// which fails the test.
const rt::Tensor& constant(const LoadedModel& m, rt::NodeId id) {
    return std::get<rt::ConstantNode>(*m.graph.node(id)).value;
}

TEST(GraphLoader, EmptyGraphAndGraphIdsFromIndices) {
    FlatBufferBuilder fbb;
    auto loaded = load(model(fbb, fb::CreateGraph(fbb)));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->graph.node_count(), 0u);

    // Graph inputs and outputs are shifted by one without a check that the node exists: index 2
    // becomes id 3 although the graph has a single node, and 0x7FFF'FFFF becomes 0x8000'0000.
    FlatBufferBuilder fbb2;
    auto g = graph(fbb2, {value_node(fbb2, "a")}, {0, 2}, {0x7FFF'FFFF});
    loaded = load(model(fbb2, g));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->graph.input_ids(), (std::vector<rt::NodeId>{1, 3}));
    EXPECT_EQ(loaded->graph.output_ids(), (std::vector<rt::NodeId>{0x8000'0000u}));

    FlatBufferBuilder fbb3;
    auto captures = fbb3.CreateVector(std::vector<std::uint32_t>{0x8000'0000u});
    // The zeros leave nodes, inputs and outputs absent, so the capture index is the only thing
    // that can fail. It is one more than the largest output index accepted above.
    auto bad = fb::CreateGraph(fbb3, 0, 0, 0, captures);
    EXPECT_EQ(load_text(model(fbb3, bad)), "graph error: graph capture index is out of range");
}

TEST(GraphLoader, OperandsMustNameEarlierNodes) {
    struct Case {
        std::initializer_list<std::int32_t> inputs, outputs;
        std::string text;
    };
    // Node 0 is a value, node 1 a constant, node 2 the operator under test; node 3 a value.
    const Case kCases[] = {
        {{0, -1, 1}, {0}, "ok"},
        {{2}, {}, "graph error: in node \"op\": operator input is invalid"},
        {{3}, {}, "graph error: in node \"op\": operator input is invalid"},
        {{4}, {}, "graph error: in node \"op\": operator input is invalid"},
        {{0}, {-5, 3}, "graph error: in node \"op\": operator output is invalid"},
    };
    for (const Case& c : kCases) {
        FlatBufferBuilder fbb;
        auto a = value_node(fbb, "a");
        // An empty shape is a scalar, so exactly one value belongs to it.
        auto k = float_node(fbb, "k", {}, {1});
        auto op = op_node(fbb, "op", 0, c.inputs, c.outputs);
        auto z = value_node(fbb, "z");
        const Bytes buf = model(fbb, graph(fbb, {a, k, op, z}));
        EXPECT_EQ(load_text(buf), c.text);
    }
    FlatBufferBuilder fbb;
    auto loaded =
        load(model(fbb, graph(fbb, {value_node(fbb, "a"), op_node(fbb, "op", 0, {0, -1}, {-1})})));
    ASSERT_TRUE(loaded.has_value());
    const auto& op = std::get<rt::OperatorNode>(*loaded->graph.node(2));
    // An operand of -1 becomes nullopt and keeps its place in the list, so the positions of the
    // other operands do not move.
    EXPECT_EQ(op.inputs, (std::vector<std::optional<rt::NodeId>>{1, std::nullopt}));
    EXPECT_EQ(op.outputs, (std::vector<std::optional<rt::NodeId>>{std::nullopt}));
    EXPECT_EQ(op.op->type(), rt::OperatorType::Add);  // no type_ stored
    EXPECT_EQ(loaded->graph.find_node("op"), 2u);
}

TEST(GraphLoader, UnsupportedTypesFailBeforeOperandsAreLooked_at) {
    struct Case {
        std::uint8_t type;
        const char* name;
        std::string text;
    };
    // Codes 112 and 95 are refused but still have a name for the message, while 116 and 200 have
    // none and print as (unknown).
    const Case kCases[] = {
        {112, "d",
         "operator error: in node \"d\": operator Dropout is not supported or not enabled"},
        {95, "r",
         "operator error: in node \"r\": operator RandomUniform is not supported or not enabled"},
        {116, "u",
         "operator error: in node \"u\": operator (unknown) is not supported or not enabled"},
        {200, nullptr,
         "operator error: in node \"\": operator (unknown) is not supported or not enabled"},
    };
    for (const Case& c : kCases) {
        FlatBufferBuilder fbb;
        auto attrs = fb::CreateDropoutAttrs(fbb, 3);
        // Operands 7 and 9 do not exist in a graph of one node. If operands were looked at first,
        // the message would speak of an invalid input and not of the operator.
        auto n =
            op_node(fbb, c.name, c.type, {7}, {9}, fb::OperatorAttrs::DropoutAttrs, attrs.Union());
        EXPECT_EQ(load_text(model(fbb, graph(fbb, {n}))), c.text);
    }
}

TEST(GraphLoader, ExternalConstants) {
    const Bytes data = floats_le({1.5f, -2.0f, 3.25f});
    struct Case {
        const char* what;
        External e;
        std::size_t pad;   // tensor data start modulo 8
        std::string text;  // "ok" → the first two floats are read back
    };
    // The tensor data is 12 bytes long. An empty tensor may start at 12, the very end, but not at
    // 13; two floats at offset 8 would need 16 bytes. The largest offset, 2^64 - 3, wraps around
    // once the start of the data is added, and three dimensions of 2^32 - 1 give a product that
    // does not fit 64 bits. Each of these must end in an error and not in a small wrapped number
    // that passes the range check.
    const Case kCases[] = {
        {"aligned", {}, 0, "ok"},
        {"2 bytes past aligned", {}, 2, "ok"},
        {"inline data is ignored", {1, 0, {2}, 1, true}, 0, "ok"},
        {"empty at end of file", {1, 12, {0}, 1}, 0, "ok"},
        {"empty one byte past the end",
         {1, 13, {0}, 1},
         0,
         "graph error: invalid tensor data offset"},
        {"runs past the end", {1, 8, {2}, 1}, 0, "graph error: invalid tensor data offset"},
        {"offset overflows",
         {1, ~std::uint64_t{0} - 2, {2}, 1},
         0,
         "graph error: invalid tensor data offset"},
        {"size overflows",
         {1, 0, {0xFFFF'FFFF, 0xFFFF'FFFF, 0xFFFF'FFFF}, 3},
         0,
         "graph error: invalid tensor data offset"},
        {"dtype absent",
         {std::nullopt},
         0,
         "graph error: in node \"c\": unsupported data type for external constant"},
        {"dtype 4",
         {4},
         0,
         "graph error: in node \"c\": unsupported data type for external constant"},
    };
    for (const Case& c : kCases) {
        const Container file = container(external_segment(c.e), data, {32, c.pad});
        auto loaded = load(file.file);
        if (c.text != "ok") {
            EXPECT_EQ(loaded ? std::string("ok") : describe_model_load_error(loaded.error()),
                      c.text)
                << c.what;
            continue;
        }
        ASSERT_TRUE(loaded.has_value())
            << c.what << ": " << describe_model_load_error(loaded.error());
        const rt::Tensor& t = constant(*loaded, 1);
        // The empty tensor has no elements to compare, so loading it is the whole check.
        if (t.size() == 0) continue;
        EXPECT_EQ(t.values<float>()[0], 1.5f) << c.what;
        EXPECT_EQ(t.values<float>()[1], -2.0f) << c.what;
        // A float tensor borrows the file's memory only when its data is aligned to 4 bytes. A pad
        // of 2 breaks that, so the tensor has storage of its own, yet its values must be the same.
        EXPECT_EQ(t.is_borrowed(), c.pad % 4 == 0) << c.what;
    }
    // Without a header there is no tensor-data segment to point into.
    EXPECT_EQ(load_text(external_segment({})), "graph error: tensor data section missing");
}

TEST(GraphLoader, ByteConstantsAreBorrowedAtAnyAddress) {
    const Bytes data{std::byte{0xFF}, std::byte{7}, std::byte{8}};
    // Offset 1 puts the data on an odd address, which is no obstacle for one-byte elements. The
    // first read value must be 7; 0xFF would mean that the offset was not applied.
    const Container file = container(external_segment({2 /*Int8*/, 1, {2}, 1}), data, {32, 0});
    auto loaded = load(file.file);
    ASSERT_TRUE(loaded.has_value());
    const rt::Tensor& t = constant(*loaded, 1);
    EXPECT_TRUE(t.is_borrowed());
    EXPECT_EQ(t.dtype(), rt::DType::Int8);
    EXPECT_EQ(t.values<std::int8_t>()[0], 7);
}

TEST(GraphLoader, BorrowedConstantsKeepTheFileAlive) {
    FlatBufferBuilder fbb;
    const Bytes segment = model(fbb, graph(fbb, {float_node(fbb, "w", {1}, {4.0f})}));
    auto buffer = rt::ByteBuffer::allocate(segment.size());
    std::memcpy(buffer->mutable_data(), segment.data(), segment.size());
    // The weak pointer watches the buffer without owning it. Once the shared pointer is moved into
    // the loader, only what the load result holds can keep the file in memory.
    std::weak_ptr<const rt::ByteBuffer> watch = buffer;
    auto loaded = load_model_bytes(std::move(buffer));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(constant(*loaded, 1).values<float>()[0], 4.0f);
    // Assigning an error destroys the loaded model. The buffer must go with it, which shows that
    // no other owner was left behind.
    loaded = std::unexpected(ModelLoadError(SchemaVersionUnsupported{}));
    EXPECT_TRUE(watch.expired());
}

TEST(GraphLoader, InlineConstants) {
    FlatBufferBuilder fbb;
    // The two vectors may be created in either order, since C++ does not fix the order of
    // arguments. That is harmless here: each is complete before the constant table is started, and
    // offsets do not depend on the order.
    auto i32 = fb::CreateConstantNode(
        fbb, fbb.CreateVector(std::vector<std::uint32_t>{2, 1}), fb::ConstantData::Int32Data,
        fb::CreateInt32Data(fbb, fbb.CreateVector(std::vector<std::int32_t>{5, -6})).Union());
    auto u8 = fb::CreateConstantNode(
        fbb, fbb.CreateVector(std::vector<std::uint32_t>{}), fb::ConstantData::UInt8Data,
        fb::CreateUInt8Data(fbb, fbb.CreateVector(std::vector<std::uint8_t>{200})).Union());
    auto loaded = load(
        model(fbb, graph(fbb, {fb::CreateNode(fbb, 0, fb::NodeKind::ConstantNode, i32.Union()),
                               fb::CreateNode(fbb, 0, fb::NodeKind::ConstantNode, u8.Union())})));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(constant(*loaded, 1).shape(), (rt::Shape{2, 1}));
    EXPECT_EQ(constant(*loaded, 1).values<std::int32_t>()[1], -6);
    EXPECT_TRUE(constant(*loaded, 1).is_borrowed());
    EXPECT_EQ(constant(*loaded, 2).values<std::uint8_t>()[0], 200);

    struct Case {
        const char* what;
        fb::ConstantData tag;
        bool with_data;
        std::vector<std::uint32_t> shape;
        std::string text;
    };
    // The tag decides how the data is read: 9 is refused although a valid float table is attached.
    // In the last row two floats meet a shape of three elements.
    const Case kCases[] = {
        {"no data",
         fb::ConstantData::NONE,
         false,
         {1},
         "graph error: in node \"c\": unsupported data type for inline constant"},
        {"unknown tag",
         static_cast<fb::ConstantData>(9),
         true,
         {1},
         "graph error: in node \"c\": unsupported data type for inline constant"},
        {"count differs from shape",
         fb::ConstantData::FloatData,
         true,
         {3},
         "graph error: in node \"c\": constant data does not match its shape"},
    };
    for (const Case& c : kCases) {
        FlatBufferBuilder b;
        auto data = fb::CreateFloatData(b, b.CreateVector(std::vector<float>{1, 2})).Union();
        // The float table is built in every case; without with_data it stays in the buffer and
        // nothing refers to it.
        auto node =
            fb::CreateConstantNode(b, b.CreateVector(c.shape), c.tag, c.with_data ? data : 0);
        auto n = fb::CreateNode(b, b.CreateString("c"), fb::NodeKind::ConstantNode, node.Union());
        EXPECT_EQ(load_text(model(b, graph(b, {n}))), c.text) << c.what;
    }
}

TEST(GraphLoader, ValueNodes) {
    FlatBufferBuilder fbb;
    // A dimension with a name becomes symbolic and its number 5 is dropped; one with neither name
    // nor number is read as fixed 0.
    std::vector<Offset<fb::Dim>> dims = {fb::CreateDim(fbb, 1),
                                         fb::CreateDimDirect(fbb, 5, "height"), fb::CreateDim(fbb)};
    auto v = fb::CreateValueNode(fbb, fbb.CreateVector(dims), fb::DataType::Float);
    // With no shape and no type stored, both must be reported as not declared, which differs from
    // a shape of no dimensions.
    auto untyped = fb::CreateValueNode(fbb);
    auto loaded = load(model(
        fbb,
        graph(fbb, {fb::CreateNode(fbb, fbb.CreateString("in"), fb::NodeKind::ValueNode, v.Union()),
                    fb::CreateNode(fbb, 0, fb::NodeKind::ValueNode, untyped.Union())})));
    ASSERT_TRUE(loaded.has_value());
    auto shape = loaded->graph.declared_shape(1);
    ASSERT_TRUE(shape.has_value());
    ASSERT_EQ(shape->size(), 3u);
    EXPECT_EQ((*shape)[0], rt::Dimension::fixed(1));
    EXPECT_EQ((*shape)[1], rt::Dimension::symbolic("height"));
    EXPECT_EQ((*shape)[2], rt::Dimension::fixed(0));
    EXPECT_EQ(loaded->graph.declared_dtype(1), rt::DType::Float);
    EXPECT_FALSE(loaded->graph.declared_shape(2).has_value());
    EXPECT_FALSE(loaded->graph.declared_dtype(2).has_value());

    FlatBufferBuilder bad;
    auto v4 = fb::CreateValueNode(bad, 0, static_cast<fb::DataType>(4));
    auto n = fb::CreateNode(bad, bad.CreateString("v"), fb::NodeKind::ValueNode, v4.Union());
    EXPECT_EQ(load_text(model(bad, graph(bad, {n}))),
              "operator error: in node \"v\": error in attribute \"\": unknown value");
}

TEST(GraphLoader, IfBranchesAreLoadedAsSubgraphs) {
    FlatBufferBuilder fbb;
    // A branch counts its nodes on its own, so index 0 becomes id 1 here, just as in the outer
    // graph.
    auto then_g = graph(fbb, {value_node(fbb, "t")}, {0}, {0});
    auto else_g = graph(fbb, {});
    auto attrs = fb::CreateIfAttrs(fbb, then_g, else_g);
    auto loaded = load(model(
        fbb,
        graph(fbb, {value_node(fbb, "cond"),
                    op_node(fbb, "if", 104, {0}, {}, fb::OperatorAttrs::IfAttrs, attrs.Union())})));
    ASSERT_TRUE(loaded.has_value());
    const auto* s =
        std::get<rt::OperatorNode>(*loaded->graph.node(2)).op->settings_as<rt::IfSettings>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->then_branch.node_count(), 1u);
    EXPECT_EQ(s->then_branch.output_ids(), (std::vector<rt::NodeId>{1}));
    EXPECT_EQ(s->else_branch.node_count(), 0u);

    struct Case {
        const char* what;
        bool then_present, else_present;
        bool branch_broken;
        std::string text;
    };
    const Case kCases[] = {
        {"bad operand in branch", true, true, true,
         "operator error: in node \"if\": subgraph error: graph error: in node \"bad\": operator "
         "input is invalid"},
        {"no then", false, true, false,
         "operator error: in node \"if\": error in attribute \"then\": missing branch"},
        {"no else", true, false, false,
         "operator error: in node \"if\": error in attribute \"else\": missing branch"},
    };
    for (const Case& c : kCases) {
        FlatBufferBuilder b;
        // The broken branch holds one operator that takes itself, index 0, as input. One offset
        // can serve as both branches because FlatBuffers tables may be shared, and a 0 in its
        // place leaves that branch out.
        auto branch = c.branch_broken ? graph(b, {op_node(b, "bad", 0, {0}, {})}) : graph(b, {});
        auto a = fb::CreateIfAttrs(b, c.then_present ? branch : 0, c.else_present ? branch : 0);
        auto n = op_node(b, "if", 104, {}, {}, fb::OperatorAttrs::IfAttrs, a.Union());
        EXPECT_EQ(load_text(model(b, graph(b, {n}))), c.text) << c.what;
    }
}

// Branch graphs shared by every level double the work at each level; the load budget stops
// such a file instead of letting it exhaust memory.
TEST(GraphLoader, SharedBranchesAreBoundedByTheLoadBudget) {
    FlatBufferBuilder fbb;
    // The innermost graph has no nodes, only 100 input indices, so nearly all the work lies in
    // reading that list again and again.
    auto inner = fb::CreateGraph(fbb, 0, fbb.CreateVector(std::vector<std::uint32_t>(100, 0)));
    for (int i = 0; i < 6; ++i) {  // 2^6 loads of the innermost graph
        auto attrs = fb::CreateIfAttrs(fbb, inner, inner);
        inner = graph(fbb,
                      {op_node(fbb, "if", 104, {}, {}, fb::OperatorAttrs::IfAttrs, attrs.Union())});
    }
    const Bytes buf = finish(fbb, fb::CreateModel(fbb, 1, inner).Union());
    auto file = rt::ByteBuffer::allocate(buf.size());
    std::memcpy(file->mutable_data(), buf.data(), buf.size());
    const OperatorRegistry registry = build_op_registry();
    const GraphLoadContext ctx{&registry, file, file, false, 0, true};
    // The root is taken from the copy that the context also holds, not from buf, so tables and
    // context refer to the same memory.
    const auto* root = flatbuffers::GetRoot<fb::Model>(file->data());

    struct Case {
        std::uint64_t budget;
        bool ok;
    };
    // The 64 innermost loads with 100 inputs make 6400. The levels above add 1 + 2 + 4 + 8 + 16 +
    // 32 = 63 loads on top, so 6400 is too little, while 200 more is enough.
    const Case kCases[] = {{64 * 100 + 200, true}, {64 * 100, false}};
    for (const Case& c : kCases) {
        // Made anew for each case, so that no case starts with what an earlier one has used up.
        LoadBudget budget{c.budget, 0};
        auto g = load_graph(*root->graph(), ctx, budget, nullptr);
        // Stops the test on a mismatch, because error() may be called only when there is no value.
        ASSERT_EQ(g.has_value(), c.ok) << c.budget;
        if (!c.ok) {
            // Only the end is compared: the error comes wrapped in one subgraph prefix for each
            // level that was open when the budget ran out.
            EXPECT_TRUE(describe_model_load_error(g.error()).ends_with(
                "graph error: model graph is too large"));
        }
    }
}

}  // namespace
}  // namespace veilmark::model::testing
