/*
 * Checks how raw image bytes become the grey page that the later stages read, with values from
 * -0.5 for black to 0.5 for white. The number of channels is not passed in but follows from the
 * byte count divided by the pixel count, so most cases steer the code just by the size of the
 * buffer. The tests cover refusals first, then the channel weights, and last the order of the
 * pixels in memory.
 */
#include "ocr_engine/preprocess.h"

#include <gtest/gtest.h>

#include <vector>

namespace veilmark::ocr_engine {
namespace {

TEST(MakeGreyInput, RefusesBadSizes) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t bytes;
        const char* error;
    };
    // With 100 pixels, 250 bytes do not divide evenly and give the length error, while 200 and 500
    // divide into 2 and 5 channels, which are refused by count. A zero side reports the channel
    // error even when bytes are present.
    const Case kCases[] = {
        {"empty image", 0, 0, 0, kChannelCountError},
        {"zero width", 0, 10, 30, kChannelCountError},
        {"zero height", 10, 0, 30, kChannelCountError},
        {"not a multiple", 10, 10, 250, kDataLengthError},
        {"two channels", 10, 10, 200, kChannelCountError},
        {"five channels", 10, 10, 500, kChannelCountError},
    };
    for (const Case& c : kCases) {
        const std::vector<std::uint8_t> bytes(c.bytes, 0);
        auto grey = make_grey_input(bytes, c.width, c.height);
        // This must be an ASSERT: error() may only be read when there is no value.
        ASSERT_FALSE(grey.has_value()) << c.name;
        EXPECT_EQ(grey.error(), c.error) << c.name;
    }
}

TEST(MakeGreyInput, RefusesImagesAboveThePixelLimit) {
    const std::vector<std::uint8_t> bytes(10 * 10 * 3, 0);
    // The image has exactly 100 pixels, so limits of 99 and 100 pin the bound as inclusive.
    auto over = make_grey_input(bytes, 10, 10, 99);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "image of 10x10 pixels is too large for OCR (limit 99 pixels)");
    EXPECT_TRUE(make_grey_input(bytes, 10, 10, 100).has_value());
    // A malformed buffer reports its own fault first.
    EXPECT_EQ(make_grey_input(std::vector<std::uint8_t>(250), 10, 10, 99).error(),
              kDataLengthError);
}

TEST(MakeGreyInput, WeightsChannelsFromMinusHalf) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> pixel;
        float grey;
    };
    // Pure green comes to 0.087, the green weight above black. White reaches 0.5 only if the three
    // weights add up to 1.
    const Case kCases[] = {
        {"white rgb", {255, 255, 255}, 0.5f},
        {"black rgb", {0, 0, 0}, -0.5f},
        {"pure green", {0, 255, 0}, -0.5f + 0.587f},
        {"rgba ignores alpha", {255, 255, 255, 0}, 0.5f},
        {"grey 255", {255}, 0.5f},
        {"grey 0", {0}, -0.5f},
    };
    for (const Case& c : kCases) {
        auto grey = make_grey_input(c.pixel, 1, 1);
        ASSERT_TRUE(grey.has_value()) << c.name;
        ASSERT_EQ(grey->pixels.data.size(), 1u);
        EXPECT_NEAR(grey->pixels.data[0], c.grey, 1e-6f) << c.name;
    }
}

TEST(MakeGreyInput, AlphaNeverChangesTheValue) {
    // Same colour, every alpha: the result must be bit-identical, not just close.
    const std::vector<std::uint8_t> rgb = {12, 200, 77};
    auto base = make_grey_input(rgb, 1, 1);
    ASSERT_TRUE(base.has_value());
    for (int a : {0, 1, 128, 255}) {
        const std::vector<std::uint8_t> rgba = {12, 200, 77, static_cast<std::uint8_t>(a)};
        auto grey = make_grey_input(rgba, 1, 1);
        ASSERT_TRUE(grey.has_value());
        EXPECT_EQ(grey->pixels.data[0], base->pixels.data[0]);
    }
}

TEST(MakeGreyInput, KeepsRowMajorLayout) {
    // 3 x 2 grey image: the value at (x, y) comes from byte y * 3 + x.
    const std::vector<std::uint8_t> bytes = {0, 51, 102, 153, 204, 255};
    // Six bytes for 3 x 2 pixels mean one channel. Position (2, 0) reads byte 2, which is 102, and
    // (0, 1) reads byte 3, which is 153, so swapped axes would fail.
    auto grey = make_grey_input(bytes, 3, 2);
    ASSERT_TRUE(grey.has_value());
    EXPECT_EQ(grey->width, 3u);
    EXPECT_EQ(grey->height, 2u);
    EXPECT_EQ(grey->pixels.shape, (std::vector<std::size_t>{1, 1, 2, 3}));
    EXPECT_NEAR(grey->at(2, 0), 102.0f / 255.0f - 0.5f, 1e-6f);
    EXPECT_NEAR(grey->at(0, 1), 153.0f / 255.0f - 0.5f, 1e-6f);
}

}  // namespace
}  // namespace veilmark::ocr_engine
