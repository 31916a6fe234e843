/*
 * Builds model files in memory and loads them through load_model_bytes. Graph pieces are made from
 * the leaves up in one FlatBufferBuilder, then model finishes that builder and returns a bare
 * segment, which can be loaded as it is or wrapped by container with a header and tensor data.
 * raw_header writes header fields that need not fit any real content.
 */
#include "model_format/tests/fixtures.h"

#include <cstring>

namespace veilmark::model::testing {

// Copies the bytes out, so the result stays valid after the builder is gone.
Bytes finish(FlatBufferBuilder& fbb, Offset<void> root) {
    fbb.Finish(root);
    const auto* p = reinterpret_cast<const std::byte*>(fbb.GetBufferPointer());
    return Bytes(p, p + fbb.GetSize());
}

namespace {
// Writes in the host's byte order and does not grow the buffer, so the four bytes from `at` on
// must exist.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}
}  // namespace

Container container(const Bytes& segment, const Bytes& tensor_data, ContainerLayout layout) {
    Bytes file(layout.model_offset, std::byte{0});
    std::memcpy(file.data(), "QMDL", 4);
    file.insert(file.end(), segment.begin(), segment.end());
    while (file.size() % 8 != layout.tensor_pad % 8) file.push_back(std::byte{0});
    // With offset 32, a 100-byte segment and tensor_pad 2, six zeros take the file from 132 to 138
    // bytes, and 138 modulo 8 is 2.
    const std::uint64_t tensor_data_offset = file.size();
    file.insert(file.end(), tensor_data.begin(), tensor_data.end());
    // The fields come last because the tensor data offset is known only after padding; they
    // overwrite zeros left in the first 32 bytes.
    put_u32(file, 4, 2);
    put_u64(file, 8, layout.model_offset);
    put_u64(file, 16, segment.size());
    put_u64(file, 24, tensor_data_offset);
    return {std::move(file), tensor_data_offset};
}

Bytes raw_header(std::uint32_t version, std::uint64_t model_offset, std::uint64_t model_length,
                 std::uint64_t tensor_data_offset, std::size_t total) {
    // At least 32 bytes exist while the fields are written; the resize then cuts the header, so a
    // total of 10 keeps the tag, the version and two bytes of the model offset.
    Bytes b(std::max<std::size_t>(total, 32), std::byte{0});
    std::memcpy(b.data(), "QMDL", 4);
    put_u32(b, 4, version);
    put_u64(b, 8, model_offset);
    put_u64(b, 16, model_length);
    put_u64(b, 24, tensor_data_offset);
    b.resize(total);
    return b;
}

std::expected<LoadedModel, ModelLoadError> load(const Bytes& file) {
    auto buffer = rt::ByteBuffer::allocate(file.size());
    // An empty vector may return a null pointer, which memcpy must not get even for a size of
    // zero.
    if (!file.empty()) std::memcpy(buffer->mutable_data(), file.data(), file.size());
    return load_model_bytes(std::move(buffer));
}

std::string load_text(const Bytes& file) {
    auto r = load(file);
    return r ? std::string("ok") : describe_model_load_error(r.error());
}

Offset<fb::Node> op_node(FlatBufferBuilder& fbb, const char* name, std::uint8_t type,
                         std::initializer_list<std::int32_t> inputs,
                         std::initializer_list<std::int32_t> outputs, fb::OperatorAttrs attrs_type,
                         Offset<void> attrs) {
    // Vectors, strings and child tables must be complete before the table that refers to them is
    // started, because FlatBufferBuilder cannot nest them.
    auto in = fbb.CreateVector(std::vector<std::int32_t>(inputs));
    auto out = fbb.CreateVector(std::vector<std::int32_t>(outputs));
    auto op = fb::CreateOperatorNode(fbb, type, attrs_type, attrs, in, out);
    // A null name becomes a zero offset, which the builder does not store, so the field is absent
    // and not empty.
    auto n = name ? fbb.CreateString(name) : Offset<flatbuffers::String>();
    return fb::CreateNode(fbb, n, fb::NodeKind::OperatorNode, op.Union());
}

Offset<fb::Node> value_node(FlatBufferBuilder& fbb, const char* name) {
    auto v = fb::CreateValueNode(fbb);
    auto n = name ? fbb.CreateString(name) : Offset<flatbuffers::String>();
    return fb::CreateNode(fbb, n, fb::NodeKind::ValueNode, v.Union());
}

Offset<fb::Node> float_node(FlatBufferBuilder& fbb, const char* name,
                            std::initializer_list<std::uint32_t> shape,
                            std::initializer_list<float> values) {
    auto data = fb::CreateFloatData(fbb, fbb.CreateVector(std::vector<float>(values)));
    auto c = fb::CreateConstantNode(fbb, fbb.CreateVector(std::vector<std::uint32_t>(shape)),
                                    fb::ConstantData::FloatData, data.Union());
    auto n = name ? fbb.CreateString(name) : Offset<flatbuffers::String>();
    return fb::CreateNode(fbb, n, fb::NodeKind::ConstantNode, c.Union());
}

Offset<fb::Graph> graph(FlatBufferBuilder& fbb, const std::vector<Offset<fb::Node>>& nodes,
                        std::initializer_list<std::uint32_t> inputs,
                        std::initializer_list<std::uint32_t> outputs) {
    return fb::CreateGraph(fbb, fbb.CreateVector(nodes),
                           fbb.CreateVector(std::vector<std::uint32_t>(inputs)),
                           fbb.CreateVector(std::vector<std::uint32_t>(outputs)));
}

Bytes model(FlatBufferBuilder& fbb, Offset<fb::Graph> g, std::int32_t schema_version,
            Offset<fb::ModelMetadata> metadata) {
    return finish(fbb, fb::CreateModel(fbb, schema_version, g, metadata).Union());
}

std::size_t position_of(const Bytes& buffer, const void* table) {
    return static_cast<std::size_t>(static_cast<const std::byte*>(table) - buffer.data());
}

// A field that is not stored has offset 0, and the result would then be the table's own position.
std::size_t field_position(const Bytes& buffer, const void* table, flatbuffers::voffset_t voffset) {
    return position_of(buffer, table) +
           static_cast<const flatbuffers::Table*>(table)->GetOptionalFieldOffset(voffset);
}

}  // namespace veilmark::model::testing
