// The main job end to end: the bundled sample screenshot through veilmark-cmd with the shipped
// models, checked against the boxes of the secrets planted in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/decode.h"
#include "tools/cmd/tests/tool_process.h"

namespace veilmark::cmd::testing {
namespace {

const std::string kSamples = VEILMARK_SAMPLES_DIR;

struct Box {
    double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
    // The pixel's centre lies inside the box grown by `margin` on every side.
    bool holds(std::uint32_t px, std::uint32_t py, double margin = 0.0) const {
        const double cx = px + 0.5;
        const double cy = py + 0.5;
        // Low edges count and high edges don't, so boxes that touch share no pixel. With x = 10
        // and w = 5, pixels 10 to 14 are held (centres 10.5 to 14.5); a margin of 8 widens that to
        // pixels 2 to 22.
        return cx >= x - margin && cx < x + w + margin && cy >= y - margin && cy < y + h + margin;
    }
};

// The array has to hold x, y, width and height in this order.
Box box_of(const Json& xywh) {
    return {xywh[0], xywh[1], xywh[2], xywh[3]};
}

// Compares three bytes per pixel. Both images must contain (x, y), which the size checks in the
// test establish before any pixel is compared.
bool same_pixel(const RgbImage& a, const RgbImage& b, std::uint32_t x, std::uint32_t y) {
    return std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y));
}

Json ok_value(const Json& answer, const char* step) {
    // Only the shape is reported on failure: values may be the sample's planted secrets.
    EXPECT_EQ(answer.value("ok", false), true)
        << step << ": " << (answer.contains("error") ? answer["error"].dump() : "no answer");
    return answer.value("value", Json());
}

TEST(SampleRedaction, EveryPlantedSecretIsBurnedAndNothingFarFromARegionChanges) {
    Json planted;
    std::ifstream(kSamples + "/terminal-secrets.json") >> planted;
    const std::string original_path = kSamples + "/" + planted["image"].get<std::string>();
    // Without a minimum, an empty list would let the loops over the secrets pass without checking
    // anything.
    ASSERT_GE(planted["secrets"].size(), 6u);

    ScratchDir dir;
    const std::string out_path = dir.file("redacted.png");
    const std::string clip_path = dir.file("clipboard.png");
    // The clipboard is a file here, so the copied image can be decoded and compared after the tool
    // has exited.
    ToolProcess tool({"--clipboard", clip_path});

    const Json loaded = ok_value(tool.ask("open_image", {{"path", original_path}}), "open_image");
    const Json regions = ok_value(tool.ask("analyze", {{"revision", loaded["revision"]},
                                                       {"profileId", "pentest-report"},
                                                       {"allowlist", Json::array()}}),
                                  "analyze");
    // A failed analyze step yields null; stopping here keeps it from showing up again as a row of
    // missing regions.
    ASSERT_TRUE(regions.is_array());

    // Each planted secret is proposed by its own detector over its own place.
    std::vector<Box> region_boxes;
    // Only the geometry is kept for the pixel check at the end; the regions themselves go back to
    // the tool unaltered in prepare_export.
    for (const Json& r : regions) region_boxes.push_back({r["x"], r["y"], r["w"], r["h"]});
    for (const Json& secret : planted["secrets"]) {
        const std::string kind = secret["kind"];
        const Box box = box_of(secret["box"]);
        const auto covering = std::find_if(regions.begin(), regions.end(), [&](const Json& r) {
            const Box rb{r["x"], r["y"], r["w"], r["h"]};
            // The category must match and the region must hold the pixel at the planted box's
            // centre, so touching an edge is not enough. For x = 100 and w = 31 the centre 115.5
            // is cut to pixel 115.
            return r["category"] == kind &&
                   rb.holds(std::uint32_t(box.x + box.w / 2), std::uint32_t(box.y + box.h / 2));
        });
        EXPECT_NE(covering, regions.end()) << "no " << kind << " region over the planted box";
    }

    const Json prepared = ok_value(
        tool.ask("prepare_export", {{"revision", loaded["revision"]}, {"regions", regions}}),
        "prepare_export");
    // Export and copy name the same snapshot, which is what makes their images comparable;
    // finish_export comes after both have used it.
    const Json snapshot{{"snapshotId", prepared["id"]}};
    ok_value(tool.ask("export_image", {{"snapshotId", prepared["id"]},
                                       {"format", "png"},
                                       {"quality", 0.9},
                                       {"outPath", out_path}}),
             "export_image");
    ok_value(tool.ask("copy_redacted", snapshot), "copy_redacted");
    ok_value(tool.ask("finish_export", snapshot), "finish_export");
    // The copy on the file clipboard pastes back as the session's next image.
    const Json pasted = ok_value(tool.ask("paste_image", Json::object()), "paste_image");
    // Exactly one more than the first image's revision: the steps in between must not have
    // advanced it, and the paste must.
    EXPECT_EQ(pasted["revision"], loaded["revision"].get<int>() + 1);
    // Waiting for the exit before decoding means that the tool has finished with both output
    // files.
    EXPECT_EQ(tool.wait(), 0) << tool.error_output();

    const auto original = decode_image_file(original_path);
    const auto redacted = decode_image_file(out_path);
    const auto copied = decode_image_file(clip_path);
    ASSERT_TRUE(original && redacted && copied);
    // The loops below take their bounds from the original and index both images with them, so a
    // size mismatch has to stop the test.
    ASSERT_EQ(redacted->width, original->width);
    ASSERT_EQ(redacted->height, original->height);
    EXPECT_TRUE(*copied == *redacted) << "the copy differs from the exported file";

    for (const Json& secret : planted["secrets"]) {
        const Box box = box_of(secret["box"]);
        int inside = 0;
        int changed = 0;
        for (std::uint32_t y = 0; y < original->height; ++y) {
            for (std::uint32_t x = 0; x < original->width; ++x) {
                if (!box.holds(x, y)) continue;
                ++inside;
                changed += !same_pixel(*original, *redacted, x, y);
            }
        }
        // A box that holds no pixel would otherwise pass the next check as 0 >= 0.
        ASSERT_GT(inside, 0);
        // A tenth may stay equal, since a redacted pixel can end up with the colour it had before.
        // Of 200 pixels inside, at least 180 must differ.
        EXPECT_GE(changed, 0.9 * inside) << secret["kind"].get<std::string>() << ": " << changed
                                         << " of " << inside << " pixels changed";
    }

    // Blur reaches a little past its region; well away from every region nothing moves.
    constexpr double kFar = 8.0;
    // Measured against every region sent for export, not just the planted boxes, because
    // additional findings may alter pixels too. Unlike the check above, this one allows no
    // exceptions.
    int far_changed = 0;
    for (std::uint32_t y = 0; y < original->height; ++y) {
        for (std::uint32_t x = 0; x < original->width; ++x) {
            const bool near = std::any_of(region_boxes.begin(), region_boxes.end(),
                                          [&](const Box& b) { return b.holds(x, y, kFar); });
            if (!near) far_changed += !same_pixel(*original, *redacted, x, y);
        }
    }
    EXPECT_EQ(far_changed, 0);
}

}  // namespace
}  // namespace veilmark::cmd::testing
