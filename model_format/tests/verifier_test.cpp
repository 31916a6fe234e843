/*
 * Builds small model buffers, many of them malformed on purpose, and compares the exact text that
 * loading or verifying them yields. Buffers come from FlatBufferBuilder, with raw table calls
 * where a generated builder would refuse the damage, or from bare 32-bit words. The trace helpers
 * read positions back from the finished buffer, so expected messages follow its layout. They walk
 * from the root to node 0 with unchecked accessors, so that path must be intact in a buffer passed
 * to them.
 */
#include "model_format/verifier.h"

#include <gtest/gtest.h>

#include <cstring>

#include "model_format/tests/fixtures.h"

namespace veilmark::model::testing {
namespace {

// Trace lines from node 0 of the main graph out to the root.
std::string node0_trace(const Bytes& buf) {
    const auto* root = flatbuffers::GetRoot<fb::Model>(buf.data());
    const auto* g = root->graph();
    const auto* nodes = g->nodes();
    // Lines run from the innermost object outwards, the order in which the verifier's errors
    // collect them. nodes->Data() points just past the vector's length, which is the slot of
    // element 0.
    return "\twhile verifying vector element 0 at position " +
           std::to_string(position_of(buf, nodes->Data())) +
           "\n\twhile verifying table field `nodes` at position " +
           std::to_string(field_position(buf, g, fb::Graph::VT_NODES)) +
           "\n\twhile verifying table field `graph` at position " +
           std::to_string(field_position(buf, root, fb::Model::VT_GRAPH)) + "\n";
}

const fb::Node* node0(const Bytes& buf) {
    return flatbuffers::GetRoot<fb::Model>(buf.data())->graph()->nodes()->Get(0);
}

// "… union variant … / table field `data` …" lines of node 0's data union.
std::string node0_data_trace(const Bytes& buf, const char* variant) {
    // The variant line and the field line share one position, that of the `data` slot, not of the
    // tag. The variant line has a space after its tab because the verifier's own text for it
    // starts with one.
    const std::string at = std::to_string(field_position(buf, node0(buf), fb::Node::VT_DATA));
    return std::string("\t while verifying union variant `") + variant + "` at position " + at +
           "\n\twhile verifying table field `data` at position " + at + "\n" + node0_trace(buf);
}

Bytes with_node(FlatBufferBuilder& fbb, Offset<fb::Node> n) {
    return model(fbb, graph(fbb, {n}));
}

// A null name becomes offset 0, which CreateNode leaves out, so the node has no name field at all.
// The string is finished before the node table starts, as FlatBuffers does not allow nested
// building.
Offset<fb::Node> node_of(FlatBufferBuilder& fbb, fb::NodeKind kind, Offset<void> data,
                         const char* name = nullptr) {
    return fb::CreateNode(fbb, name ? fbb.CreateString(name) : 0, kind, data);
}

Offset<void> empty_table(FlatBufferBuilder& fbb) {
    return Offset<void>(fbb.EndTable(fbb.StartTable()));
}

TEST(Verifier, MissingRequiredFieldsNameTheFieldAndTheirPath) {
    {  // Model without graph
        FlatBufferBuilder fbb;
        // The generated builder asserts that graph is set when it finishes a Model, so this table
        // is put together by hand.
        auto start = fbb.StartTable();
        fbb.AddElement<std::int32_t>(fb::Model::VT_SCHEMA_VERSION, 1, 0);
        EXPECT_EQ(load_text(finish(fbb, Offset<void>(fbb.EndTable(start)))),
                  "parse error: Missing required field `graph`.\n\n");
    }
    {  // ConstantNode without shape, even with external data
        FlatBufferBuilder fbb;
        auto start = fbb.StartTable();
        // This form of AddElement has no default to compare with, so the zero offset is really
        // stored.
        fbb.AddElement<std::uint64_t>(fb::ConstantNode::VT_DATA_OFFSET, 0);
        fbb.AddElement<std::uint16_t>(fb::ConstantNode::VT_DTYPE, 1);
        Offset<void> c(fbb.EndTable(start));
        const Bytes buf = with_node(fbb, node_of(fbb, fb::NodeKind::ConstantNode, c));
        EXPECT_EQ(load_text(buf), "parse error: Missing required field `shape`.\n" +
                                      node0_data_trace(buf, "NodeKind::ConstantNode") + "\n");
    }
    {  // MaxPoolAttrs without kernel_size
        FlatBufferBuilder fbb;
        auto n = op_node(fbb, "p", 31, {}, {}, fb::OperatorAttrs::MaxPoolAttrs, empty_table(fbb));
        const Bytes buf = with_node(fbb, n);
        const auto* op = node0(buf)->data_as_OperatorNode();
        const std::string at = std::to_string(field_position(buf, op, fb::OperatorNode::VT_ATTRS));
        EXPECT_EQ(load_text(buf),
                  "parse error: Missing required field `kernel_size`.\n"
                  "\t while verifying union variant `OperatorAttrs::MaxPoolAttrs` at position " +
                      at + "\n\twhile verifying table field `attrs` at position " + at + "\n" +
                      node0_data_trace(buf, "NodeKind::OperatorNode") + "\n");
    }
    {  // FloatData without its vector
        FlatBufferBuilder fbb;
        Offset<void> data = empty_table(fbb);
        // An empty shape vector meets the requirement: the field has to be present, not filled.
        // The check can then go on to the data union.
        auto c = fb::CreateConstantNode(fbb, fbb.CreateVector(std::vector<std::uint32_t>{}),
                                        fb::ConstantData::FloatData, data);
        const Bytes buf = with_node(fbb, node_of(fbb, fb::NodeKind::ConstantNode, c.Union()));
        EXPECT_TRUE(load_text(buf).starts_with(
            "parse error: Missing required field `data`.\n"
            "\t while verifying union variant `ConstantData::FloatData`"));
    }
}

TEST(Verifier, UnionsMustHaveBothHalvesOrNeither) {
    struct Case {
        const char* what;
        bool tag, value;
        std::uint8_t tag_value;
        std::string result;  // "trace" for the inconsistent-union error
    };
    // NodeKind has members 1 to 3, so tags 7 and 0 match none and the verifier passes them. The
    // graph error comes from a later loading step, which also rejects a node with neither half.
    const Case kCases[] = {
        {"tag without value", true, false, 1, "trace"},
        {"value without tag", false, true, 0, "trace"},
        {"unknown tag with value", true, true, 7, "graph error: in node \"\": unknown node type"},
        {"tag 0 stored with value", true, true, 0, "graph error: in node \"\": unknown node type"},
        {"neither", false, false, 0, "graph error: in node \"\": unknown node type"},
    };
    for (const Case& c : kCases) {
        FlatBufferBuilder fbb;
        auto value = fb::CreateValueNode(fbb);
        auto start = fbb.StartTable();
        if (c.value) fbb.AddOffset(fb::Node::VT_DATA, value.Union());
        // TrackField stores the tag even when it is 0. The usual default handling would drop it
        // and turn the case into a value without a tag.
        if (c.tag)
            fbb.TrackField(fb::Node::VT_DATA_TYPE, fbb.PushElement<std::uint8_t>(c.tag_value));
        const Bytes buf = with_node(fbb, Offset<fb::Node>(fbb.EndTable(start)));
        const std::string expected = c.result == "trace"
                                         ? "parse error: Exactly one of union discriminant "
                                           "(`data_type`) and value (`data`) are present.\n" +
                                               node0_trace(buf) + "\n"
                                         : c.result;
        EXPECT_EQ(load_text(buf), expected) << c.what;
    }
}

TEST(Verifier, AttributeUnionTagsWithoutMembersAreNotExamined) {
    struct Case {
        std::uint8_t tag;
        bool ok;
    };
    // The attribute union ends at tag 48, so 49 is the first one past it.
    const Case kCases[] = {{200, true}, {0, true}, {49, true}};
    for (const Case& c : kCases) {
        FlatBufferBuilder fbb;
        // Forces tag 0 into the table. Left out as a default, it would leave a value without a
        // tag, which is an inconsistent union.
        fbb.ForceDefaults(true);
        // A verifier that followed this offset would take the length 3 for a vtable offset, land
        // on an odd position and fail, so "ok" shows that the value is left alone.
        Offset<void> garbage(
            fbb.CreateVector(std::vector<std::uint8_t>{1, 2, 3}).o);  // not a table
        auto op = fb::CreateOperatorNode(fbb, 23 /*Identity*/,
                                         static_cast<fb::OperatorAttrs>(c.tag), garbage);
        const Bytes buf = with_node(fbb, node_of(fbb, fb::NodeKind::OperatorNode, op.Union()));
        EXPECT_EQ(load_text(buf), "ok") << int(c.tag);
    }
    FlatBufferBuilder fbb;
    // The tag is stored but offset 0 is dropped, which leaves half of the inner union. The
    // attribute tag has a member here, so its table is walked.
    auto attrs = fb::CreateConstantOfShapeAttrs(fbb, fb::Scalar::IntScalar, 0);
    auto n = op_node(fbb, "c", 8, {}, {}, fb::OperatorAttrs::ConstantOfShapeAttrs, attrs.Union());
    EXPECT_TRUE(
        load_text(with_node(fbb, n))
            .starts_with("parse error: Exactly one of union discriminant (`value_type`) and value "
                         "(`value`) are present.\n"
                         "\t while verifying union variant `OperatorAttrs::ConstantOfShapeAttrs`"));
}

TEST(Verifier, StringsMustBeTerminatedUtf8) {
    struct Case {
        const char* name;
        bool drop_terminator;
        std::string first_line;  // with {S} and {E} for the string's byte range
    };
    // 0xff can start no sequence. e2 82 fits as far as it goes, but the third byte is past the
    // end. In e2 28 the second byte is no continuation, and after ed it may reach only 9f, which
    // keeps surrogates out.
    const Case kCases[] = {
        {"ab\xff", false,
         "Utf8 error for string in {S}..{E}: invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xe2\x82", false,
         "Utf8 error for string in {S}..{E}: incomplete utf-8 byte sequence from index 0"},
        {"\xe2\x28\xa1", false,
         "Utf8 error for string in {S}..{E}: invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xed\xa0\x80", false,
         "Utf8 error for string in {S}..{E}: invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok", true, "String in range [{S}, {E}) is missing its null terminator."},
    };
    for (const Case& c : kCases) {
        FlatBufferBuilder fbb;
        Bytes buf = with_node(fbb, value_node(fbb, c.name));
        const auto* name = node0(buf)->name();
        // The contents start after the 4-byte length, and end is the index of the terminating
        // zero.
        const std::size_t start = position_of(buf, name) + 4, end = start + name->size();
        if (c.drop_terminator) buf[end] = std::byte{'x'};
        std::string line = c.first_line;
        line.replace(line.find("{S}"), 3, std::to_string(start));
        line.replace(line.find("{E}"), 3, std::to_string(end));
        const std::string at = std::to_string(field_position(buf, node0(buf), fb::Node::VT_NAME));
        EXPECT_EQ(load_text(buf), "parse error: " + line +
                                      "\n\twhile verifying table field `name` at position " + at +
                                      "\n" + node0_trace(buf) + "\n")
            << c.name;
    }
    FlatBufferBuilder fbb;  // an equation nobody reads is still checked
    auto attrs = fb::CreateEinsumAttrs(fbb, fbb.CreateString("a\xc0"));
    auto n = op_node(fbb, "e", 103, {}, {}, fb::OperatorAttrs::EinsumAttrs, attrs.Union());
    EXPECT_TRUE(load_text(with_node(fbb, n)).starts_with("parse error: Utf8 error for string in "));
}

TEST(Verifier, OffsetsAndAlignmentAreChecked) {
    auto bytes = [](std::initializer_list<std::uint32_t> words) {
        Bytes b(words.size() * 4);
        std::size_t i = 0;
        for (std::uint32_t w : words) std::memcpy(b.data() + 4 * i++, &w, 4);
        return b;
    };
    struct Case {
        const char* what;
        Bytes buf;
        std::string text;
    };
    // Word 0 is the root table's position; the word there is subtracted from it to find the
    // vtable. That gives 4 - 1000 = -996, then 4 + 100 = 104 in 8 bytes, then the odd position 8 -
    // 3 = 5. In the last two the vtable is at 8 - 4 = 4, where length 0x40 ends at 68 and length 5
    // at 9.
    const Case kCases[] = {
        {"root table misaligned", bytes({2, 0}), "Type `i32` at position 2 is unaligned.\n\n"},
        {"vtable before the buffer", bytes({4, 1000}),
         "Signed offset at position 4 has value 1000 which points out of bounds.\n\n"},
        {"vtable after the buffer", bytes({4, static_cast<std::uint32_t>(-100)}),
         "Signed offset at position 4 has value -100 which points out of bounds.\n\n"},
        {"vtable misaligned", bytes({8, 0x00010000, 3}),
         "Type `u16` at position 5 is unaligned.\n\n"},
        {"vtable length runs out", bytes({8, 0x40, 4}), "Range [4, 68) is out of bounds.\n\n"},
        {"vtable length odd", bytes({8, 5, 4}), "Type `u16` at position 9 is unaligned.\n\n"},
    };
    for (const Case& c : kCases) {
        // Calls the verifier directly, so the text lacks the "parse error: " prefix. The ASSERT
        // matters because error() may be read only from a failed result.
        auto r = verify_model_buffer(c.buf);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(describe_verify_error(r.error()), c.text) << c.what;
    }
}

// A chain of If nodes: each then-branch holds the next If, the innermost graph is empty.
Bytes if_chain(int levels) {
    FlatBufferBuilder fbb;
    // Built from the inside out, since a table can refer only to objects already finished. One
    // empty graph serves as the innermost graph and as each else-branch.
    auto empty = graph(fbb, {});
    Offset<fb::Graph> inner = empty;
    for (int i = 0; i < levels; ++i) {
        auto attrs = fb::CreateIfAttrs(fbb, inner, empty);
        inner = graph(fbb,
                      {op_node(fbb, "if", 104, {}, {}, fb::OperatorAttrs::IfAttrs, attrs.Union())});
    }
    return finish(fbb, fb::CreateModel(fbb, 1, inner).Union());
}

TEST(Verifier, LimitsOnDepthTablesAndApparentSize) {
    // Each If level adds four tables to the path: Model 1, Graph 2, then 2 + 4k for k levels.
    EXPECT_EQ(load_text(if_chain(15)), "ok");
    // 15 levels reach depth 2 + 60 = 62, and 16 would need 66. Limit errors are printed without a
    // trace or closing blank line.
    EXPECT_EQ(load_text(if_chain(16)), "parse error: Nested table depth limit reached.");

    FlatBufferBuilder fbb;
    const Bytes buf = with_node(fbb, value_node(fbb, "x"));  // Model, Graph, Node, ValueNode
    struct Case {
        VerifierLimits limits;
        std::string text;
    };
    // The limits are inclusive: four tables pass with 4 and fail with 3. 16 bytes run out inside
    // the root table: 4 for the root offset, 4 for the vtable offset, 2 for the vtable length and
    // at least 8 for the vtable itself make 18.
    const Case kCases[] = {
        {{64, 4, 1u << 31}, "ok"},
        {{64, 3, 1u << 31}, "Too many tables."},
        {{3, 100, 1u << 31}, "Nested table depth limit reached."},
        {{64, 100, 16}, "Apparent size too large."},
    };
    for (const Case& c : kCases) {
        auto r = verify_model_buffer(buf, c.limits);
        EXPECT_EQ(r ? std::string("ok") : describe_verify_error(r.error()), c.text);
    }
}

}  // namespace
}  // namespace veilmark::model::testing
