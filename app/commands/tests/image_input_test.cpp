// Loading images from files and the clipboard, and what a load does to the session.

#include "app/commands/image_input.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/commands/data_url.h"
#include "app/commands/tests/command_fixtures.h"
#include "imageio/tests/image_fixtures.h"

namespace veilmark::app::testing {
namespace {

TEST(ImageInput, LoadedImageRecordAndConsecutiveRevisions) {
    CommandHarness h;
    ScratchDir dir;
    write_png(dir.file("a.png"), patterned_image(3, 2));
    const Json first = h.ok("open_image", {{"path", dir.file("a.png")}});
    EXPECT_EQ(first["revision"], 1);
    // Comparing the serialized prefix fixes the key order as well as the values: the 55 characters
    // run from the opening brace into the data URL.
    EXPECT_EQ(first.dump().substr(0, 55),
              R"({"revision":1,"width":3,"height":2,"data_url":"data:ima)");
    // The base64 text after the comma encodes the PNG signature, so the payload is checked to be a
    // PNG and not just labelled as one.
    EXPECT_TRUE(
        first["data_url"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
    EXPECT_EQ(first["path"], dir.file("a.png"));
    EXPECT_EQ(std::prev(first.end()).key(), "path");

    // A failed load between two loads consumes no revision and keeps the image.
    EXPECT_TRUE(h.error("open_image", {{"path", dir.file("missing.png")}})
                    .starts_with("Cannot open image: "));
    EXPECT_EQ(h.state.session.lock()->revision, 1u);
    EXPECT_EQ(h.open(dir.file("b.png")), 2u);
    EXPECT_EQ(h.open(dir.file("c.png")), 3u);
}

// Every file here holds PNG bytes, so a refusal can only come from the name. The upper-case
// extension must work, a missing one leaves the format undetermined, and gif and txt get different
// messages.
TEST(ImageInput, PathIsKeptAsGivenAndTheDecoderFollowsTheName) {
    CommandHarness h;
    ScratchDir dir;
    write_png(dir.file("shot.PNG"), patterned_image(4, 4));
    const std::string relative =
        std::filesystem::relative(dir.file("shot.PNG"), std::filesystem::current_path()).string();
    EXPECT_EQ(h.ok("open_image", {{"path", relative}})["path"], relative);
    EXPECT_EQ(h.state.session.lock()->image_path, relative);

    write_png(dir.file("noext"), patterned_image(4, 4));
    EXPECT_EQ(h.error("open_image", {{"path", dir.file("noext")}}),
              "Cannot open image: The image format could not be determined");
    write_png(dir.file("x.gif"), patterned_image(4, 4));
    EXPECT_TRUE(h.error("open_image", {{"path", dir.file("x.gif")}})
                    .starts_with("Cannot open image: The image format "));
    write_png(dir.file("notes.txt"), patterned_image(4, 4));
    EXPECT_EQ(h.error("open_image", {{"path", dir.file("notes.txt")}}),
              "Cannot open image: The file extension txt was not recognized as an image format");
}

// A load replaces the picture but not the work around it: the export snapshot and the label given
// to a value survive, while the cached OCR result, which describes the old pixels, goes.
TEST(ImageInput, LoadKeepsSnapshotAndPseudonymsAndEmptiesTheOcrCache) {
    CommandHarness h;
    ScratchDir dir;
    h.open(dir.file("a.png"));
    const std::string label =
        h.ok("relabel", {{"value", "a@b.example.org"}, {"category", "email"}});
    const Json prepared = h.ok("prepare_export", {{"revision", 1}, {"regions", Json::array()}});
    // The cache is planted directly, so no OCR run is needed; without it the cache would be absent
    // anyway and the later check would prove nothing.
    h.state.session.lock()->ocr_cache = OcrCache{};
    h.open(dir.file("b.png"));
    {
        // The inner block ends the lifetime of this guard before relabel runs, so the command does
        // not meet a session the test still holds.
        auto session = h.state.session.lock();
        EXPECT_FALSE(session->ocr_cache.has_value());
        ASSERT_TRUE(session->export_snapshot.has_value());
        EXPECT_EQ(session->export_snapshot->id, prepared["id"]);
    }
    EXPECT_EQ(h.ok("relabel", {{"value", "a@b.example.org"}, {"category", "email"}}), label);
}

// Hostile files reach the decoder through the command unchanged: a refusal is the command's
// error with the decoder's text, and a CMYK image arrives as RGB.
TEST(ImageInput, HostileFilesGiveTheDecodersAnswer) {
    const RgbImage image = patterned_image(16, 16);
    const auto jpeg = export_image_bytes(image, ImageFormat::Jpeg, 0.9);
    const auto png = export_image_bytes(image, ImageFormat::Png, 1.0);
    ASSERT_TRUE(jpeg.has_value());
    ASSERT_TRUE(png.has_value());
    // Forty bytes off the end remove the closing marker and what precedes it, so the decoder runs
    // out of input.
    const std::vector<std::uint8_t> truncated_jpeg(jpeg->begin(), jpeg->end() - 40);
    // The signature and header chunk, then a text chunk whose length claims 2 GiB.
    const std::uint8_t text_chunk[] = {0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'a', 0, 'b'};
    // 33 bytes are the 8-byte signature plus the IHDR chunk: 4 for length, 4 for type, 13 of data
    // and 4 of checksum. The appended length 0x7FFFFFFF promises 2147483647 bytes, yet three
    // follow the type, so the decoder must report the end of the file.
    std::vector<std::uint8_t> png_with_2_gib_chunk(png->begin(), png->begin() + 33);
    for (const std::uint8_t b : text_chunk) png_with_2_gib_chunk.push_back(b);
    // Plain (not inverted) ink: 255 cyan and nothing else is (0, 255, 255) in RGB.
    test::JpegFixture cmyk{.components = 4, .in_space = JCS_CMYK, .adobe_marker = false};
    for (int i = 0; i < 16 * 16; ++i) cmyk.samples.insert(cmyk.samples.end(), {255, 0, 0, 0});
    const std::vector<std::uint8_t> cmyk_jpeg = test::jpeg_encode(cmyk);

    // bytes is a reference, so the vectors built above must outlive the table.
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        const char* error;  // nullptr: the image loads
    };
    const Case kCases[] = {
        {"truncated.jpg", truncated_jpeg,
         "Cannot open image: invalid JPEG image: the file ends before the image data does"},
        {"huge-chunk.png", png_with_2_gib_chunk,
         "Cannot open image: invalid PNG image: unexpected end of file"},
        {"cmyk.jpg", cmyk_jpeg, nullptr},
    };
    for (const Case& c : kCases) {
        CommandHarness h;
        ScratchDir dir;
        write_bytes(dir.file(c.name), c.bytes);
        if (c.error != nullptr) {
            EXPECT_EQ(h.error("open_image", {{"path", dir.file(c.name)}}), c.error);
            EXPECT_EQ(h.state.session.lock()->revision, 0u) << c.name;
            continue;
        }
        const Json loaded = h.ok("open_image", {{"path", dir.file(c.name)}});
        EXPECT_EQ(loaded["width"], 16) << c.name;
        auto session = h.state.session.lock();
        ASSERT_TRUE(session->image.has_value()) << c.name;
        // JPEG is lossy, so the first pixel is compared with a tolerance of 3 per channel.
        EXPECT_NEAR(session->image->pixels[0], 0, 3) << c.name;
        EXPECT_NEAR(session->image->pixels[1], 255, 3) << c.name;
        EXPECT_NEAR(session->image->pixels[2], 255, 3) << c.name;
    }
}

TEST(ImageInput, PasteTakesTheClipboardImageWithoutAPath) {
    CommandHarness h;
    // Two RGBA pixels need 8 bytes and the buffer holds 10: the trailing 99, 99 must be ignored,
    // not refused or read as more pixels.
    h.fakes.clipboard.shared->image = ClipboardImage{2, 1, {1, 2, 3, 0, 4, 5, 6, 255, 99, 99}};
    const Json loaded = h.ok("paste_image");
    EXPECT_EQ(loaded["path"], "(clipboard)");
    auto session = h.state.session.lock();
    EXPECT_FALSE(session->image_path.has_value());
    // Alpha is dropped, never blended: the transparent pixel keeps its stored colour.
    EXPECT_EQ(session->image->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

// An open error reaches the user word for word, while the fake's own read error, "nothing", is
// replaced by the command's text. No refusal may consume a revision.
TEST(ImageInput, PasteRefusals) {
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 32;
    struct Case {
        const char* name;
        std::optional<ClipboardImage> image;
        std::optional<std::string> open_error;
        const char* error;
    };
    // The sizes probe the length check. 2 x 2 x 4 needs 16 bytes and gets 15. A width of 2^32 cut
    // to 32 bits would become 0 and make 16 bytes look sufficient. (2^32 - 1) squared still fits
    // 64 bits, but times 4 it does not, so an unchecked product would wrap.
    const Case kCases[] = {
        {"nothing on the clipboard", std::nullopt, std::nullopt, "No image on the clipboard"},
        {"service unavailable", std::nullopt,
         "The selected clipboard is not supported with the current system configuration.",
         "The selected clipboard is not supported with the current system configuration."},
        {"too few pixel bytes", ClipboardImage{2, 2, std::vector<std::uint8_t>(15)}, std::nullopt,
         "Malformed clipboard image"},
        {"width beyond 32 bits", ClipboardImage{kHuge, 1, std::vector<std::uint8_t>(16)},
         std::nullopt, "Malformed clipboard image"},
        {"product overflows", ClipboardImage{kHuge - 1, kHuge - 1, {}}, std::nullopt,
         "Malformed clipboard image"},
    };
    for (const Case& c : kCases) {
        CommandHarness h;
        h.fakes.clipboard.shared->image = c.image;
        h.fakes.clipboard.open_error = c.open_error;
        EXPECT_EQ(h.error("paste_image"), c.error) << c.name;
        EXPECT_EQ(h.state.session.lock()->revision, 0u) << c.name;
    }
}

TEST(ImageInput, ClipboardImageOverTheDecodedSizeLimitIsRefusedBeforeConversion) {
    // 16384 x 8193 RGBA is just over 512 MiB; no pixels are needed to refuse it.
    const ClipboardImage image{16384, 8193, {}};
    // 16384 x 8193 x 4 is 536936448 bytes, 65536 more than 512 MiB. Getting this error and not the
    // malformed one shows that the limit is tested before the buffer length.
    auto rgb = rgb_from_clipboard(image);
    ASSERT_FALSE(rgb.has_value());
    EXPECT_EQ(rgb.error(), "Memory limit exceeded");
}

// Bytes that barely compress, so the PNG is about as long as the pixels.
RgbImage noise_image(std::uint32_t width, std::uint32_t height) {
    RgbImage image(width, height);
    std::uint32_t v = 2024;
    for (std::uint8_t& p : image.pixels) {
        v = v * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly: with an
        // odd multiplier and increment the lowest bit just alternates, and that would compress.
        p = static_cast<std::uint8_t>(v >> 24);
    }
    return image;
}

// The two layers of the result differ: the outer one carries an error, the inner one is empty when
// the URL is longer than allowed. A limit equal to the length still fits; one byte less gives
// nothing, not a cut-off URL.
TEST(ImageInput, DataUrlWithinALimitIsTheWholeUrlOrNone) {
    const RgbImage image = noise_image(40, 30);
    const auto whole = png_data_url(image);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    const auto fits = png_data_url_within(image, whole->size());
    ASSERT_TRUE(fits.has_value() && fits->has_value());
    EXPECT_EQ(**fits, *whole);
    const auto over = png_data_url_within(image, whole->size() - 1);
    ASSERT_TRUE(over.has_value());
    EXPECT_FALSE(over->has_value());
}

// 4000 x 4250 x 3 is 51000000 bytes of noise, which PNG cannot shrink below 48 MiB (50331648),
// while 512 MiB of decoded pixels is about ten times away.
TEST(ImageInput, AnImageThePageCannotShowIsRefusedAndTheSessionKept) {
    // Noise of 4000 x 4250 needs a data URL about a megabyte over the limit: too detailed for
    // the page, though far below the decoded-size limit.
    const RgbImage noise = noise_image(4000, 4250);
    const std::string refusal = too_large_to_show(4000, 4250);
    EXPECT_EQ(
        refusal,
        "The image is too large to show (4000 \u00d7 4250 pixels take more than 48 MiB as PNG)");
    CommandHarness h;
    ScratchDir dir;
    h.open(dir.file("shown.png"));
    write_png(dir.file("noise.png"), noise);
    EXPECT_EQ(h.error("open_image", {{"path", dir.file("noise.png")}}),
              "Cannot open image: " + refusal);
    // Pasted (and captured) images end in the same step, without the file's prefix.
    EXPECT_EQ(load_into_session(h.state, noise, std::nullopt, "(clipboard)").error(), refusal);
    // Both refusals must leave the first load intact: still revision 1, its width of 8 and its
    // path.
    auto session = h.state.session.lock();
    EXPECT_EQ(session->revision, 1u);
    EXPECT_EQ(session->image->width, 8u);
    EXPECT_EQ(session->image_path, dir.file("shown.png"));
}

}  // namespace
}  // namespace veilmark::app::testing
