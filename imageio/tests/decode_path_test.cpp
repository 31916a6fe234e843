/*
 * Checks how a path becomes either an image or an exact error text, first for the extension rule
 * on bare strings and then for real files on disk. The fixture gives each test its own temporary
 * directory; the tests fill it, hand the paths to decode_image_path and compare the image size or
 * the text. Some expected texts are spelled out, while others come from running decode_png or
 * decode_jpeg on the same bytes, which ties the path route to the decoders themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "imageio/decode.h"
#include "imageio/tests/image_fixtures.h"

namespace veilmark {
namespace {

namespace fs = std::filesystem;

TEST(PathExtension, IsTheTextAfterTheLastDotOfTheLastComponent) {
    struct Case {
        const char* path;
        std::optional<std::string_view> extension;
    };
    // The position of the last "." decides: in "..png" it is at index 1, so "png" follows, while
    // in ".png" it is at index 0 and there is no extension. The case of the letters is kept, so
    // "PNG" stays "PNG". For "/" nothing is left once the final slash is removed.
    const Case kCases[] = {
        {"shot.png", "png"},      {"/home/a/shot.PNG", "PNG"},  {"a.tar.gz", "gz"},
        {"dir/shot.png/", "png"},                                // a final "/" is ignored
        {"..png", "png"},         {"dir.d/shot", std::nullopt},  // the "." is in a directory
        {"shot", std::nullopt},   {".png", std::nullopt},       {"dir/.png", std::nullopt},
        {"name.", std::nullopt},  {"a.b.", std::nullopt},       {"..", std::nullopt},
        {"dir/..", std::nullopt}, {".", std::nullopt},          {"", std::nullopt},
        {"/", std::nullopt},
    };
    // The returned view points into the path given, here a string literal, so it is still valid
    // when compared.
    for (const Case& c : kCases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

class DecodeImagePath : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/decode-path-XXXXXX";
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array, not a pointer to a literal.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Runs even when a failed ASSERT ended the test body early, and removes subdirectories as well
    // as files.
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the full path for decode_image_path. The stream is closed as the function returns,
    // so the caller finds the bytes flushed. An empty vector still creates the file, with length
    // zero.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path file = dir_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

    fs::path dir_;
};

// What is placed under a case's name before it is opened; kNothing leaves the name absent, so the
// open itself fails.
enum class Content { kPng, kJpeg, kText, kDirectory, kNothing };

TEST_F(DecodeImagePath, TheNameAloneChoosesTheDecoder) {
    // 3 x 2 pixels of three samples make the 18 values. The JPEG below is 5 x 4, so the size of
    // the loaded image tells which one was decoded.
    const auto png =
        test::png_file({.width = 3, .height = 2, .samples = std::vector<std::uint16_t>(18, 50)});
    const auto jpeg = test::jpeg_file(5, 4);
    const std::vector<std::uint8_t> text = {'h', 'i', '\n'};
    struct Case {
        const char* name;
        Content content;
        const char* error;  // nullptr: the image loads
    };
    // An unsupported format is shown by its table name ("gif" gives Gif), an unknown extension as
    // the user typed it (TxT). The three bytes of short.png are fewer than a PNG signature, hence
    // the end-of-file text. A directory can be opened read-only, so the folder.png error arises at
    // reading, after the extension has been accepted.
    const Case kCases[] = {
        {"shot.png", Content::kPng, nullptr},
        {"shot.PNG", Content::kPng, nullptr},
        {"shot.apng", Content::kPng, nullptr},
        {"photo.JPG", Content::kJpeg, nullptr},
        {"photo.jpeg", Content::kJpeg, nullptr},
        {"photo.Jfif", Content::kJpeg, nullptr},
        // The contents are never looked at to choose.
        {"photo-named.png", Content::kJpeg, "invalid PNG image: Not a PNG file"},
        {"shot-named.jpg", Content::kPng,
         "invalid JPEG image: Not a JPEG file: starts with 0x89 0x50"},
        {"shot", Content::kPng, "The image format could not be determined"},
        {".png", Content::kPng, "The image format could not be determined"},
        {"name.", Content::kPng, "The image format could not be determined"},
        {"anim.gif", Content::kPng, "The image format Gif is not supported"},
        {"shot.WebP", Content::kPng, "The image format WebP is not supported"},
        {"scan.bmp", Content::kPng, "The image format Bmp is not supported"},
        {"scan.tiff", Content::kPng, "The image format Tiff is not supported"},
        {"notes.txt", Content::kText,
         "The file extension txt was not recognized as an image format"},
        {"notes.TxT", Content::kPng,
         "The file extension TxT was not recognized as an image format"},
        {"short.png", Content::kText, "invalid PNG image: unexpected end of file"},
        {"missing.png", Content::kNothing, "No such file or directory (os error 2)"},
        {"folder.png", Content::kDirectory, "Is a directory (os error 21)"},
        // Opening comes first: a missing file of an unknown kind is still a missing file.
        {"missing.txt", Content::kNothing, "No such file or directory (os error 2)"},
    };
    // All cases share one directory, so the names must differ: a "missing" name used by another
    // case would exist.
    for (const Case& c : kCases) {
        const fs::path path = dir_ / c.name;
        switch (c.content) {
            case Content::kPng:
                write(c.name, png);
                break;
            case Content::kJpeg:
                write(c.name, jpeg);
                break;
            case Content::kText:
                write(c.name, text);
                break;
            case Content::kDirectory:
                fs::create_directory(path);
                break;
            case Content::kNothing:
                break;
        }
        const auto image = decode_image_path(path.string());
        if (c.error == nullptr) {
            // The streamed image.error() is evaluated only when the assertion fails, which matters
            // because an expected that holds a value has no error to read.
            ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
            EXPECT_EQ(image->width, c.content == Content::kPng ? 3u : 5u) << c.name;
            EXPECT_EQ(image->height, c.content == Content::kPng ? 2u : 4u) << c.name;
        } else {
            ASSERT_FALSE(image.has_value()) << c.name;
            EXPECT_EQ(image.error(), c.error) << c.name;
        }
    }
}

TEST_F(DecodeImagePath, AnImageOverTheMemoryLimitIsRefused) {
    // Colour type 6 with 16-bit samples takes 8 bytes a pixel: 20000 x 20000 x 8 = 3.2 GB against
    // a limit of 536870912 bytes. The file itself is tiny and starts with a proper signature, so
    // the text comes from the size its header declares, not from the bound on file reads.
    const std::string path = write("huge.png", test::png_claiming({20000, 20000, 16, 6}));
    const auto image = decode_image_path(path);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "Memory limit exceeded");
}

// A file the decoder refuses at its first bytes is refused from those alone, with the answer the
// decoder gives the whole file.
TEST_F(DecodeImagePath, AFileThatStartsWrongGetsTheDecodersOwnAnswer) {
    const auto png =
        test::png_file({.width = 2, .height = 2, .samples = std::vector<std::uint16_t>(12, 50)});
    auto ascii_png = png;
    // Index 4 is the signature's carriage return. The first four bytes still match, so a check of
    // those alone would let this file through.
    ascii_png.erase(ascii_png.begin() + 4);  // "\r\n" became "\n"
    const std::vector<std::uint8_t> zeros(100, 0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The cases cover wrong bytes, starts that are right but too short, and valid images under the
    // other format's extension.
    const Case kCases[] = {
        {"zeros.png", zeros},
        {"zeros.jpg", zeros},
        {"ascii.png", ascii_png},
        {"empty.png", {}},
        {"empty.jpg", {}},
        {"partial-signature.png", {png.begin(), png.begin() + 5}},
        {"one-byte.jpg", {0xFF}},
        {"soi-only.jpg", {0xFF, 0xD8}},
        {"jpeg.png", test::jpeg_file(4, 4)},
        {"png.jpeg", png},
    };
    for (const Case& c : kCases) {
        const bool as_png = std::string_view(c.name).ends_with(".png");
        // The reference answer: the decoder is run directly on the complete bytes, with no file
        // and no look at the first bytes beforehand.
        const auto whole = as_png ? decode_png(c.bytes) : decode_jpeg(c.bytes);
        ASSERT_FALSE(whole.has_value()) << c.name;
        const auto image = decode_image_path(write(c.name, c.bytes));
        ASSERT_FALSE(image.has_value()) << c.name;
        EXPECT_EQ(image.error(), whole.error()) << c.name;
    }

    // Large sparse files of zeros: no block is written, and the answer comes from the first
    // bytes.
    for (const char* name : {"big.png", "big.jpg"}) {
        const fs::path path = dir_ / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extending an empty file this way gives 64 MiB that read back as zeros.
        ASSERT_EQ(::ftruncate(fd, off_t{64} << 20), 0);
        ::close(fd);
    }
    EXPECT_EQ(decode_image_path((dir_ / "big.png").string()).error(),
              "invalid PNG image: Not a PNG file");
    // The JPEG text quotes the file's first two bytes, so it reads 0x00 0x00 here and 0x89 0x50
    // for a PNG under a JPEG name.
    EXPECT_EQ(decode_image_path((dir_ / "big.jpg").string()).error(),
              "invalid JPEG image: Not a JPEG file: starts with 0x00 0x00");
}

}  // namespace
}  // namespace veilmark
