/*
 * Compares the full text of load errors with fixed strings, so prefixes, quotes and line breaks
 * all count. Each row of the table holds an error value and the text describe_model_load_error
 * must give for it; an error that wraps another puts its own prefix before the wrapped text. The
 * debug form is checked once at the end.
 */
#include "model_format/errors.h"

#include <gtest/gtest.h>

#include <memory>

namespace veilmark::model {
namespace {

TEST(ModelLoadError, DisplaysNestFromTheOutsideIn) {
    // A node without a name still gets a quoted slot in the text. The same value serves below as a
    // plain row and again, through a shared pointer, inside a subgraph error.
    const ModelLoadError inner = graph_node_error(std::nullopt, "operator input is invalid");
    struct Case {
        ModelLoadError error;
        std::string text;
    };
    // In the parse rows each trace entry follows a line break and a tab, and two line breaks close
    // the list; an empty trace adds nothing after the message.
    const Case kCases[] = {
        {SchemaVersionUnsupported{}, "unsupported schema version"},
        {InvalidHeader{HeaderError::InvalidLength}, "invalid header: segment length is invalid"},
        {InvalidHeader{HeaderError::TooShort}, "invalid header: header is too short"},
        {ReadFailed{"No such file or directory (os error 2)"},
         "read error: No such file or directory (os error 2)"},
        {OptimizeError{"cycle"}, "graph optimization error: cycle"},
        {inner, "graph error: in node \"\": operator input is invalid"},
        {GraphError{std::string("tensor data section missing")},
         "graph error: tensor data section missing"},
        {operator_node_error("v", AttrError{"", "unknown value"}),
         "operator error: in node \"v\": error in attribute \"\": unknown value"},
        {operator_node_error("x", UnsupportedOperator{"(unknown)"}),
         "operator error: in node \"x\": operator (unknown) is not supported or not enabled"},
        {operator_node_error("if", SubgraphError{std::make_shared<const ModelLoadError>(inner)}),
         "operator error: in node \"if\": subgraph error: graph error: in node \"\": operator "
         "input is invalid"},
        {ParseFailed{VerifyError{VerifyError::Kind::MissingRequiredField,
                                 "Missing required field `graph`.",
                                 {"while a", " while b"}}},
         "parse error: Missing required field `graph`.\n\twhile a\n\t while b\n\n"},
        {ParseFailed{VerifyError{VerifyError::Kind::TooManyTables, "Too many tables.", {}}},
         "parse error: Too many tables."},
    };
    for (const Case& c : kCases) EXPECT_EQ(describe_model_load_error(c.error), c.text);
    EXPECT_EQ(debug_model_load_error(InvalidHeader{HeaderError::TooShort}),
              "InvalidHeader(invalid header: header is too short)");
}

}  // namespace
}  // namespace veilmark::model
