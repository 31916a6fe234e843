// The tool's line protocol: every request line gets one answer line, whatever its shape, and the
// tool goes on after a bad one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cmd/tests/tool_process.h"

namespace veilmark::cmd::testing {
namespace {

// Stands in for a value a malformed line might carry; no answer may repeat it.
const std::string kMarker = std::string("mark") + "er-7f3q";

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A request nested `levels` deep inside its arguments.
std::string deeply_nested(std::size_t levels) {
    return R"({"cmd":"profiles","args":{"x":)" + repeated("[", levels) + repeated("]", levels) +
           "}}";
}

// A request line of `size` bytes that carries the marker at its start.
std::string line_of_size(std::size_t size) {
    std::string line =
        R"({"cmd":"write_text_file","args":{"path":"out.txt","contents":")" + kMarker;
    line.resize(size - 3, 'x');
    return line + "\"}}";
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::vector<std::string> answers;  // each answer starts with its text; "=" in front: exactly
};

const Case kCases[] = {
    {"ProfilesWithoutArgs",
     {},
     {R"({"cmd":"profiles"})"},
     {R"({"ok":true,"value":[{"id":"pentest-report","name":)"}},
    {"UnknownCommandIsNotHandled",
     {},
     {R"({"cmd":"no_such_command","args":{}})"},
     {"={\"handled\":false}"}},
    {"BadJsonThenAGoodLine",
     {},
     {R"({"cmd":"open_image","args":{"path":")" + kMarker, R"({"cmd":"take_pending_open"})"},
     {R"j(={"ok":false,"error":"Malformed request: not valid JSON (at byte 48)"})j",
      R"(={"ok":true,"value":null})"}},
    {"LinesThatAreNoRequest",
     {},
     {"[\"" + kMarker + "\"]", R"({"cmd":7})", R"({"args":{}})", R"({"cmd":"profiles","args":[1]})",
      "   ", R"({"cmd":"session_clear"})"},
     {R"(={"ok":false,"error":"Malformed request: not a JSON object"})",
      R"(={"ok":false,"error":"Malformed request: no \"cmd\" string"})",
      R"(={"ok":false,"error":"Malformed request: no \"cmd\" string"})",
      R"(={"ok":false,"error":"Malformed request: \"args\" is not an object"})",
      R"(={"ok":true,"value":null})"}},
    {"ArgumentErrorsNameKeyAndCommand",
     {},
     {R"({"cmd":"open_image"})", R"({"cmd":"analyze","args":{"revision":1.5}})"},
     {R"(={"ok":false,"error":"Invalid argument \"path\" of command \"open_image\": missing required key path"})",
      R"(={"ok":false,"error":"Invalid argument \"revision\" of command \"analyze\": invalid type: floating point number, expected a non-negative integer"})"}},
    {"PendingOpenIsHandedOverOnce",
     {"--pending", "/pictures/shot.png"},
     {R"({"cmd":"take_pending_open"})", R"({"cmd":"take_pending_open"})"},
     {R"(={"ok":true,"value":"/pictures/shot.png"})", R"(={"ok":true,"value":null})"}},
    {"HostileRequestsAreRefusedAndTheToolGoesOn",
     {},
     {deeply_nested(100'000),
      R"({"cmd":"export_image","args":{"snapshotId":"s","format":"png","quality":1e999,)"
      R"("outPath":"o.png"}})",
      R"({"cmd":"finish_export","args":{"snapshotId":-1e400}})", line_of_size((16 << 20) + 1),
      R"({"cmd":"take_pending_open"})"},
     {R"(={"ok":false,"error":"Malformed request: nested deeper than 64 levels"})",
      R"j(={"ok":false,"error":"Malformed request: a number beyond the range of a 64-bit float (at byte 77)"})j",
      R"j(={"ok":false,"error":"Malformed request: a number beyond the range of a 64-bit float (at byte 50)"})j",
      R"(={"ok":false,"error":"Request too large: more than 16 MiB"})",
      R"(={"ok":true,"value":null})"}},
    {"NoClipboardWithoutAFile",
     {},
     {R"({"cmd":"paste_image"})"},
     {R"(={"ok":false,"error":"The selected clipboard is not supported with the current system configuration."})"}},
};

TEST(CmdProtocol, EveryLineIsAnswered) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ToolProcess tool(c.args);
        for (const std::string& line : c.lines) tool.send(line);
        EXPECT_EQ(tool.wait(), 0) << tool.error_output();
        ASSERT_EQ(tool.rest().size(), c.answers.size());
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            const std::string_view want = c.answers[i];
            const std::string& got = tool.rest()[i];
            if (want.starts_with('=')) {
                EXPECT_EQ(got, want.substr(1));
            } else {
                EXPECT_TRUE(got.starts_with(want)) << got;
            }
            EXPECT_EQ(got.find(kMarker), std::string::npos) << got;
        }
    }
}

// A screenshot tool that talks on its standard output: the answers stay one JSON line each, and
// what it said goes to standard error.
TEST(CmdProtocol, ScreenshotToolOutputStaysOffTheAnswers) {
    ScratchDir bin;
    const auto script = [&](const char* name, const std::string& body) {
        const std::string path = bin.file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    };
    // The first tool of the list, so that it is the one chosen whatever the machine has.
    script("slurp", "echo '0,0 8x8'\n");
    script("grim", "echo 'grim: capture saved'\ncp '" VEILMARK_SAMPLES_DIR
                   "/terminal-secrets.png' \"$3\"\n");
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", (bin.file("") + ":/usr/bin:/bin").c_str(), 1);
    ToolProcess tool({});
    setenv("PATH", saved.c_str(), 1);

    tool.send(R"({"cmd":"capture_screenshot"})");
    EXPECT_EQ(tool.wait(), 0) << tool.error_output();
    ASSERT_FALSE(tool.rest().empty());
    // Only evaluated when there is more than one line: the first extra line is shown.
    ASSERT_EQ(tool.rest().size(), 1u) << tool.rest()[1];
    const Json answer = Json::parse(tool.rest().front());
    EXPECT_EQ(answer["ok"], true) << tool.rest().front().substr(0, 200);
    EXPECT_EQ(answer["value"]["path"], "(capture)");
    EXPECT_NE(tool.error_output().find("grim: capture saved"), std::string::npos)
        << tool.error_output();
}

TEST(CmdProtocol, FailedWriteEndsTheToolWithAMessage) {
    ToolProcess tool({}, "/dev/full");
    tool.send(R"({"cmd":"profiles"})");
    EXPECT_EQ(tool.wait(), 1);
    EXPECT_TRUE(tool.error_output().starts_with("veilmark-cmd: cannot write to standard output"))
        << tool.error_output();
}

TEST(CmdProtocol, UnknownOptionIsAUsageError) {
    ToolProcess tool({"--bogus"});
    EXPECT_EQ(tool.wait(), 2);
    EXPECT_TRUE(tool.error_output().starts_with("usage: veilmark-cmd")) << tool.error_output();
}

}  // namespace
}  // namespace veilmark::cmd::testing
