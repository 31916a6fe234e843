#pragma once
// Operator registry: which operator type codes the reader accepts and the reader that turns
// an operator node with its attribute table into a runtime operator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "model_format/errors.h"
#include "model_format/model_generated.h"
#include "runtime/graph.h"
#include "runtime/operator.h"

namespace veilmark::model {

// Loads a branch graph of the node being read as a subgraph of the graph being built.
class SubgraphLoader {
  public:
    virtual ~SubgraphLoader() = default;
    virtual std::expected<rt::Graph, ReadOpError> load_subgraph(const fb::Graph& graph) const = 0;
};

using ReadOpResult = std::expected<std::shared_ptr<const rt::Operator>, ReadOpError>;
using OperatorReader = ReadOpResult (*)(const fb::OperatorNode& node, const SubgraphLoader& loader);

class OperatorRegistry {
  public:
    void insert(std::uint8_t code, OperatorReader reader);
    // Null when the code has no reader.
    OperatorReader find(std::uint8_t code) const { return readers_[code]; }
    std::size_t size() const { return count_; }

  private:
    std::array<OperatorReader, 256> readers_{};
    std::size_t count_ = 0;
};

OperatorRegistry build_op_registry();

// Attribute helpers shared by the readers.
rt::Padding read_padding_attr(fb::AutoPad auto_pad, const flatbuffers::Vector<std::uint32_t>* pads);
rt::SizeList read_stride_list(const flatbuffers::Vector<std::uint32_t>* strides);

}  // namespace veilmark::model
