#pragma once
// Runs a graph: binds tensors to input node ids and computes only what the requested output
// ids need, in dependency order, with shapes resolved as the values arrive.

#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/graph.h"
#include "runtime/tensor.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt {

// Outputs in the order of `outputs`, or the display text of the first failure (a missing
// input, a shape the operators cannot take, an operator without a kernel). Inputs are read,
// never changed; the graph may be run by several threads at once.
std::expected<std::vector<Tensor>, std::string> run_graph(
    const Graph& graph, std::span<const std::pair<NodeId, Tensor>> inputs,
    std::span<const NodeId> outputs, ThreadPool& pool = ThreadPool::default_pool());

// The same run, taking the inputs over: each is freed, its storage kept by the pool for the
// run's later values, as soon as its last reader has run. A page-sized input then holds a
// page-sized result instead of fresh memory.
std::expected<std::vector<Tensor>, std::string> run_graph_consuming(
    const Graph& graph, std::span<std::pair<NodeId, Tensor>> inputs,
    std::span<const NodeId> outputs, ThreadPool& pool = ThreadPool::default_pool());

}  // namespace veilmark::rt
