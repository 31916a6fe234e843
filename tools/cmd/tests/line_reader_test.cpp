// Lines read with a bound: each line whole up to the bound, a longer one skipped to its end and
// the next line read after it, whatever the line lengths are against the read buffer's size.

#include "tools/cmd/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace veilmark::cmd {
namespace {

// Each outcome, with the line's length where there is one: "line 3", "too long", "end".
std::vector<std::string> read_all(const std::string& input, std::size_t max_bytes) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return {"no temporary file"};
    std::fwrite(input.data(), 1, input.size(), file);
    std::fflush(file);
    std::rewind(file);
    LineReader reader(fileno(file), max_bytes);
    std::vector<std::string> out;
    std::string line;
    for (;;) {
        const auto outcome = reader.next(line);
        if (outcome == LineReader::Outcome::Line) {
            out.push_back("line " + std::to_string(line.size()));
        } else if (outcome == LineReader::Outcome::TooLong) {
            out.push_back("too long");
        } else {
            out.push_back(outcome == LineReader::Outcome::End ? "end" : "failed");
            break;
        }
    }
    std::fclose(file);
    return out;
}

TEST(LineReader, LinesUpToTheBoundAndPastIt) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t max_bytes;
        std::vector<std::string> outcomes;
    };
    const std::string a200k(200'000, 'a');
    const Case kCases[] = {
        {"nothing", "", 10, {"end"}},
        {"an empty line", "\n", 10, {"line 0", "end"}},
        {"a last line without a line feed", "ab\ncd", 10, {"line 2", "line 2", "end"}},
        {"exactly the bound", std::string(10, 'x') + "\nz\n", 10, {"line 10", "line 1", "end"}},
        {"one byte over the bound",
         std::string(11, 'x') + "\nz\n",
         10,
         {"too long", "line 1", "end"}},
        {"over the bound at the end of the input",
         "z\n" + std::string(11, 'x'),
         10,
         {"line 1", "too long", "end"}},
        // Longer than the read buffer: the line is put together across reads.
        {"across reads",
         a200k + "\n" + a200k + "\n",
         200'000,
         {"line 200000", "line 200000", "end"}},
        {"skipped across reads", a200k + "\nz\n", 100'000, {"too long", "line 1", "end"}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(read_all(c.input, c.max_bytes), c.outcomes) << c.name;
    }
}

}  // namespace
}  // namespace veilmark::cmd
