/*
 * Checks how tensors own, borrow, move and reinterpret their storage. Operations that can fail
 * report it through their result, so the refused cases test that result and, for reshape and
 * recast, that the tensor keeps its earlier shape.
 */
#include "runtime/tensor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

namespace veilmark::rt {
namespace {

TEST(Tensor, OwnedZerosAreAlignedAndWritable) {
    auto t = Tensor::zeros(DType::Float, {2, 3});
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->is_owned());
    EXPECT_EQ(t->size(), 6u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t->raw_bytes()) % kTensorAlignment, 0u);
    for (float v : t->values<float>()) EXPECT_EQ(v, 0.0f);
    t->mutable_values<float>()[5] = 2.5f;
    EXPECT_EQ(t->values<float>()[5], 2.5f);
}

TEST(Tensor, ShapeProductOverflowIsAnError) {
    // Just under half the range, so multiplying by 3 or 4 wraps around. An unchecked product could
    // pass for a small, valid size.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_FALSE(Tensor::zeros(DType::Float, {huge, 4}).has_value());
    EXPECT_FALSE(element_count(std::array<std::size_t, 2>{huge, 3}).has_value());
    // No axes means a scalar: the empty product is 1, not 0.
    EXPECT_EQ(element_count(std::array<std::size_t, 0>{}), 1u);
}

TEST(Tensor, BorrowKeepsBufferAliveAndChecksRangeAndAlignment) {
    auto buffer = ByteBuffer::allocate(16);
    ASSERT_TRUE(buffer);
    const float values[2] = {1.5f, -2.0f};
    std::memcpy(buffer->mutable_data() + 4, values, sizeof values);
    std::shared_ptr<const ByteBuffer> shared = buffer;
    buffer.reset();

    auto t = Tensor::borrow(DType::Float, {2}, shared, 4, 2);
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->is_borrowed());
    // One reference is the local pointer and the other belongs to the tensor.
    EXPECT_EQ(shared.use_count(), 2);
    shared.reset();  // the tensor alone keeps the bytes
    EXPECT_EQ(t->values<float>()[1], -2.0f);

    auto again = t->borrowed_buffer();
    struct Case {
        DType dtype;
        Shape shape;
        std::size_t offset, count;
        bool ok;
    };
    // Three floats from byte 4 end at 4 + 12 = 16, exactly the buffer size, while four would end
    // at 20. The last case fits the buffer but is refused because 3 elements do not match a shape
    // of 2.
    const Case kCases[] = {
        {DType::Float, {3}, 4, 3, true},  {DType::Float, {4}, 4, 4, false},  // one past the end
        {DType::Float, {1}, 2, 1, false},                                    // misaligned
        {DType::UInt8, {1}, 3, 1, true},   // bytes need no alignment
        {DType::UInt8, {0}, 16, 0, true},  // empty at the very end
        {DType::Float, {2}, 0, 3, false},  // count differs from the shape
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Tensor::borrow(c.dtype, c.shape, again, c.offset, c.count).has_value(), c.ok)
            << dtype_name(c.dtype) << " at " << c.offset;
}

TEST(Tensor, MoveLeavesAnEmptyTensorAndCloneOwns) {
    const std::int32_t v[3] = {1, 2, 3};
    auto t = Tensor::from_values<std::int32_t>({3}, v);
    ASSERT_TRUE(t.has_value());
    Tensor moved = std::move(*t);
    // The optional still holds a value after the move; it is the tensor inside that is empty.
    EXPECT_EQ(t->size(), 0u);
    EXPECT_EQ(moved.values<std::int32_t>()[2], 3);
    Tensor copy = moved.clone();
    EXPECT_NE(copy.raw_bytes(), moved.raw_bytes());
    EXPECT_TRUE(copy.reshape({1, 3}));
    EXPECT_FALSE(copy.reshape({2, 2}));
    EXPECT_EQ(copy.shape(), (Shape{1, 3}));
}

TEST(Tensor, RecastStaysWithinTheStorage) {
    // 100 000 floats: storage rounded up to a size class that other shapes can take over.
    auto t = Tensor::uninitialized(DType::Float, {100000});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->capacity(), storage_block_size(400000));
    EXPECT_GE(t->capacity(), t->byte_size());
    const std::byte* storage = t->raw_bytes();
    // Rounded down, so one more element needs more bytes than the capacity whatever the remainder.
    const std::size_t fits = t->capacity() / 4;
    EXPECT_TRUE(t->recast(DType::Int32, {fits}));
    EXPECT_EQ(t->raw_bytes(), storage);
    EXPECT_EQ(t->size(), fits);
    EXPECT_FALSE(t->recast(DType::Float, {fits + 1}));
    EXPECT_EQ(t->shape(), (Shape{fits}));

    const auto buffer = ByteBuffer::allocate(16);
    auto borrowed = Tensor::borrow(DType::Float, {4}, buffer, 0, 4);
    ASSERT_TRUE(borrowed.has_value());
    // Two floats would fit in the borrowed four, so the refusal comes from borrowing and not from
    // size.
    EXPECT_FALSE(borrowed->recast(DType::Float, {2}));
}

}  // namespace
}  // namespace veilmark::rt
