/*
 * Builds a runtime graph from a verified FlatBuffers graph table. load_graph creates a
 * GraphLoader, which translates the graph's input, output and capture lists, then adds the nodes
 * in file order and finally hands the result to the optimizer if the context asks for it. Ids
 * depend on that order: the entry at position i becomes id i + 1, so each entry has to add exactly
 * one node. An operator reader with branches calls back into load_subgraph, which runs a nested
 * loader on the same budget. Constant data is borrowed in place where alignment allows and copied
 * otherwise.
 */
#include "model_format/graph_loader.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/numeric.h"

namespace veilmark::model {
namespace {

// Reported for both limits of LoadBudget, the element count and the bytes copied for misaligned
// data.
constexpr std::string_view kTooLarge = "model graph is too large";

// Takes the length from the table, so a name with embedded zero bytes survives whole; an absent
// name stays distinct from an empty one.
std::optional<std::string> owned_name(const flatbuffers::String* s) {
    if (!s) return std::nullopt;
    return std::string(s->c_str(), s->size());
}

// Compares before subtracting so the unsigned counter cannot wrap. A refused charge leaves the
// budget as it was: with 5 units left, a charge of 6 fails and 5 remain.
bool charge(LoadBudget& budget, std::uint64_t units) {
    if (units > budget.elements_left) return false;
    budget.elements_left -= units;
    return true;
}

// Graph input, output and capture indices become ids directly; an id must stay within the
// runtime's id range.
std::expected<std::vector<rt::NodeId>, ModelLoadError> index_list_to_ids(
    const flatbuffers::Vector<std::uint32_t>* indices, std::string_view what, LoadBudget& budget) {
    // An absent list is valid and reads the same as an empty one.
    std::vector<rt::NodeId> ids;
    if (!indices) return ids;
    // Charged before the reserve, so the allocation is already covered by the budget.
    if (!charge(budget, indices->size()))
        return std::unexpected(ModelLoadError(GraphError{std::string(kTooLarge)}));
    ids.reserve(indices->size());
    for (std::uint32_t v : *indices) {
        // Index 0 becomes id 1, and the largest accepted index, 0x7FFFFFFF, becomes id 0x80000000,
        // so the addition below cannot wrap.
        if (v > 0x7FFF'FFFFu)
            return std::unexpected(ModelLoadError(
                GraphError{"graph " + std::string(what) + " index is out of range"}));
        ids.push_back(v + 1);
    }
    return ids;
}

rt::Shape to_shape(const flatbuffers::Vector<std::uint32_t>& dims) {
    rt::Shape shape;
    shape.reserve(dims.size());
    for (std::uint32_t d : dims) shape.push_back(d);
    return shape;
}

// Loads one graph per instance: load moves graph_ out at the end, so a second graph needs a second
// loader. Nested branches each get their own instance, linked to the enclosing one through scope_.
class GraphLoader final : public SubgraphLoader {
  public:
    // The context, budget and scope are kept by reference or pointer and must outlive the loader;
    // a null scope means there is no enclosing graph.
    GraphLoader(const GraphLoadContext& ctx, LoadBudget& budget, const rt::CaptureScope* scope)
        : ctx_(ctx), budget_(budget), scope_(scope) {}

    std::expected<rt::Graph, ModelLoadError> load(const fb::Graph& table) {
        const auto* nodes = table.nodes();
        const std::size_t n = nodes ? nodes->size() : 0;
        if (!charge(budget_, n))
            return std::unexpected(ModelLoadError(GraphError{std::string(kTooLarge)}));
        graph_.reserve(n);

        // The three lists can be translated before a single node exists because an id follows from
        // the position alone.
        auto inputs = index_list_to_ids(table.inputs(), "input", budget_);
        if (!inputs) return std::unexpected(std::move(inputs.error()));
        auto outputs = index_list_to_ids(table.outputs(), "output", budget_);
        if (!outputs) return std::unexpected(std::move(outputs.error()));
        auto captures = index_list_to_ids(table.captures(), "capture", budget_);
        if (!captures) return std::unexpected(std::move(captures.error()));
        graph_.set_input_ids(std::move(*inputs));
        graph_.set_output_ids(std::move(*outputs));
        graph_.set_capture_ids(std::move(*captures));

        for (std::size_t i = 0; i < n; ++i) {
            const fb::Node* node = nodes->Get(static_cast<flatbuffers::uoffset_t>(i));
            // The name is moved into the add call below, which is why the node count check further
            // down reads it from the table again.
            std::optional<std::string> name = owned_name(node->name());
            // Starts out as success. If the tag is known but its accessor returns null, no add
            // call runs and this still says success; the node count check catches that case.
            std::expected<void, ModelLoadError> added;
            switch (node->data_type()) {
                case fb::NodeKind::OperatorNode:
                    if (const auto* op = node->data_as_OperatorNode())
                        added = add_operator(i, std::move(name), *op);
                    break;
                case fb::NodeKind::ConstantNode:
                    if (const auto* c = node->data_as_ConstantNode())
                        added = add_constant(std::move(name), *c);
                    break;
                case fb::NodeKind::ValueNode:
                    if (const auto* v = node->data_as_ValueNode())
                        added = add_value(std::move(name), *v);
                    break;
                default:
                    added = std::unexpected(graph_node_error(name, "unknown node type"));
                    break;
            }
            if (!added) return std::unexpected(std::move(added.error()));
            // Also guards the numbering: a skipped entry would shift the ids of the nodes after
            // it, and operands resolved by position would name the wrong node.
            if (graph_.node_count() != i + 1)  // a known tag whose value was not there
                return std::unexpected(
                    graph_node_error(owned_name(node->name()), "unknown node type"));
        }

        // graph_ is a member, so without the explicit move the return would copy it.
        if (!ctx_.optimize) return std::move(graph_);
        // Branch graphs have been through this step already, since they are loaded while the
        // operator holding them is read; the scope passed here is the one enclosing this graph.
        auto optimized = rt::optimize_graph(std::move(graph_), scope_);
        if (!optimized)
            return std::unexpected(ModelLoadError(OptimizeError{std::move(optimized.error())}));
        return std::move(*optimized);
    }

    // Called by an operator reader while this loader is still inside its node loop. The scope
    // therefore shows the branch graph_ as built so far, without the operator that holds the
    // branch. The method is const, yet it can spend the shared budget because budget_ is a
    // reference.
    std::expected<rt::Graph, ReadOpError> load_subgraph(const fb::Graph& table) const override {
        const rt::CaptureScope scope{&graph_, scope_};
        GraphLoader sub(ctx_, budget_, &scope);
        auto graph = sub.load(table);
        // A failure in a branch travels inside a ReadOpError, to which add_operator then attaches
        // the name of the operator holding the branch.
        if (!graph)
            return std::unexpected(ReadOpError{
                SubgraphError{std::make_shared<const ModelLoadError>(std::move(graph.error()))}});
        return std::move(*graph);
    }

  private:
    std::expected<void, ModelLoadError> add_operator(std::size_t index,
                                                     std::optional<std::string> name,
                                                     const fb::OperatorNode& op) {
        // The raw type code is the registry key; a code with no reader is refused, with its type
        // name in the error.
        const std::uint8_t code = op.type_();
        OperatorReader reader = ctx_.registry->find(code);
        if (!reader)
            return std::unexpected(operator_node_error(
                name, UnsupportedOperator{std::string(rt::operator_type_name(code))}));
        // Attributes are read before the operands are looked at, so an attribute or branch error
        // wins over a bad input. For an operator with branches this call recurses through
        // load_subgraph.
        auto made = reader(op, *this);
        if (!made) return std::unexpected(operator_node_error(name, std::move(made.error())));

        // Empty places count too, since each takes an element in the resolved lists: 3 inputs, one
        // of them omitted, and 1 output cost 4 units.
        const std::uint64_t places =
            (op.inputs() ? op.inputs()->size() : 0) + (op.outputs() ? op.outputs()->size() : 0);
        if (!charge(budget_, places))
            return std::unexpected(ModelLoadError(GraphError{std::string(kTooLarge)}));

        auto operands = resolve(op.inputs(), index);
        if (!operands) return std::unexpected(graph_node_error(name, "operator input is invalid"));
        // Outputs follow the same rule as inputs, so the nodes an operator writes to have to be
        // listed ahead of it in the file.
        auto results = resolve(op.outputs(), index);
        if (!results) return std::unexpected(graph_node_error(name, "operator output is invalid"));
        graph_.add_operator(std::move(name), std::move(*made), std::move(*operands),
                            std::move(*results));
        return {};
    }

    // Operands and results name earlier nodes only; a negative entry leaves its place empty.
    std::optional<std::vector<std::optional<rt::NodeId>>> resolve(
        const flatbuffers::Vector<std::int32_t>* entries, std::size_t index) {
        // Two levels of optional: an empty outer value means the list is invalid, an empty inner
        // one means an omitted place.
        std::vector<std::optional<rt::NodeId>> ids;
        if (!entries) return ids;
        ids.reserve(entries->size());
        for (std::int32_t e : *entries) {
            if (e < 0) {
                // The gap is kept so that later operands stay at their own positions.
                ids.push_back(std::nullopt);
                continue;
            }
            // For the node at position 5, entries 0 to 4 pass and become ids 1 to 5, while entry 5
            // would name the node itself and fails. Since references point backwards only,
            // operands cannot form a cycle.
            if (static_cast<std::size_t>(e) >= index) return std::nullopt;
            ids.push_back(static_cast<rt::NodeId>(e) + 1);
        }
        return ids;
    }

    std::expected<void, ModelLoadError> add_constant(std::optional<std::string> name,
                                                     const fb::ConstantNode& c) {
        rt::Shape shape = to_shape(*c.shape());
        if (!charge(budget_, shape.size()))
            return std::unexpected(ModelLoadError(GraphError{std::string(kTooLarge)}));
        // A stored data offset selects the external path, even when inline data is present as
        // well. The name is lent by reference here and moved only after the tensor is built, as
        // errors need it.
        auto tensor = c.data_offset().has_value() ? external_tensor(name, c, std::move(shape))
                                                  : inline_tensor(name, c, std::move(shape));
        if (!tensor) return std::unexpected(std::move(tensor.error()));
        graph_.add_constant(std::move(name), std::move(*tensor));
        return {};
    }

    // Borrows [offset, offset + count elements) of `buffer` in place when the address suits the
    // element type, else copies it into owned aligned storage.
    std::expected<rt::Tensor, ModelLoadError> take_data(
        const std::optional<std::string>& name, rt::DType dtype, rt::Shape shape,
        const std::shared_ptr<const rt::ByteBuffer>& buffer, std::size_t offset,
        std::size_t count) {
        const std::size_t size = rt::dtype_size(dtype);
        // Tests the real address and not the offset, because the buffer's own start matters too. A
        // 4-byte element at address 0x1002 leaves remainder 2 and is copied; one-byte types pass
        // at any address.
        const bool aligned = reinterpret_cast<std::uintptr_t>(buffer->data() + offset) % size == 0;
        std::expected<rt::Tensor, std::string> t;
        if (aligned) {
            t = rt::Tensor::borrow(dtype, std::move(shape), buffer, offset, count);
        } else {
            const std::uint64_t bytes =
                std::uint64_t{count} * size;  // inside the buffer: no overflow
            // The allowance is shared by all constants of the load, branches included, so many
            // constants overlapping the same misaligned bytes cannot multiply memory use.
            if (bytes > budget_.copy_bytes_left)
                return std::unexpected(ModelLoadError(GraphError{std::string(kTooLarge)}));
            budget_.copy_bytes_left -= bytes;
            t = rt::Tensor::copy_bytes(dtype, std::move(shape), buffer->data() + offset, count);
        }
        if (!t)
            return std::unexpected(
                graph_node_error(name, "constant data does not match its shape"));
        return std::move(*t);
    }

    std::expected<rt::Tensor, ModelLoadError> external_tensor(
        const std::optional<std::string>& name, const fb::ConstantNode& c, rt::Shape shape) {
        // A file without the container header has no tensor section, so an external constant has
        // nothing to point into.
        if (!ctx_.has_tensor_data)
            return std::unexpected(ModelLoadError(GraphError{"tensor data section missing"}));
        const auto dtype = c.dtype();
        // External data has no typed table to reveal its element type, so the type must be stored.
        // Codes 0 to 3 are cast directly, which ties the stored numbering to that of rt::DType.
        if (!dtype || static_cast<std::uint16_t>(*dtype) > 3)
            return std::unexpected(
                graph_node_error(name, "unsupported data type for external constant"));
        const auto type = static_cast<rt::DType>(static_cast<std::uint16_t>(*dtype));
        const ModelLoadError outside(GraphError{"invalid tensor data offset"});
        auto count = rt::element_count(shape);
        if (!count) return std::unexpected(outside);
        auto bytes = checked_mul(*count, rt::dtype_size(type));
        // The stored offset is relative to the tensor section. With the section at 4096, an offset
        // of 64 and a [2, 3] shape of 4-byte elements, the data covers bytes 4160 to 4184.
        auto start = checked_add(ctx_.tensor_data_offset, *c.data_offset());
        if (!bytes || !start) return std::unexpected(outside);
        auto end = checked_add(*start, *bytes);
        // An end equal to the file size is accepted. This bound also comes before the narrowing of
        // the start to size_t.
        if (!end || *end > ctx_.file->size()) return std::unexpected(outside);
        return take_data(name, type, std::move(shape), ctx_.file, static_cast<std::size_t>(*start),
                         *count);
    }

    template <class Member>
    std::expected<rt::Tensor, ModelLoadError> inline_data(const std::optional<std::string>& name,
                                                          rt::DType dtype, const Member* member,
                                                          rt::Shape shape) {
        const auto* data = member->data();  // required by verification
        // Recovers the offset by pointer distance, which holds only because ctx_.segment is the
        // very buffer the tables were read from. The count is taken from the stored data, so
        // take_data can still find it at odds with the shape.
        const auto* at = reinterpret_cast<const std::byte*>(data->Data());
        const std::size_t offset = static_cast<std::size_t>(at - ctx_.segment->data());
        return take_data(name, dtype, std::move(shape), ctx_.segment, offset, data->size());
    }

    std::expected<rt::Tensor, ModelLoadError> inline_tensor(const std::optional<std::string>& name,
                                                            const fb::ConstantNode& c,
                                                            rt::Shape shape) {
        // The element type follows from the union tag; the node's dtype field is not consulted. An
        // unknown tag and a tag whose table is absent end in the same error.
        switch (c.data_type()) {
            case fb::ConstantData::FloatData:
                if (const auto* m = c.data_as_FloatData())
                    return inline_data(name, rt::DType::Float, m, std::move(shape));
                break;
            case fb::ConstantData::Int32Data:
                if (const auto* m = c.data_as_Int32Data())
                    return inline_data(name, rt::DType::Int32, m, std::move(shape));
                break;
            case fb::ConstantData::Int8Data:
                if (const auto* m = c.data_as_Int8Data())
                    return inline_data(name, rt::DType::Int8, m, std::move(shape));
                break;
            case fb::ConstantData::UInt8Data:
                if (const auto* m = c.data_as_UInt8Data())
                    return inline_data(name, rt::DType::UInt8, m, std::move(shape));
                break;
            default:
                break;
        }
        return std::unexpected(graph_node_error(name, "unsupported data type for inline constant"));
    }

    std::expected<void, ModelLoadError> add_value(std::optional<std::string> name,
                                                  const fb::ValueNode& v) {
        // Stays empty when no shape is stored, which differs from a stored shape with zero
        // dimensions.
        std::optional<std::vector<rt::Dimension>> shape;
        if (const auto* dims = v.shape()) {
            if (!charge(budget_, dims->size()))
                return std::unexpected(ModelLoadError(GraphError{std::string(kTooLarge)}));
            shape.emplace();
            shape->reserve(dims->size());
            for (const fb::Dim* d : *dims) {
                // A named dimension becomes symbolic and its stored value is ignored.
                if (const auto* symbol = d->name())
                    shape->push_back(
                        rt::Dimension::symbolic(std::string(symbol->c_str(), symbol->size())));
                else
                    shape->push_back(rt::Dimension::fixed(d->value()));
            }
        }
        // A missing type is allowed and passed on as unknown; a stored code above 3 is refused.
        std::optional<rt::DType> dtype;
        if (const auto stored = v.dtype()) {
            const auto code = static_cast<std::uint8_t>(*stored);
            if (code > 3)
                return std::unexpected(operator_node_error(name, AttrError{"", "unknown value"}));
            dtype = static_cast<rt::DType>(code);
        }
        graph_.add_value(std::move(name), std::move(shape), dtype);
        return {};
    }

    const GraphLoadContext& ctx_;
    // Shared with nested loaders, so branches draw on the same allowance as the main graph.
    LoadBudget& budget_;
    const rt::CaptureScope* scope_;
    rt::Graph graph_;
};

}  // namespace

std::expected<rt::Graph, ModelLoadError> load_graph(const fb::Graph& graph,
                                                    const GraphLoadContext& ctx, LoadBudget& budget,
                                                    const rt::CaptureScope* scope) {
    GraphLoader loader(ctx, budget, scope);
    return loader.load(graph);
}

}  // namespace veilmark::model
