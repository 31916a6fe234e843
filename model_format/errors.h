#pragma once
// Errors of the model file reader and their display texts. Nested errors display as the
// concatenation of their displays from the outside in.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace veilmark::model {

enum class HeaderError : std::uint8_t {
    TooShort,
    UnsupportedVersion,
    InvalidOffset,
    InvalidLength
};
std::string_view header_error_text(HeaderError kind);

// A fault found while verifying the model segment, with the chain of fields, vector elements
// and union members from the faulty object out to the root.
struct VerifyError {
    enum class Kind : std::uint8_t {
        MissingRequiredField,
        InconsistentUnion,
        Utf8Error,
        MissingNullTerminator,
        Unaligned,
        RangeOutOfBounds,
        SignedOffsetOutOfBounds,
        TooManyTables,
        ApparentSizeTooLarge,
        DepthLimitReached,
    };
    Kind kind = Kind::RangeOutOfBounds;
    std::string message;             // the first line
    std::vector<std::string> trace;  // innermost first, each without its leading tab
};
std::string describe_verify_error(const VerifyError& error);

class ModelLoadError;

struct AttrsMissingError {};
struct AttrError {
    std::string_view attr;  // fixed texts only
    std::string_view message;
};
struct UnsupportedOperator {
    std::string name;
};
struct SubgraphError {
    std::shared_ptr<const ModelLoadError> error;
};
// The error of an attribute reader: one of the four kinds above. A plain record rather than
// a variant keeps moves cheap and simple along the nested error path.
class ReadOpError {
  public:
    enum class Kind : std::uint8_t { AttrsMissing, Attr, UnsupportedOperator, Subgraph };

    ReadOpError(AttrsMissingError) : kind_(Kind::AttrsMissing) {}
    ReadOpError(AttrError e) : kind_(Kind::Attr), attr_(e.attr), message_(e.message) {}
    ReadOpError(UnsupportedOperator e)
        : kind_(Kind::UnsupportedOperator), name_(std::move(e.name)) {}
    ReadOpError(SubgraphError e) : kind_(Kind::Subgraph), subgraph_(std::move(e.error)) {}

    Kind kind() const { return kind_; }
    std::string_view attr() const { return attr_; }
    std::string_view message() const { return message_; }
    const std::string& operator_name() const { return name_; }
    // Set for Kind::Subgraph only.
    const ModelLoadError* subgraph_error() const { return subgraph_.get(); }

  private:
    Kind kind_;
    std::string_view attr_;
    std::string_view message_;
    std::string name_;
    std::shared_ptr<const ModelLoadError> subgraph_;
};
std::string describe_read_op_error(const ReadOpError& error);

struct NodeError {
    std::optional<std::string> node_name;
    std::variant<std::string_view, ReadOpError> inner;  // a fixed message or a reader's error
};
std::string describe_node_error(const NodeError& error);

struct SchemaVersionUnsupported {};
struct ReadFailed {
    std::string message;  // the platform's I/O error text
};
struct ParseFailed {
    VerifyError error;
};
struct OperatorInvalid {
    NodeError error;
};
struct GraphError {
    std::variant<NodeError, std::string> error;  // a node's fault or a plain message
};
struct OptimizeError {
    std::string message;
};
struct InvalidHeader {
    HeaderError kind;
};

class ModelLoadError {
  public:
    using Value = std::variant<SchemaVersionUnsupported, ReadFailed, ParseFailed, OperatorInvalid,
                               GraphError, OptimizeError, InvalidHeader>;
    template <class V>
    requires std::is_constructible_v<Value, V> ModelLoadError(V v) : value_(std::move(v)) {}

    const Value& value() const { return value_; }
    template <class V>
    const V* as() const {
        return std::get_if<V>(&value_);
    }

  private:
    Value value_;
};

// The display text of a load error; the only way the rest of the program looks at one.
std::string describe_model_load_error(const ModelLoadError& error);
// Names the variant and shows its contents, for logs of developers and test failures.
std::string debug_model_load_error(const ModelLoadError& error);

// Shortcuts for the node errors of the graph loader.
ModelLoadError graph_node_error(const std::optional<std::string>& name, std::string_view message);
ModelLoadError operator_node_error(const std::optional<std::string>& name, ReadOpError error);

}  // namespace veilmark::model
