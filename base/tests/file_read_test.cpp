#include "base/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace veilmark {
namespace {

namespace fs = std::filesystem;

TEST(FileRead, ReadsRegularFilesAndRefusesEverythingElse) {
    const fs::path dir = fs::temp_directory_path() / ("file-read-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "data.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.write("ab\0c", 4);
    }
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto bytes = read_regular_file(file);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'a', 'b', 0, 'c'}));

    // A FIFO without a writer must be refused, not waited on.
    EXPECT_EQ(read_regular_file(fifo).error(), "not a regular file");
    EXPECT_EQ(read_regular_file(dir).error(), "not a regular file");
    EXPECT_EQ(read_regular_file("/dev/null").error(), "not a regular file");
    EXPECT_TRUE(read_regular_file((dir / "missing").string())
                    .error()
                    .starts_with("cannot open the file: "));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace veilmark
