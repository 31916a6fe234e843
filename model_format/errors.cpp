/*
 * Turns load errors into display text and builds two kinds of node error.
 * describe_model_load_error starts the chain: it picks a prefix from the variant alternative and
 * passes nested data to the node, attribute-reader, verifier or header formatter. A subgraph error
 * holds another load error, so the chain can re-enter itself, once per nested graph. No state is
 * shared between calls.
 */
#include "model_format/errors.h"

#include <string>
#include <type_traits>

namespace veilmark::model {

std::string_view header_error_text(HeaderError kind) {
    switch (kind) {
        case HeaderError::TooShort:
            return "header is too short";
        case HeaderError::UnsupportedVersion:
            return "unsupported file version";
        case HeaderError::InvalidOffset:
            return "segment offset is invalid";
        case HeaderError::InvalidLength:
            return "segment length is invalid";
    }
    // Reached only by a value outside the enumerators. Without a default case, the compiler can
    // warn when a new one is unhandled.
    return "header is invalid";
}

// The three limit kinds give the bare message and ignore the trace. Other kinds give one
// tab-indented line per trace entry and a closing blank line: "m" with trace {"a"} becomes
// "m\n\ta\n\n", and an empty trace gives "m\n\n".
std::string describe_verify_error(const VerifyError& error) {
    switch (error.kind) {
        case VerifyError::Kind::TooManyTables:
        case VerifyError::Kind::ApparentSizeTooLarge:
        case VerifyError::Kind::DepthLimitReached:
            return error.message;
        default:
            break;
    }
    std::string text = error.message;
    text += '\n';
    for (const std::string& line : error.trace) {
        text += '\t';
        text += line;
        text += '\n';
    }
    text += '\n';
    return text;
}

std::string describe_read_op_error(const ReadOpError& error) {
    switch (error.kind()) {
        case ReadOpError::Kind::AttrsMissing:
            return "attributes are missing";
        case ReadOpError::Kind::Attr:
            return "error in attribute \"" + std::string(error.attr()) +
                   "\": " + std::string(error.message());
        case ReadOpError::Kind::UnsupportedOperator:
            return "operator " + error.operator_name() + " is not supported or not enabled";
        case ReadOpError::Kind::Subgraph:
            // Recursion into the nested graph's own error. The pointer is dereferenced unchecked,
            // so a Subgraph error must be built with a non-null one.
            return "subgraph error: " + describe_model_load_error(*error.subgraph_error());
    }
    return {};
}

std::string describe_node_error(const NodeError& error) {
    std::string inner = std::visit(
        [](const auto& v) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>)
                return std::string(v);
            else
                return describe_read_op_error(v);
        },
        error.inner);
    // An unnamed node shows as empty quotes: in node "": ...
    return "in node \"" + error.node_name.value_or("") + "\": " + inner;
}

std::string describe_model_load_error(const ModelLoadError& error) {
    struct Visitor {
        std::string operator()(const SchemaVersionUnsupported&) const {
            return "unsupported schema version";
        }
        std::string operator()(const ReadFailed& e) const { return "read error: " + e.message; }
        std::string operator()(const ParseFailed& e) const {
            return "parse error: " + describe_verify_error(e.error);
        }
        std::string operator()(const OperatorInvalid& e) const {
            return "operator error: " + describe_node_error(e.error);
        }
        std::string operator()(const GraphError& e) const {
            // A null result means the variant holds the plain string, so the std::get below finds
            // its type.
            if (const auto* node = std::get_if<NodeError>(&e.error))
                return "graph error: " + describe_node_error(*node);
            return "graph error: " + std::get<std::string>(e.error);
        }
        std::string operator()(const OptimizeError& e) const {
            return "graph optimization error: " + e.message;
        }
        std::string operator()(const InvalidHeader& e) const {
            return "invalid header: " + std::string(header_error_text(e.kind));
        }
    };
    return std::visit(Visitor{}, error.value());
}

std::string debug_model_load_error(const ModelLoadError& error) {
    // Indexed by the variant's index(), so the order must match ModelLoadError::Value: GraphError
    // is alternative 4 and kNames[4]. Reordering the alternatives without this table would print
    // wrong names with no compile error.
    static constexpr const char* kNames[] = {"SchemaVersionUnsupported",
                                             "ReadFailed",
                                             "ParseFailed",
                                             "OperatorInvalid",
                                             "GraphError",
                                             "OptimizeError",
                                             "InvalidHeader"};
    return std::string(kNames[error.value().index()]) + "(" + describe_model_load_error(error) +
           ")";
}

// The message is kept as a view, not copied, so its characters must outlive the returned error, as
// a string literal's do.
ModelLoadError graph_node_error(const std::optional<std::string>& name, std::string_view message) {
    return GraphError{NodeError{name, message}};
}

ModelLoadError operator_node_error(const std::optional<std::string>& name, ReadOpError error) {
    return OperatorInvalid{NodeError{name, std::move(error)}};
}

}  // namespace veilmark::model
