#include "runtime/ops/kernel.h"

#include <cmath>

#include "base/numeric.h"

namespace veilmark::rt::ops {

std::string shape_text(std::span<const std::size_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

std::expected<const Tensor*, std::string> need_input(Inputs in, std::size_t i, const char* what) {
  if (i >= in.size() || in[i] == nullptr) return std::unexpected(std::string("missing input ") + what);
  return in[i];
}

std::expected<const Tensor*, std::string> need_float(Inputs in, std::size_t i, const char* what) {
  auto t = need_input(in, i, what);
  if (t && (*t)->dtype() != DType::Float)
    return std::unexpected(std::string("input ") + what + " must be f32, not " + dtype_name((*t)->dtype()));
  return t;
}

std::vector<std::int64_t> read_ints(const Tensor& t) {
  std::vector<std::int64_t> v(t.size());
  switch (t.dtype()) {
    case DType::Int32: for (std::size_t i = 0; i < v.size(); ++i) v[i] = t.data<std::int32_t>()[i]; break;
    case DType::Int8: for (std::size_t i = 0; i < v.size(); ++i) v[i] = t.data<std::int8_t>()[i]; break;
    case DType::UInt8: for (std::size_t i = 0; i < v.size(); ++i) v[i] = t.data<std::uint8_t>()[i]; break;
    case DType::Float: for (std::size_t i = 0; i < v.size(); ++i) v[i] = trunc_to<std::int64_t>(t.data<float>()[i]); break;
  }
  return v;
}

std::expected<std::size_t, std::string> normalize_axis(std::int64_t axis, std::size_t rank) {
  const auto r = static_cast<std::int64_t>(rank);
  if (axis < -r || axis >= r)
    return std::unexpected("axis " + std::to_string(axis) + " is outside a tensor of " + std::to_string(rank) + " axes");
  return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

std::expected<Shape, std::string> broadcast_shapes(const Shape& a, const Shape& b) {
  const std::size_t rank = std::max(a.size(), b.size());
  Shape out(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::size_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    const std::size_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1)
      return std::unexpected("shapes " + shape_text(a) + " and " + shape_text(b) + " do not broadcast");
    out[i] = da == 1 ? db : da;
  }
  return out;
}

std::expected<Tensor, std::string> new_tensor(DType dtype, Shape shape) {
  return Tensor::uninitialized(dtype, std::move(shape));
}

KernelResult one(std::expected<Tensor, std::string> t) {
  if (!t) return std::unexpected(t.error());
  Outputs out;
  out.push_back(std::move(*t));
  return out;
}

}  // namespace veilmark::rt::ops
