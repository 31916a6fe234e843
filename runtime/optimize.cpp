#include "runtime/optimize.h"

namespace veilmark::rt {

std::expected<Graph, std::string> optimize_graph(Graph graph, const CaptureScope* /*scope*/) {
  return graph;
}

}  // namespace veilmark::rt
