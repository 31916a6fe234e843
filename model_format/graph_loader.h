#pragma once
// Turns a verified Graph table into a runtime graph.

#include <cstdint>
#include <expected>
#include <memory>

#include "model_format/errors.h"
#include "model_format/model_generated.h"
#include "model_format/registry.h"
#include "runtime/graph.h"
#include "runtime/optimize.h"
#include "runtime/tensor.h"

namespace veilmark::model {

// What stays the same for every graph of one load (the main graph and its If branches).
struct GraphLoadContext {
    const OperatorRegistry* registry = nullptr;
    // The bytes the FlatBuffers tables live in; inline constants borrow from it.
    std::shared_ptr<const rt::ByteBuffer> segment;
    // The whole file; external constants borrow from it.
    std::shared_ptr<const rt::ByteBuffer> file;
    bool has_tensor_data = false;
    std::uint64_t tensor_data_offset = 0;
    bool optimize = true;
};

// Bounds on what one load may build, so that a crafted file cannot exhaust memory by
// repeating small structures (shared branch graphs, overlapping misaligned constants).
struct LoadBudget {
    std::uint64_t elements_left = std::uint64_t{1} << 24;  // nodes, ids, dimensions, operands
    std::uint64_t copy_bytes_left = 0;                     // copies of misaligned data
};

std::expected<rt::Graph, ModelLoadError> load_graph(const fb::Graph& graph,
                                                    const GraphLoadContext& ctx, LoadBudget& budget,
                                                    const rt::CaptureScope* scope);

}  // namespace veilmark::model
