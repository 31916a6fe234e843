#pragma once
// The optimisation step run on every graph at load.

#include <expected>
#include <string>

#include "runtime/graph.h"

namespace veilmark::rt {

// What the optimiser of a subgraph may know about the graphs around it: the enclosing graph
// as far as it was built when the subgraph was loaded, and that graph's own scope. The main
// graph has no scope. Only valid during the load that created it.
struct CaptureScope {
    const Graph* graph = nullptr;
    const CaptureScope* parent = nullptr;
};

// Returns the rewritten graph or the display text of why it could not be optimised.
std::expected<Graph, std::string> optimize_graph(Graph graph, const CaptureScope* scope);

}  // namespace veilmark::rt
