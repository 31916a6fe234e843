#pragma once
// The runtime's graph: value, constant and operator nodes numbered 1, 2, 3, … in the order
// they are added, plus the ids of the graph's inputs, outputs and captured values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/tensor.h"

namespace veilmark::rt {

class Operator;

using NodeId = std::uint32_t;

// One dimension of a declared shape: a fixed size or a symbolic name.
struct Dimension {
    std::variant<std::size_t, std::string> value;

    static Dimension fixed(std::size_t size) { return {size}; }
    static Dimension symbolic(std::string name) { return {std::move(name)}; }
    bool is_fixed() const { return value.index() == 0; }
    bool is_symbolic() const { return value.index() == 1; }
    // 0 for a symbolic dimension.
    std::size_t size() const { return is_fixed() ? std::get<0>(value) : 0; }
    // Empty for a fixed dimension.
    std::string_view name() const {
        return is_symbolic() ? std::string_view(std::get<1>(value)) : std::string_view();
    }
    bool operator==(const Dimension&) const = default;
};

struct ValueNode {
    std::optional<std::string> name;
    std::optional<std::vector<Dimension>> shape;  // absent: unknown
    std::optional<DType> dtype;                   // absent: unknown
};

struct ConstantNode {
    std::optional<std::string> name;
    Tensor value;
};

struct OperatorNode {
    std::optional<std::string> name;
    std::shared_ptr<const Operator> op;
    std::vector<std::optional<NodeId>> inputs;   // an empty entry is an omitted operand
    std::vector<std::optional<NodeId>> outputs;  // an empty entry is an unused result
};

using Node = std::variant<ValueNode, ConstantNode, OperatorNode>;

const std::optional<std::string>& node_name(const Node& node);

class Graph {
  public:
    Graph() = default;
    Graph(Graph&&) noexcept = default;
    Graph& operator=(Graph&&) noexcept = default;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph();

    // Sizes the node storage and the name index for `count` nodes.
    void reserve(std::size_t count);

    NodeId add_value(std::optional<std::string> name, std::optional<std::vector<Dimension>> shape,
                     std::optional<DType> dtype);
    NodeId add_constant(std::optional<std::string> name, Tensor value);
    NodeId add_operator(std::optional<std::string> name, std::shared_ptr<const Operator> op,
                        std::vector<std::optional<NodeId>> inputs,
                        std::vector<std::optional<NodeId>> outputs);
    NodeId add_node(Node node);

    // Kept in the given order; ids that name no node are kept as they are.
    void set_input_ids(std::vector<NodeId> ids) { inputs_ = std::move(ids); }
    void set_output_ids(std::vector<NodeId> ids) { outputs_ = std::move(ids); }
    void set_capture_ids(std::vector<NodeId> ids) { captures_ = std::move(ids); }
    const std::vector<NodeId>& input_ids() const { return inputs_; }
    const std::vector<NodeId>& output_ids() const { return outputs_; }
    const std::vector<NodeId>& capture_ids() const { return captures_; }

    std::size_t node_count() const { return nodes_.size(); }
    // Node i of the span has id i + 1.
    std::span<const Node> nodes() const { return nodes_; }
    // Null when the id names no node.
    const Node* node(NodeId id) const;
    Node* mutable_node(NodeId id);
    // The first node added under `name`.
    std::optional<NodeId> find_node(std::string_view name) const;
    // The declared shape of a value node; nothing for other nodes, unknown shapes and bad ids.
    std::optional<std::span<const Dimension>> declared_shape(NodeId id) const;
    // The declared element type of a value node, or the type of a constant.
    std::optional<DType> declared_dtype(NodeId id) const;

  private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::vector<Node> nodes_;
    std::unordered_map<std::string, NodeId, NameHash, std::equal_to<>> by_name_;
    std::vector<NodeId> inputs_;
    std::vector<NodeId> outputs_;
    std::vector<NodeId> captures_;
};

}  // namespace veilmark::rt
