#pragma once
// What every operator kernel sees: its operator (type and settings), its operand tensors and
// the run's context; it returns its result tensors or the display text of why it cannot run.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/graph.h"
#include "runtime/operator.h"
#include "runtime/ops/activation.h"
#include "runtime/tensor.h"

namespace veilmark::rt {

class ThreadPool;

namespace ops {

// Operands in node order; an omitted operand is null.
using Inputs = std::span<const Tensor* const>;
using Outputs = std::vector<Tensor>;
using KernelResult = std::expected<Outputs, std::string>;

struct KernelContext {
    ThreadPool* pool = nullptr;
    // An activation the executor folded into this node's producer (Conv, MatMul, Gemm).
    Activation fused;
    // How many results the node asks for (Split without sizes divides into that many).
    std::size_t output_count = 1;
    // Operand 0 when this node is its last reader: a reshaping kernel may take it over
    // instead of copying.
    Tensor* reusable_input = nullptr;
    // Runs a branch graph of an If node with the values the enclosing run can see.
    std::function<KernelResult(const Graph&)> run_subgraph;
};

using KernelFn = KernelResult (*)(const Operator& op, Inputs in, KernelContext& ctx);

// The kernel of an operator type, or null when it has none.
KernelFn find_kernel(OperatorType type);

// The activation an operator of one of the types a producer can apply as it stores (Relu,
// LeakyRelu, Sigmoid, Tanh, HardSigmoid, HardSwish) computes from its settings alone; nothing
// for other types, Clip included (its bounds are operands).
std::optional<Activation> activation_of(const Operator& op);

// Shared helpers of the kernels.
std::string shape_text(std::span<const std::size_t> shape);
std::expected<const Tensor*, std::string> need_input(Inputs in, std::size_t i, const char* what);
std::expected<const Tensor*, std::string> need_float(Inputs in, std::size_t i, const char* what);
// Element i of an integer-valued tensor (int32, int8, uint8 or float) as a 64-bit integer.
std::vector<std::int64_t> read_ints(const Tensor& t);
// A negative axis counts from the end; outside [-rank, rank) is an error.
std::expected<std::size_t, std::string> normalize_axis(std::int64_t axis, std::size_t rank);
// The shape both operands broadcast to, by the trailing-axes rule.
std::expected<Shape, std::string> broadcast_shapes(const Shape& a, const Shape& b);
// A result tensor with unset elements; while a TensorReuseScope is active on this thread its
// storage may come from the pool's recycled tensors.
std::expected<Tensor, std::string> new_tensor(DType dtype, Shape shape);
// No single tensor a kernel makes may exceed this many bytes: a model cannot make the process
// commit memory it does not have.
inline constexpr std::size_t kMaxTensorBytes = std::size_t{4} << 30;
// Lowers the limit on this thread while it lives (constant folding at load keeps it small).
class AllocationLimit {
  public:
    explicit AllocationLimit(std::size_t max_bytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

  private:
    std::size_t previous_;
};
// The error text when `bytes` exceed the current limit, else nothing.
std::optional<std::string> allocation_refused(std::size_t bytes);

class TensorReuseScope {
  public:
    explicit TensorReuseScope(ThreadPool* pool);
    ~TensorReuseScope();
    TensorReuseScope(const TensorReuseScope&) = delete;
    TensorReuseScope& operator=(const TensorReuseScope&) = delete;

  private:
    ThreadPool* previous_;
};
KernelResult one(std::expected<Tensor, std::string> t);

}  // namespace ops
}  // namespace veilmark::rt
