#pragma once
// Tensors of the inference runtime: a shape, an element type and contiguous row-major
// elements that are either owned (64-byte aligned, writable) or borrowed from a shared byte
// buffer such as a model file read into memory.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veilmark::rt {

static_assert(std::endian::native == std::endian::little,
              "model data is little-endian and is borrowed in place");

// The numbering is the stored one of model files; do not renumber.
enum class DType : std::uint8_t { Int32 = 0, Float = 1, Int8 = 2, UInt8 = 3 };

constexpr std::size_t dtype_size(DType t) {
    return (t == DType::Int32 || t == DType::Float) ? 4 : 1;
}
constexpr const char* dtype_name(DType t) {
    switch (t) {
        case DType::Int32:
            return "i32";
        case DType::Float:
            return "f32";
        case DType::Int8:
            return "i8";
        case DType::UInt8:
            return "u8";
    }
    return "?";
}

template <class T>
struct DTypeOf;
template <>
struct DTypeOf<float> {
    static constexpr DType value = DType::Float;
};
template <>
struct DTypeOf<std::int32_t> {
    static constexpr DType value = DType::Int32;
};
template <>
struct DTypeOf<std::int8_t> {
    static constexpr DType value = DType::Int8;
};
template <>
struct DTypeOf<std::uint8_t> {
    static constexpr DType value = DType::UInt8;
};
template <class T>
inline constexpr DType dtype_of = DTypeOf<T>::value;

using Shape = std::vector<std::size_t>;

// Product of the sizes (1 for rank 0); nothing when it does not fit in size_t.
std::optional<std::size_t> element_count(std::span<const std::size_t> shape);

inline constexpr std::size_t kTensorAlignment = 64;

// Blocks of this size and more are mappings of their own rather than heap memory, and from
// kHugeBlockBytes on they lie on huge pages where the kernel has them.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{64} << 10;
inline constexpr std::size_t kHugeBlockBytes = std::size_t{4} << 20;

struct AlignedFree {
    std::size_t mapped = 0;  // length of the block's own mapping; 0 for heap memory
    void operator()(std::byte* p) const noexcept;
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedFree>;

// The bytes allocate_aligned gives for a request of `size`: whole huge pages from
// kHugeBlockBytes on, four size classes per power of two from kOwnMappingBytes, else the size
// rounded to the alignment. Blocks kept for reuse then serve tensors of many nearby shapes,
// where exact sizes would match only their own.
std::size_t storage_block_size(std::size_t size);

// Allocates storage_block_size(size) bytes aligned to kTensorAlignment (a zero size still gives
// a valid pointer); nothing when the allocation fails. A block of kOwnMappingBytes or more is
// mapped on its own: freeing it gives the memory back to the system at once, where the heap of
// the thread that made it would keep it resident, unusable by the others.
AlignedBytes allocate_aligned(std::size_t size);

// Asks for huge pages over the whole 2 MiB pages inside [data, data + size) of memory not yet
// touched: the first writes then fault once per 2 MiB instead of once per 4 KiB, which is most
// of the cost of filling a fresh page-sized buffer on some machines. Smaller ranges are left
// alone.
void advise_huge_pages(const void* data, std::size_t size);

// A read-only block of bytes shared by reference count, e.g. a whole model file. Its start
// is aligned to kTensorAlignment so that offsets decide the alignment of what lies inside.
class ByteBuffer {
  public:
    // Nothing when the memory cannot be had.
    static std::shared_ptr<ByteBuffer> allocate(std::size_t size);

    const std::byte* data() const { return bytes_.get(); }
    std::byte* mutable_data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::span<const std::byte> bytes() const { return {bytes_.get(), size_}; }

    // Only for allocate(); public so make_shared can reach it.
    ByteBuffer(AlignedBytes bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}

  private:
    AlignedBytes bytes_;
    std::size_t size_ = 0;
};

class Tensor {
  public:
    // An empty f32 tensor of shape [0].
    Tensor();
    Tensor(Tensor&& other) noexcept;
    Tensor& operator=(Tensor&& other) noexcept;
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;
    ~Tensor() = default;

    // Owned storage, elements set to zero.
    static std::expected<Tensor, std::string> zeros(DType dtype, Shape shape);
    // Owned storage, elements left unset: for outputs that are written in full.
    static std::expected<Tensor, std::string> uninitialized(DType dtype, Shape shape);
    // Owned copy of `values`; the count must equal the product of the shape.
    template <class T>
    static std::expected<Tensor, std::string> from_values(Shape shape, std::span<const T> values) {
        return copy_bytes(dtype_of<T>, std::move(shape), std::as_bytes(values).data(),
                          values.size());
    }
    // Owned copy of `count` elements laid out little-endian at `src` (any alignment).
    static std::expected<Tensor, std::string> copy_bytes(DType dtype, Shape shape,
                                                         const std::byte* src, std::size_t count);
    // Borrows `count` elements at `offset` of `buffer`; the count must equal the product of
    // the shape, the range must lie inside the buffer and the address must be aligned to the
    // element size.
    static std::expected<Tensor, std::string> borrow(DType dtype, Shape shape,
                                                     std::shared_ptr<const ByteBuffer> buffer,
                                                     std::size_t offset, std::size_t count);

    DType dtype() const { return dtype_; }
    const Shape& shape() const { return shape_; }
    std::size_t rank() const { return shape_.size(); }
    std::size_t size() const { return count_; }
    std::size_t byte_size() const { return count_ * dtype_size(dtype_); }
    bool is_owned() const { return !borrowed_; }
    bool is_borrowed() const { return static_cast<bool>(borrowed_); }
    // The buffer a borrowed tensor keeps alive, else null.
    const std::shared_ptr<const ByteBuffer>& borrowed_buffer() const { return borrowed_; }

    const std::byte* raw_bytes() const { return bytes_; }

    // Typed views; asking for the wrong element type is a programming error and aborts.
    template <class T>
    const T* data() const {
        check_dtype(dtype_of<T>);
        return reinterpret_cast<const T*>(bytes_);
    }
    template <class T>
    std::span<const T> values() const {
        return {data<T>(), count_};
    }
    // Writable access exists only for owned storage (aborts otherwise).
    template <class T>
    T* mutable_data() {
        check_dtype(dtype_of<T>);
        check_owned();
        return reinterpret_cast<T*>(owned_.get());
    }
    template <class T>
    std::span<T> mutable_values() {
        return {mutable_data<T>(), count_};
    }

    // Changes the shape to one with the same element count; false (and no change) otherwise.
    bool reshape(Shape shape);
    // Bytes of owned storage, at least byte_size(): storage taken over from an earlier tensor
    // may be larger than what its elements need now. 0 for borrowed data.
    std::size_t capacity() const { return capacity_; }
    // Gives the owned storage a new element type and shape whose bytes fit in its capacity,
    // elements left as they are; false (and no change) when they do not fit or the data is
    // borrowed.
    bool recast(DType dtype, Shape shape);
    // Deep copy into owned storage.
    Tensor clone() const;

  private:
    void check_dtype(DType want) const;
    void check_owned() const;

    DType dtype_ = DType::Float;
    Shape shape_{0};
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    AlignedBytes owned_;
    std::shared_ptr<const ByteBuffer> borrowed_;
    const std::byte* bytes_ = nullptr;
};

}  // namespace veilmark::rt
