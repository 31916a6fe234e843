#include "runtime/tensor.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "base/numeric.h"

namespace veilmark::rt {

std::optional<std::size_t> element_count(std::span<const std::size_t> shape) {
    std::uint64_t count = 1;
    for (std::size_t d : shape) {
        auto next = checked_mul(count, d);
        if (!next) return std::nullopt;
        count = *next;
    }
    return static_cast<std::size_t>(count);
}

AlignedBytes allocate_aligned(std::size_t size) {
    // aligned_alloc wants a multiple of the alignment; round up, refusing sizes near the top.
    if (size > SIZE_MAX - kTensorAlignment) return nullptr;
    std::size_t rounded = (size + kTensorAlignment - 1) / kTensorAlignment * kTensorAlignment;
    if (rounded == 0) rounded = kTensorAlignment;
    return AlignedBytes(static_cast<std::byte*>(std::aligned_alloc(kTensorAlignment, rounded)));
}

std::shared_ptr<ByteBuffer> ByteBuffer::allocate(std::size_t size) {
    AlignedBytes bytes = allocate_aligned(size);
    if (!bytes) return nullptr;
    return std::make_shared<ByteBuffer>(std::move(bytes), size);
}

Tensor::Tensor() = default;

Tensor::Tensor(Tensor&& other) noexcept
    : dtype_(other.dtype_),
      shape_(std::exchange(other.shape_, Shape{0})),
      count_(std::exchange(other.count_, 0)),
      owned_(std::move(other.owned_)),
      borrowed_(std::move(other.borrowed_)),
      bytes_(std::exchange(other.bytes_, nullptr)) {}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
    if (this != &other) {
        dtype_ = other.dtype_;
        shape_ = std::exchange(other.shape_, Shape{0});
        count_ = std::exchange(other.count_, 0);
        owned_ = std::move(other.owned_);
        borrowed_ = std::move(other.borrowed_);
        bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
}

namespace {

std::expected<std::size_t, std::string> byte_size_of(DType dtype, const Shape& shape) {
    auto count = element_count(shape);
    if (!count) return std::unexpected("tensor shape is too large");
    auto bytes = checked_mul(*count, dtype_size(dtype));
    if (!bytes) return std::unexpected("tensor shape is too large");
    return static_cast<std::size_t>(*bytes);
}

}  // namespace

std::expected<Tensor, std::string> Tensor::uninitialized(DType dtype, Shape shape) {
    auto bytes = byte_size_of(dtype, shape);
    if (!bytes) return std::unexpected(bytes.error());
    Tensor t;
    t.owned_ = allocate_aligned(*bytes);
    if (!t.owned_) return std::unexpected("out of memory for tensor");
    t.dtype_ = dtype;
    t.count_ = *bytes / dtype_size(dtype);
    t.shape_ = std::move(shape);
    t.bytes_ = t.owned_.get();
    return t;
}

std::expected<Tensor, std::string> Tensor::zeros(DType dtype, Shape shape) {
    auto t = uninitialized(dtype, std::move(shape));
    if (t) std::memset(t->owned_.get(), 0, t->byte_size());
    return t;
}

std::expected<Tensor, std::string> Tensor::copy_bytes(DType dtype, Shape shape,
                                                      const std::byte* src, std::size_t count) {
    auto expected_count = element_count(shape);
    if (!expected_count || *expected_count != count)
        return std::unexpected("element count does not match the shape");
    auto t = uninitialized(dtype, std::move(shape));
    if (t && t->byte_size() > 0) std::memcpy(t->owned_.get(), src, t->byte_size());
    return t;
}

std::expected<Tensor, std::string> Tensor::borrow(DType dtype, Shape shape,
                                                  std::shared_ptr<const ByteBuffer> buffer,
                                                  std::size_t offset, std::size_t count) {
    auto expected_count = element_count(shape);
    if (!expected_count || *expected_count != count)
        return std::unexpected("element count does not match the shape");
    if (!buffer) return std::unexpected("no buffer to borrow from");
    auto bytes = checked_mul(count, dtype_size(dtype));
    auto end = bytes ? checked_add(offset, *bytes) : std::nullopt;
    if (!end || *end > buffer->size())
        return std::unexpected("borrowed range is outside the buffer");
    const std::byte* at = buffer->data() + offset;
    if (reinterpret_cast<std::uintptr_t>(at) % dtype_size(dtype) != 0)
        return std::unexpected("borrowed data is not aligned");
    Tensor t;
    t.dtype_ = dtype;
    t.shape_ = std::move(shape);
    t.count_ = count;
    t.bytes_ = at;
    t.borrowed_ = std::move(buffer);
    return t;
}

bool Tensor::reshape(Shape shape) {
    auto count = element_count(shape);
    if (!count || *count != count_) return false;
    shape_ = std::move(shape);
    return true;
}

Tensor Tensor::clone() const {
    auto copy = copy_bytes(dtype_, shape_, bytes_, count_);
    if (!copy) {
        std::fputs("veilmark: out of memory while copying a tensor\n", stderr);
        std::abort();
    }
    return std::move(*copy);
}

void Tensor::check_dtype(DType want) const {
    if (want != dtype_) {
        std::fprintf(stderr, "veilmark: tensor of %s read as %s\n", dtype_name(dtype_),
                     dtype_name(want));
        std::abort();
    }
}

void Tensor::check_owned() const {
    if (borrowed_) {
        std::fputs("veilmark: write access to a borrowed tensor\n", stderr);
        std::abort();
    }
}

}  // namespace veilmark::rt
