/*
 * Provides the storage behind tensors and the checks that keep dtype, shape, count and bytes
 * consistent. A requested size is first rounded to a block size, which then decides between heap
 * memory and a private mapping, and the deleter carries what is needed to undo that choice.
 * Factories validate shapes with overflow-checked products before they allocate or borrow, so a
 * constructed tensor has a count that matches its shape. Readers go through `bytes_`, which points
 * into either the owned block or the shared buffer.
 */
#include "runtime/tensor.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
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

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block stays on the heap, where its bounds are checked.
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

// Works for any nonzero step, not just powers of two; `n + step - 1` must not overflow.
std::size_t round_up(std::size_t n, std::size_t step) {
    return (n + step - 1) / step * step;
}

// A mapping of `size` bytes (whole pages); from kHugeBlockBytes on (whole huge pages) it starts
// on a huge-page boundary so that all of it can be backed by huge pages. Null when the system
// refuses.
std::byte* map_block(std::size_t size) {
    if (size < kHugeBlockBytes) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
    }
    // mmap promises only page alignment, so one extra huge page guarantees an aligned start with
    // `size` bytes after it. For 4 MiB mapped at address 3 MiB, 6 MiB are reserved, `start`
    // becomes 4 MiB, and 1 MiB is trimmed from each end.
    const std::size_t over = size + kHugePage;
    void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (begin + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (start > begin) munmap(raw, start - begin);
    const std::size_t tail = over - (start - begin) - size;
    if (tail > 0) munmap(reinterpret_cast<void*>(start + size), tail);
    // The result is ignored because the mapping is usable with ordinary pages too.
    madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
    return reinterpret_cast<std::byte*>(start);
}

}  // namespace

std::size_t storage_block_size(std::size_t size) {
    if (size >= kHugeBlockBytes) return round_up(size, kHugePage);
    // A zero size becomes one 64-byte unit, so the heap is never asked for zero bytes.
    if (size < kOwnMappingBytes) return round_up(std::max<std::size_t>(size, 1), kTensorAlignment);
    // Steps of at least 16 KiB: every class is whole pages.
    static_assert(kOwnMappingBytes / 4 % kPage == 0);
    // The step is a quarter of the power of two at or below `size`: 100000 has 65536 below it, so
    // the step is 16384 and the block 114688.
    return round_up(size, std::bit_floor(size) / 4);
}

// munmap needs the rounded block length, not the requested size, so the deleter stores it.
void AlignedFree::operator()(std::byte* p) const noexcept {
    if (mapped > 0) {
        munmap(p, mapped);
    } else {
        std::free(p);
    }
}

AlignedBytes allocate_aligned(std::size_t size) {
    // Refusing sizes near the top keeps the rounding below from overflowing.
    if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t block = storage_block_size(size);
    // Tests the rounded block, not `size`: a request of 65535 bytes rounds to 65536 and is mapped.
    if (kMapLargeBlocks && block >= kOwnMappingBytes) {
        std::byte* p = map_block(block);
        return p ? AlignedBytes(p, AlignedFree{block}) : nullptr;
    }
    return AlignedBytes(static_cast<std::byte*>(std::aligned_alloc(kTensorAlignment, block)));
}

void advise_huge_pages(const void* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = kHugePage;
    if (size < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounds the start up and the end down, so neighbouring memory that shares a huge page is not
    // advised. A 5 MiB range starting at 1 MiB gives 2 MiB to 6 MiB.
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
    // Only advice: where the kernel has no huge pages the memory works as before.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::shared_ptr<ByteBuffer> ByteBuffer::allocate(std::size_t size) {
    AlignedBytes bytes = allocate_aligned(size);
    if (!bytes) return nullptr;
    return std::make_shared<ByteBuffer>(std::move(bytes), size);
}

Tensor::Tensor() = default;

// The source is left as an empty tensor of shape [0] that keeps its dtype. `bytes_` stays valid in
// the new tensor because the storage itself does not move.
Tensor::Tensor(Tensor&& other) noexcept
    : dtype_(other.dtype_),
      shape_(std::exchange(other.shape_, Shape{0})),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      owned_(std::move(other.owned_)),
      borrowed_(std::move(other.borrowed_)),
      bytes_(std::exchange(other.bytes_, nullptr)) {}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
    if (this != &other) {
        dtype_ = other.dtype_;
        shape_ = std::exchange(other.shape_, Shape{0});
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        // Releases the block this tensor owned before, so earlier pointers into it become invalid.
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
    // Records the whole block rather than the bytes in use, which lets recast grow into the slack:
    // 15 floats take 60 bytes but have a capacity of 64.
    t.capacity_ = storage_block_size(*bytes);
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
    // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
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
    // The checked sum stops a huge offset from wrapping around to a small end that would pass the
    // range test.
    auto end = bytes ? checked_add(offset, *bytes) : std::nullopt;
    if (!end || *end > buffer->size())
        return std::unexpected("borrowed range is outside the buffer");
    const std::byte* at = buffer->data() + offset;
    // Tests the final address, not the offset; one-byte types pass at any position.
    if (reinterpret_cast<std::uintptr_t>(at) % dtype_size(dtype) != 0)
        return std::unexpected("borrowed data is not aligned");
    Tensor t;
    t.dtype_ = dtype;
    t.shape_ = std::move(shape);
    t.count_ = count;
    t.bytes_ = at;
    // Shares ownership, so the bytes outlive the caller's own reference. `capacity_` stays 0 for
    // borrowed data.
    t.borrowed_ = std::move(buffer);
    return t;
}

bool Tensor::reshape(Shape shape) {
    auto count = element_count(shape);
    if (!count || *count != count_) return false;
    shape_ = std::move(shape);
    return true;
}

// The limit is the capacity, not the current byte size: with 64 bytes, 16 floats fit and 17 are
// refused. `bytes_` needs no update since the block stays in place.
bool Tensor::recast(DType dtype, Shape shape) {
    if (borrowed_) return false;
    const auto bytes = byte_size_of(dtype, shape);
    if (!bytes || *bytes > capacity_) return false;
    dtype_ = dtype;
    count_ = *bytes / dtype_size(dtype);
    shape_ = std::move(shape);
    return true;
}

// The count already matches the shape, so a failed copy means the allocation failed; with no error
// to return, it aborts. A clone of a borrowed tensor is writable.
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

// Tests only for a borrowed buffer, so an empty default tensor passes and yields a null pointer
// with count 0.
void Tensor::check_owned() const {
    if (borrowed_) {
        std::fputs("veilmark: write access to a borrowed tensor\n", stderr);
        std::abort();
    }
}

}  // namespace veilmark::rt
