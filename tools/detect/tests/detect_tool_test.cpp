/*
 * Runs the built detection tool as a child process and checks its output lines and exit status;
 * the last test calls append_json_string directly instead. run_tool hands the input to the tool
 * through a temporary file and splits what comes back into lines. spans_of then parses one such
 * line into short "id=value" texts that compare directly with a literal list. Standard error is
 * discarded, so a test can tell a failure only by exit status and standard output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/detection/scan.h"
#include "tools/detect/json_text.h"

namespace veilmark {
namespace {

struct ToolRun {
    // Stays -1 when the child did not exit normally, for instance when a signal ended it, so it
    // matches none of the statuses the tests expect (0, 1 and 2).
    int exit_code = -1;
    std::vector<std::string> lines;
};

// Runs the tool on `input` with `arguments` (already shell-quoted where needed).
ToolRun run_tool(const std::string& input, const std::string& arguments) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/veilmark-detect-test-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // The shell splits `arguments` into words, which lets one string carry several options. Input
    // comes from a file because popen with "r" gives only the reading end.
    const std::string command =
        std::string(VEILMARK_DETECT_TOOL) + " " + arguments + " < " + path + " 2>/dev/null";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Output is read to its end first, so the child cannot stay blocked on a full pipe while
    // pclose waits for it. pclose answers a wait status, which has to be decoded to get the exit
    // code.
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    unlink(path);
    // `from` is the offset just past the last line feed seen: "ab\n\n" gives "ab" and "" and
    // leaves it at 3. Text after the last line feed never becomes a line but fails the check
    // below. Empty output passes with no lines, which the bad-argument test relies on.
    std::size_t from = 0;
    for (std::size_t at = output.find('\n'); at != std::string::npos;
         at = output.find('\n', from)) {
        run.lines.push_back(output.substr(from, at - from));
        from = at + 1;
    }
    EXPECT_EQ(from, output.size()) << "output must end with a line feed";
    return run;
}

// "id=value" for every span of one output line, in output order.
std::vector<std::string> spans_of(const std::string& json_line) {
    std::vector<std::string> out;
    // Malformed JSON or a missing key throws here, which the test framework reports as a failure,
    // so calling this also checks that the line is valid.
    const auto spans = nlohmann::json::parse(json_line);
    for (const auto& span : spans) {
        out.push_back(span.at("id").get<std::string>() + "=" + span.at("value").get<std::string>());
        // The end is exclusive, so an empty span fails.
        EXPECT_LT(span.at("start").get<std::size_t>(), span.at("end").get<std::size_t>());
    }
    return out;
}

using Texts = std::vector<std::string>;

TEST(DetectTool, OneJsonLinePerInputLine) {
    const std::string input =
        "ssh ops@db.corp.io\n"
        "\n"
        "nothing here\r\n"
        "host 10.1.2.3 and 192.0.2.7 and v 45.4.2.1\n"
        "/Users/alice/Library password: hunter2";  // no final line feed
    const ToolRun run = run_tool(input, "");
    EXPECT_EQ(run.exit_code, 0);
    // The lines are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(run.lines.size(), 5u);
    // Registry order (hostname before email), each detector's spans in span order.
    EXPECT_EQ(spans_of(run.lines[0]), (Texts{"hostname=db.corp.io", "email=ops@db.corp.io"}));
    EXPECT_EQ(run.lines[1], "[]");
    EXPECT_EQ(run.lines[2], "[]");
    EXPECT_EQ(spans_of(run.lines[3]), (Texts{"ipv4=10.1.2.3"}));
    EXPECT_EQ(spans_of(run.lines[4]), (Texts{"passwordInContext=hunter2"}));
    const auto first = nlohmann::json::parse(run.lines[0]);
    // "ssh ops@" takes bytes 0 to 7, so the ten-byte host name covers 8 up to, but not including,
    // 18.
    EXPECT_EQ(first[0].at("start"), 8);
    EXPECT_EQ(first[0].at("end"), 18);
}

TEST(DetectTool, ProfilesAndAllowlist) {
    struct Case {
        const char* arguments;
        Texts expected;
    };
    const std::string line = "10.1.2.3 Build.Corp.IO /Users/alice/x\n";
    // An unknown profile behaves like none. One profile drops the address and another adds the
    // home path, and both ways of passing the value are covered. An allowed value matches in any
    // letter case but only as a whole: "corp.io" does not silence "Build.Corp.IO".
    const Case kCases[] = {
        {"", {"ipv4=10.1.2.3", "hostname=Build.Corp.IO"}},
        {"--profile no-such-profile", {"ipv4=10.1.2.3", "hostname=Build.Corp.IO"}},
        {"--profile client-demo", {"hostname=Build.Corp.IO"}},
        {"--profile=public-blog", {"ipv4=10.1.2.3", "hostname=Build.Corp.IO", "macHomePath=alice"}},
        {"--allow BUILD.corp.io --allow 10.1.2.3", {}},
        {"--allow corp.io", {"ipv4=10.1.2.3", "hostname=Build.Corp.IO"}},
    };
    for (const Case& c : kCases) {
        const ToolRun run = run_tool(line, c.arguments);
        EXPECT_EQ(run.exit_code, 0) << c.arguments;
        ASSERT_EQ(run.lines.size(), 1u) << c.arguments;
        EXPECT_EQ(spans_of(run.lines[0]), c.expected) << c.arguments;
    }
}

TEST(DetectTool, IllFormedInputStillGivesValidJson) {
    // The second line is built with an explicit length, since a plain literal would end at its
    // zero byte. The first has stray bytes at both ends, and its password must survive escaping
    // and parsing with quote, backslash and control byte intact.
    const std::string input =
        std::string("\xff\xfe password: hun\"ter\\2\x01 \xc3\n") + std::string("a\0b", 3) + "\n";
    const ToolRun run = run_tool(input, "");
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(spans_of(run.lines[0]), (Texts{"passwordInContext=hun\"ter\\2\x01"}));
    EXPECT_EQ(run.lines[1], "[]");
}

// A line of exactly `length` bytes that holds one address at its start.
std::string line_of_length(std::size_t length) {
    // The prefix is 14 bytes long; a shorter `length` would cut into the address instead of
    // padding after it.
    std::string line = "host 10.9.8.7 ";
    line.resize(length, 'x');
    return line;
}

TEST(DetectTool, ALineOverTheLimitAnswersAnErrorAndTheRestIsScanned) {
    struct Case {
        const char* name;
        std::string line;
        bool refused;
    };
    // A carriage return before the line feed does not count towards the limit, so each length is
    // tried with and without one.
    const Case kCases[] = {
        {"at the limit", line_of_length(kMaxLineBytes), false},
        {"at the limit before a carriage return", line_of_length(kMaxLineBytes) + "\r", false},
        {"one byte over", line_of_length(kMaxLineBytes + 1), true},
        {"one byte over before a carriage return", line_of_length(kMaxLineBytes + 1) + "\r", true},
        {"a host name of five million labels",
         [] {
             std::string hostile;
             // Gives 10,000,000 bytes before the final "com", far over the limit.
             for (int i = 0; i < 5'000'000; ++i) hostile += "a.";
             return hostile + "com";
         }(),
         true},
    };
    for (const Case& c : kCases) {
        // The line under test sits between two ordinary ones, so the checks show that a refusal
        // takes exactly one output line and scanning goes on after it.
        const ToolRun run = run_tool("host 10.1.2.3\n" + c.line + "\nhost 10.4.5.6", "");
        EXPECT_EQ(run.exit_code, c.refused ? 1 : 0) << c.name;
        ASSERT_EQ(run.lines.size(), 3u) << c.name;
        EXPECT_EQ(spans_of(run.lines[0]), (Texts{"ipv4=10.1.2.3"})) << c.name;
        if (c.refused) {
            // A refused line is answered with an object, where a scanned line gives an array of
            // spans.
            EXPECT_EQ(nlohmann::json::parse(run.lines[1]),
                      nlohmann::json({{"error", "the line is longer than 1048576 bytes"}}))
                << c.name;
        } else {
            EXPECT_EQ(spans_of(run.lines[1]), (Texts{"ipv4=10.9.8.7"})) << c.name;
        }
        EXPECT_EQ(spans_of(run.lines[2]), (Texts{"ipv4=10.4.5.6"})) << c.name;
    }
}

TEST(DetectTool, BadArgumentsFailWithStatusTwo) {
    // The first lacks its value and the second is no option. Status 2 keeps these apart from the 1
    // of a refused line, and nothing is printed even though input was waiting.
    for (const char* arguments : {"--profile", "stray"}) {
        const ToolRun run = run_tool("x\n", arguments);
        EXPECT_EQ(run.exit_code, 2) << arguments;
        EXPECT_TRUE(run.lines.empty()) << arguments;
    }
}

TEST(JsonText, EscapesControlsAndReplacesIllFormedBytes) {
    struct Case {
        std::string bytes;
        std::string json;
    };
    // Control characters and 0x7f come out as four-digit escapes, even the line feed. Well-formed
    // UTF-8 passes unchanged. Each byte of an ill-formed sequence is replaced separately, so the
    // three-byte surrogate gives three replacements.
    const Case kCases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("\n\t\0\x1f\x7f", 5), "\"\\u000a\\u0009\\u0000\\u001f\\u007f\""},
        {"Grüße €𝄞", "\"Grüße €𝄞\""},
        {"\xff", "\"\\ufffd\""},
        {"\xc3", "\"\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
        {"a\xe2\x82", "\"a\\ufffd\\ufffd\""},                      // truncated
    };
    for (const Case& c : kCases) {
        std::string out;
        append_json_string(out, c.bytes);
        EXPECT_EQ(out, c.json);
        EXPECT_TRUE(nlohmann::json::accept(out));
    }
}

}  // namespace
}  // namespace veilmark
