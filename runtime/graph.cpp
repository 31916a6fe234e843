/*
 * Stores nodes in a vector and hands out one-based positions as ids, so a lookup is a bounds check
 * and an index. All the add calls end in add_node, which also enters named nodes in the name
 * index. Nothing here removes a node, so an id stays valid while the graph grows.
 */
#include "runtime/graph.h"

#include "runtime/operator.h"

namespace veilmark::rt {

const std::optional<std::string>& node_name(const Node& node) {
    // The explicit reference return type matters: a deduced one would copy the optional and leave
    // the caller with a dangling reference.
    return std::visit([](const auto& n) -> const std::optional<std::string>& { return n.name; },
                      node);
}

Graph::~Graph() = default;

void Graph::reserve(std::size_t count) {
    nodes_.reserve(count);
    by_name_.reserve(count);
}

NodeId Graph::add_node(Node node) {
    nodes_.push_back(std::move(node));
    const auto id = static_cast<NodeId>(nodes_.size());
    // A repeated name keeps its first id; the later node is still stored and reachable by id.
    if (const auto& name = node_name(nodes_.back())) by_name_.try_emplace(*name, id);
    return id;
}

NodeId Graph::add_value(std::optional<std::string> name,
                        std::optional<std::vector<Dimension>> shape, std::optional<DType> dtype) {
    return add_node(ValueNode{std::move(name), std::move(shape), dtype});
}

NodeId Graph::add_constant(std::optional<std::string> name, Tensor value) {
    return add_node(ConstantNode{std::move(name), std::move(value)});
}

NodeId Graph::add_operator(std::optional<std::string> name, std::shared_ptr<const Operator> op,
                           std::vector<std::optional<NodeId>> inputs,
                           std::vector<std::optional<NodeId>> outputs) {
    return add_node(
        OperatorNode{std::move(name), std::move(op), std::move(inputs), std::move(outputs)});
}

const Node* Graph::node(NodeId id) const {
    if (id == 0 || id > nodes_.size()) return nullptr;
    return &nodes_[id - 1];
}

// Changing a name through this pointer does not update by_name_. Adding a node may move the
// storage and invalidate the pointer.
Node* Graph::mutable_node(NodeId id) {
    if (id == 0 || id > nodes_.size()) return nullptr;
    return &nodes_[id - 1];
}

std::optional<NodeId> Graph::find_node(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

// The span borrows the node's own vector, so it must not outlive that shape.
std::optional<std::span<const Dimension>> Graph::declared_shape(NodeId id) const {
    const Node* n = node(id);
    if (!n) return std::nullopt;
    const auto* value = std::get_if<ValueNode>(n);
    if (!value || !value->shape) return std::nullopt;
    return std::span<const Dimension>(*value->shape);
}

std::optional<DType> Graph::declared_dtype(NodeId id) const {
    const Node* n = node(id);
    if (!n) return std::nullopt;
    if (const auto* value = std::get_if<ValueNode>(n)) return value->dtype;
    if (const auto* constant = std::get_if<ConstantNode>(n)) return constant->value.dtype();
    return std::nullopt;
}

}  // namespace veilmark::rt
