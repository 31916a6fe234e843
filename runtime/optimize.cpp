/*
 * Runs the passes in place on the graph it was handed, returning it or their error.
 */
#include "runtime/optimize.h"

#include "runtime/optimize_passes.h"

namespace veilmark::rt {

std::expected<Graph, std::string> optimize_graph(Graph graph, const CaptureScope* /*scope*/) {
    if (auto ok = run_optimize_passes(graph); !ok) return std::unexpected(ok.error());
    return graph;
}

}  // namespace veilmark::rt
