// Writes the fuzzer's seed corpus: small valid models that reach every part of the reader
// (header, external and inline constants, each attribute table, If branches, metadata) and a
// few broken ones. Usage: make_corpus DIR

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model_format/model_generated.h"

namespace fb = veilmark::model::fb;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using Bytes = std::vector<unsigned char>;

namespace {

// Builds model buffers in memory with FlatBufferBuilder, wraps some in a file header, damages
// others, and writes each result into the directory given on the command line. The small helpers
// return offsets into one builder, which stay meaningful only within that builder. Children are
// completed before the table that refers to them, since FlatBuffers cannot nest table
// construction. Finishing the root comes last, and the bytes are copied out because the builder
// frees its buffer when it goes out of scope.
Bytes finish(FlatBufferBuilder& b, Offset<void> root) {
    b.Finish(root);
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// Wraps an operator table in a node named after its type code, so type 39 gives "op39". Union()
// drops the static type of attrs, so the tag must name the table really passed; the builder does
// not check the pair.
Offset<fb::Node> op(FlatBufferBuilder& b, std::uint8_t type, fb::OperatorAttrs tag,
                    Offset<void> attrs, std::vector<std::int32_t> in,
                    std::vector<std::int32_t> out) {
    // Both vectors are complete before the call starts its own table. Their order in the buffer
    // may differ between compilers, as C++ leaves argument evaluation order open.
    auto o = fb::CreateOperatorNode(b, type, tag, attrs, b.CreateVector(in), b.CreateVector(out));
    return fb::CreateNode(b, b.CreateString("op" + std::to_string(type)),
                          fb::NodeKind::OperatorNode, o.Union());
}

Offset<fb::Node> value(FlatBufferBuilder& b, const char* name) {
    // The middle dimension carries a name and size 0, so fixed and named dimensions both occur in
    // the shape.
    std::vector<Offset<fb::Dim>> dims = {fb::CreateDim(b, 1), fb::CreateDimDirect(b, 0, "h"),
                                         fb::CreateDim(b, 32)};
    auto v = fb::CreateValueNode(b, b.CreateVector(dims), fb::DataType::Float);
    return fb::CreateNode(b, b.CreateString(name), fb::NodeKind::ValueNode, v.Union());
}

// Nodes refer to each other by position in this vector: the operator at 1 reads the value at 0,
// and the graph's lists name 0 as input and 1 as output. Reordering the nodes means changing those
// numbers.
Offset<fb::Graph> small_graph(FlatBufferBuilder& b) {
    std::vector<Offset<fb::Node>> nodes = {value(b, "x"),
                                           op(b, 39, fb::OperatorAttrs::NONE, 0, {0}, {})};
    return fb::CreateGraph(b, b.CreateVector(nodes), b.CreateVector(std::vector<std::uint32_t>{0}),
                           b.CreateVector(std::vector<std::uint32_t>{1}));
}

// Header layout: magic at 0, version at 4, segment offset at 8, segment length at 16, tensor data
// offset at 24, which makes 32 bytes. A model_offset below 32 would let the header writes overlap
// the segment; a larger one leaves zero padding between them. Integers are copied in host byte
// order.
Bytes with_header(const Bytes& segment, const Bytes& tensor_data, std::size_t model_offset) {
    Bytes f(model_offset, 0);
    std::memcpy(f.data(), "QMDL", 4);
    f.insert(f.end(), segment.begin(), segment.end());
    // Taken before the tensor data is appended, so it marks where that data starts: offset 37 and
    // a 100-byte segment give 137. With no tensor data it equals the file size.
    std::uint64_t tdo = f.size();
    f.insert(f.end(), tensor_data.begin(), tensor_data.end());
    std::uint32_t version = 2;
    std::uint64_t mo = model_offset, ml = segment.size();
    std::memcpy(f.data() + 4, &version, 4);
    std::memcpy(f.data() + 8, &mo, 8);
    std::memcpy(f.data() + 16, &ml, 8);
    std::memcpy(f.data() + 24, &tdo, 8);
    return f;
}

Bytes every_attribute_table() {
    FlatBufferBuilder b;
    auto u32 = [&](std::vector<std::uint32_t> v) { return b.CreateVector(v); };
    using A = fb::OperatorAttrs;
    std::vector<Offset<fb::Node>> n = {value(b, "x")};
    // The attribute table is already finished when it arrives here, so op can start new tables.
    // Input 0 is the value node "x"; -1 is no position in the node list.
    auto add = [&](std::uint8_t type, A tag, Offset<void> attrs) {
        n.push_back(op(b, type, tag, attrs, {0, -1}, {}));
    };
    add(2, A::ArgMaxAttrs, fb::CreateArgMaxAttrs(b, 1, true).Union());
    add(3, A::AveragePoolAttrs,
        fb::CreateAveragePoolAttrs(b, u32({2, 2}), fb::AutoPad::Explicit, u32({1, 1, 1, 1}),
                                   u32({2, 2}), true)
            .Union());
    add(4, A::BatchNormalizationAttrs, fb::CreateBatchNormalizationAttrs(b, 1e-5f).Union());
    add(5, A::CastAttrs, fb::CreateCastAttrs(b, fb::DataType::Int8).Union());
    add(7, A::ConcatAttrs, fb::CreateConcatAttrs(b, 1).Union());
    // Here a union sits inside the attribute table, so the scalar needs its own matching tag as
    // well.
    add(8, A::ConstantOfShapeAttrs,
        fb::CreateConstantOfShapeAttrs(b, fb::Scalar::FloatScalar,
                                       fb::CreateFloatScalar(b, 1).Union())
            .Union());
    add(9, A::ConvAttrs,
        fb::CreateConvAttrs(b, fb::AutoPad::Explicit, u32({1, 1, 1, 1}), 1, u32({1, 1}),
                            u32({1, 1}))
            .Union());
    add(10, A::ConvTransposeAttrs, fb::CreateConvTransposeAttrs(b, u32({2, 2})).Union());
    add(17, A::FlattenAttrs, fb::CreateFlattenAttrs(b, 1).Union());
    add(18, A::GatherAttrs, fb::CreateGatherAttrs(b, 0).Union());
    add(19, A::GemmAttrs, fb::CreateGemmAttrs(b, 1, 1, false, true).Union());
    add(22, A::GRUAttrs, fb::CreateGRUAttrs(b, fb::RNNDirection::Bidirectional, 8, true).Union());
    add(24, A::LeakyReluAttrs, fb::CreateLeakyReluAttrs(b, 0.1f).Union());
    add(29, A::LSTMAttrs, fb::CreateLSTMAttrs(b, fb::RNNDirection::Reverse, 16).Union());
    add(31, A::MaxPoolAttrs, fb::CreateMaxPoolAttrs(b, u32({2, 2})).Union());
    add(37, A::ReduceMeanAttrs,
        fb::CreateReduceMeanAttrs(b, b.CreateVector(std::vector<std::int32_t>{-1}), true).Union());
    add(40, A::ReshapeAttrs, fb::CreateReshapeAttrs(b, true).Union());
    add(41, A::ResizeAttrs,
        fb::CreateResizeAttrs(b, fb::ResizeMode::Linear, fb::CoordTransformMode::AlignCorners,
                              fb::NearestMode::Ceil)
            .Union());
    add(46, A::SplitAttrs, fb::CreateSplitAttrs(b, 1, 2).Union());
    add(49, A::SoftmaxAttrs, fb::CreateSoftmaxAttrs(b, -1).Union());
    add(52, A::TransposeAttrs, fb::CreateTransposeAttrs(b, u32({0, 2, 1})).Union());
    add(32, A::ModAttrs, fb::CreateModAttrs(b, true).Union());
    add(60, A::ScatterElementsAttrs,
        fb::CreateScatterElementsAttrs(b, 0, fb::ScatterReduction::Add).Union());
    add(68, A::OneHotAttrs, fb::CreateOneHotAttrs(b, -1).Union());
    add(73, A::TopKAttrs, fb::CreateTopKAttrs(b, -1, true, true).Union());
    add(83, A::HardSigmoidAttrs, fb::CreateHardSigmoidAttrs(b, 0.2f, 0.5f).Union());
    add(88, A::TriluAttrs, fb::CreateTriluAttrs(b, true).Union());
    add(89, A::ScatterNDAttrs, fb::CreateScatterNDAttrs(b, fb::ScatterReduction::Max).Union());
    add(90, A::NonMaxSuppressionAttrs,
        fb::CreateNonMaxSuppressionAttrs(b, fb::NMSBoxOrder::CenterWidthHeight).Union());
    add(93, A::LayerNormalizationAttrs, fb::CreateLayerNormalizationAttrs(b, -1, 1e-5f).Union());
    add(96, A::EluAttrs, fb::CreateEluAttrs(b, 1).Union());
    add(101, A::GatherNDAttrs, fb::CreateGatherNDAttrs(b, 1).Union());
    add(102, A::GeluAttrs, fb::CreateGeluAttrs(b, 1).Union());
    add(103, A::EinsumAttrs, fb::CreateEinsumAttrs(b, b.CreateString("ij,jk->ik")).Union());
    add(34, A::PadAttrs, fb::CreatePadAttrs(b, fb::PadMode::Reflect).Union());
    add(105, A::DequantizeLinearAttrs, fb::CreateDequantizeLinearAttrs(b, 1).Union());
    add(106, A::QuantizeLinearAttrs,
        fb::CreateQuantizeLinearAttrs(b, 1, fb::DataType::UInt8).Union());
    add(109, A::DepthToSpaceAttrs,
        fb::CreateDepthToSpaceAttrs(b, fb::DepthToSpaceMode::ColumnRowDepth, 2).Union());
    add(111, A::CastLikeAttrs, fb::CreateCastLikeAttrs(b).Union());
    add(42, A::ShapeAttrs, fb::CreateShapeAttrs(b, 1, -1).Union());
    add(113, A::EyeLikeAttrs, fb::CreateEyeLikeAttrs(b, fb::DataType::Float, 1).Union());
    add(115, A::IsInfAttrs, fb::CreateIsInfAttrs(b).Union());
    // Two calls build two separate graphs in the same builder, one for each branch.
    add(104, A::IfAttrs, fb::CreateIfAttrs(b, small_graph(b), small_graph(b)).Union());
    // Outputs 1 and 2 are the first two operators added above, since "x" holds position 0.
    auto g = fb::CreateGraph(b, b.CreateVector(n), b.CreateVector(std::vector<std::uint32_t>{0}),
                             b.CreateVector(std::vector<std::uint32_t>{1, 2}));
    auto meta = fb::CreateModelMetadataDirect(b, "hash", "seed", "MIT", "c0ffee", "repo", "models",
                                              "1", "url");
    return finish(b, fb::CreateModel(b, 1, g, meta).Union());
}

// Builds a graph of constants alone. The inline ones hold as many elements as their shape implies;
// the external ones have no inline data and refer to the 10 bytes of tensor_data in main, so that
// array and the offsets here must change together.
Bytes constants(bool external) {
    FlatBufferBuilder b;
    std::vector<Offset<fb::Node>> n;
    auto shape = [&](std::vector<std::uint32_t> v) { return b.CreateVector(v); };
    auto node = [&](Offset<fb::ConstantNode> c) {
        n.push_back(fb::CreateNode(b, b.CreateString("c"), fb::NodeKind::ConstantNode, c.Union()));
    };
    node(fb::CreateConstantNode(
        b, shape({2}), fb::ConstantData::FloatData,
        fb::CreateFloatData(b, b.CreateVector(std::vector<float>{1, 2})).Union()));
    node(fb::CreateConstantNode(
        b, shape({1}), fb::ConstantData::Int32Data,
        fb::CreateInt32Data(b, b.CreateVector(std::vector<std::int32_t>{7})).Union()));
    node(fb::CreateConstantNode(
        b, shape({3}), fb::ConstantData::Int8Data,
        fb::CreateInt8Data(b, b.CreateVector(std::vector<std::int8_t>{-1, 0, 1})).Union()));
    // An empty shape is a scalar, whose product of dimensions is 1, hence one element.
    node(fb::CreateConstantNode(
        b, shape({}), fb::ConstantData::UInt8Data,
        fb::CreateUInt8Data(b, b.CreateVector(std::vector<std::uint8_t>{9})).Union()));
    if (external) {
        node(fb::CreateConstantNode(b, shape({2}), fb::ConstantData::NONE, 0,
                                    fb::ConstantDataType::Float, 0));
        // Two floats from byte 2 are unaligned for float and end at byte 10, exactly the end of
        // the tensor data.
        node(fb::CreateConstantNode(b, shape({2}), fb::ConstantData::NONE, 0,
                                    fb::ConstantDataType::Float, 2));
        node(fb::CreateConstantNode(b, shape({4}), fb::ConstantData::NONE, 0,
                                    fb::ConstantDataType::UInt8, 1));
        // Zero elements at offset 10 start at the very end of the data and read nothing.
        node(fb::CreateConstantNode(b, shape({0}), fb::ConstantData::NONE, 0,
                                    fb::ConstantDataType::Int32, 10));
    }
    return finish(b, fb::CreateModel(b, 1, fb::CreateGraph(b, b.CreateVector(n))).Union());
}

// The directory must already exist, as fopen does not create it. A file that cannot be opened is
// reported and skipped, and main carries on with the rest.
void write(const std::string& dir, const char* name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_corpus DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    // Little-endian floats 1.0 (0, 0, 128, 63) and 2.0 (0, 0, 0, 64), then two extra bytes that
    // let the float pair at offset 2 fit.
    const Bytes tensor_data = {0, 0, 128, 63, 0, 0, 0, 64, 1, 2};
    write(dir, "valid-attrs.qmdl", every_attribute_table());
    write(dir, "valid-attrs-header.qmdl", with_header(every_attribute_table(), {}, 32));
    write(dir, "valid-constants.qmdl", constants(false));
    write(dir, "valid-external.qmdl", with_header(constants(true), tensor_data, 32));
    // Offset 37 puts five padding bytes after the header and starts the segment at an odd file
    // position.
    write(dir, "valid-external-misaligned.qmdl", with_header(constants(true), tensor_data, 37));
    write(dir, "broken-short-header.qmdl", Bytes{'Q', 'M', 'D', 'L', 2, 0});
    write(dir, "broken-version.qmdl", with_header(constants(false), {}, 32));
    {
        Bytes v = with_header(constants(false), {}, 32);
        // Byte 4 is the low byte of the little-endian version field, so version 2 becomes 3.
        v[4] = 3;
        write(dir, "broken-version.qmdl", v);
    }
    {
        Bytes v = every_attribute_table();
        // Inverts all eight bits of the middle byte while the length stays the same.
        v[v.size() / 2] ^= 0xFF;
        write(dir, "broken-flipped-byte.qmdl", v);
    }
    {
        FlatBufferBuilder b;
        auto start = b.StartTable();
        // Adding the field by hand leaves the root table without a graph. The value 1 differs from
        // the default 0 passed after it; a value equal to the default would normally be left out.
        b.AddElement<std::int32_t>(fb::Model::VT_SCHEMA_VERSION, 1, 0);
        write(dir, "broken-no-graph.qmdl", finish(b, Offset<void>(b.EndTable(start))));
    }
    return 0;
}
