#pragma once
// Builders of byte-level model fixtures for the model reader's tests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <vector>

#include "model_format/model.h"
#include "model_format/model_generated.h"

namespace veilmark::model::testing {

using Bytes = std::vector<std::byte>;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

Bytes finish(FlatBufferBuilder& fbb, Offset<void> root);

// A header of version 2 followed by the segment at `model_offset` (>= 32, padding with
// zeros) and the tensor data right after the segment, padded so it starts at an offset
// congruent to `tensor_pad` modulo 8.
struct ContainerLayout {
    std::uint64_t model_offset = 32;
    std::size_t tensor_pad = 0;
};
struct Container {
    Bytes file;
    std::uint64_t tensor_data_offset = 0;
};
Container container(const Bytes& segment, const Bytes& tensor_data = {},
                    ContainerLayout layout = {});

// Header fields laid by hand; `total` bytes in all (the header is cut when shorter).
Bytes raw_header(std::uint32_t version, std::uint64_t model_offset, std::uint64_t model_length,
                 std::uint64_t tensor_data_offset, std::size_t total);

std::expected<LoadedModel, ModelLoadError> load(const Bytes& file);
// The display text of the load's error, or "ok".
std::string load_text(const Bytes& file);

// Graph pieces.
Offset<fb::Node> op_node(FlatBufferBuilder& fbb, const char* name, std::uint8_t type,
                         std::initializer_list<std::int32_t> inputs,
                         std::initializer_list<std::int32_t> outputs,
                         fb::OperatorAttrs attrs_type = fb::OperatorAttrs::NONE,
                         Offset<void> attrs = 0);
Offset<fb::Node> value_node(FlatBufferBuilder& fbb, const char* name);
Offset<fb::Node> float_node(FlatBufferBuilder& fbb, const char* name,
                            std::initializer_list<std::uint32_t> shape,
                            std::initializer_list<float> values);
Offset<fb::Graph> graph(FlatBufferBuilder& fbb, const std::vector<Offset<fb::Node>>& nodes,
                        std::initializer_list<std::uint32_t> inputs = {},
                        std::initializer_list<std::uint32_t> outputs = {});
Bytes model(FlatBufferBuilder& fbb, Offset<fb::Graph> g, std::int32_t schema_version = 1,
            Offset<fb::ModelMetadata> metadata = 0);

// A model whose graph holds one operator node of `type` (no operands) with the given
// attribute table.
template <class MakeAttrs>
Bytes single_op_model(std::uint8_t type, fb::OperatorAttrs attrs_type, MakeAttrs make_attrs) {
    FlatBufferBuilder fbb;
    Offset<void> attrs = make_attrs(fbb);
    auto n = op_node(fbb, "op", type, {}, {}, attrs_type, attrs);
    return model(fbb, graph(fbb, {n}));
}

// Position of a table inside a finished buffer.
std::size_t position_of(const Bytes& buffer, const void* table);
// Position of a field of a table (the table must store it).
std::size_t field_position(const Bytes& buffer, const void* table, flatbuffers::voffset_t voffset);

}  // namespace veilmark::model::testing
