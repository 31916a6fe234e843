#include "base/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace veilmark {
namespace {

namespace fs = std::filesystem;

class FileRead : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/file-read-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const char* name, std::string_view content) {
        const fs::path file = dir_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return file;
    }

    fs::path dir_;
};

TEST_F(FileRead, ReadsRegularFilesAndRefusesEverythingElse) {
    const fs::path file = write("data.bin", std::string_view("ab\0c", 4));
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto bytes = read_regular_file(file);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'a', 'b', 0, 'c'}));

    // A FIFO without a writer must be refused, not waited on.
    EXPECT_EQ(read_regular_file(fifo).error(), "not a regular file");
    EXPECT_EQ(read_regular_file(dir_).error(), "not a regular file");
    EXPECT_EQ(read_regular_file("/dev/null").error(), "not a regular file");
    EXPECT_TRUE(read_regular_file((dir_ / "missing").string())
                    .error()
                    .starts_with("cannot open the file: "));
}

TEST_F(FileRead, AFileOverTheLimitIsRefusedBeforeReading) {
    // A sparse file: its size is declared, no block is written, so the test costs no disk.
    const fs::path huge = dir_ / "sparse-3GiB.bin";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
    EXPECT_EQ(read_regular_file(huge).error(),
              "file is too large (3221225472 bytes; the limit is 1073741824 bytes)");

    const fs::path ten = write("ten.bin", "0123456789");
    EXPECT_EQ(read_regular_file(ten, 10).value().size(), 10u);
    EXPECT_EQ(read_regular_file(ten, 9).error(),
              "file is too large (10 bytes; the limit is 9 bytes)");
}

TEST_F(FileRead, AFileHoldingMoreThanItsSizeSaysStopsAtTheLimit) {
    // The system reports a size of 0 for this file yet reads out several hundred bytes, as a
    // file growing between the size check and the read would.
    const auto status = read_regular_file("/proc/self/status", 16);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "file is too large (more than 16 bytes)");
}

TEST_F(FileRead, TheHeadIsReadWithTheSameRefusalsAndLeavesTheOffset) {
    const fs::path file = write("data.bin", "0123456789");
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::uint8_t head[4] = {};
    ASSERT_EQ(read_file_head(fd, head).value(), 4u);
    EXPECT_EQ(std::string(head, head + 4), "0123");
    std::uint8_t more[16] = {};
    ASSERT_EQ(read_file_head(fd, more).value(), 10u);  // a short file gives what it has
    // The whole read after it still starts at the first byte.
    EXPECT_EQ(read_open_file(fd).value().size(), 10u);
    EXPECT_EQ(read_file_head(fd, head, 9).error().kind, FileReadError::Kind::TooLarge);
    ::close(fd);

    const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(read_file_head(dir, head).error().kind, FileReadError::Kind::NotRegular);
    ::close(dir);
}

}  // namespace
}  // namespace veilmark
