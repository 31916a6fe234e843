// Reading a request from its text: what the page sends is read as sent, and what no page sends
// (too large, too deep, numbers out of range) is refused with a text that never quotes it.

#include "app/commands/request_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veilmark::app {
namespace {

// Stands in for a value a request might carry; no refusal may repeat it.
const std::string kMarker = std::string("mark") + "er-5k2p";

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A request whose arguments are `args`, written as given.
std::string request_with(std::string_view args) {
    return R"({"cmd":"profiles","args":)" + std::string(args) + "}";
}

// Arguments that nest `levels` arrays; with the request around them, one level more.
std::string nested_arrays(std::size_t levels) {
    return repeated("[", levels) + repeated("]", levels);
}

// {"a":{"a":...{}...}}, `levels` objects.
std::string nested_objects(std::size_t levels) {
    return repeated(R"({"a":)", levels - 1) + "{}" + repeated("}", levels - 1);
}

// An object of `count` keys in byte order, so that reading it back writes the same text.
std::string many_keys(std::size_t count) {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        out += (i ? ",\"k" : "\"k") + std::string(6 - n.size(), '0') + n + "\":\"v\"";
    }
    return out + "}";
}

// A request of exactly `size` bytes, its arguments one string of padding.
std::string request_of_size(std::size_t size) {
    const std::string frame = request_with(R"({"pad":""})");
    return request_with(R"({"pad":")" + std::string(size - frame.size(), 'x') + R"("})");
}

TEST(RequestReader, HostileRequestsAreRefusedWithoutQuotingThem) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::string too_deep =
        "Malformed request: nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
    const Case kCases[] = {
        {"arrays nested 100,000 deep", request_with(nested_arrays(100'000)), too_deep},
        {"objects nested 100,000 deep", request_with(nested_objects(100'000)), too_deep},
        {"one level over the depth limit", request_with(nested_arrays(kMaxRequestDepth)), too_deep},
        {"a number over the float range",
         request_with(R"({"k":")" + kMarker + R"(","quality":1e999})"),
         "Malformed request: a number beyond the range of a 64-bit float (at byte 59)"},
        {"a negative number over the float range", request_with(R"({"snapshotId":-1e400})"),
         "Malformed request: a number beyond the range of a 64-bit float (at byte 45)"},
        {"an integer of 400 digits", request_with(R"({"revision":1)" + repeated("0", 400) + "}"),
         "Malformed request: a number beyond the range of a 64-bit float (at byte 438)"},
        {"one byte over the size limit", request_of_size(kMaxRequestBytes + 1),
         "Request too large: more than 16 MiB"},
        {"not JSON", R"({"cmd":"open_image","args":{"path":")" + kMarker,
         "Malformed request: not valid JSON (at byte 48)"},
        {"text after the request", request_with("{}") + " " + kMarker,
         "Malformed request: not valid JSON (at byte 30)"},
        {"not an object", "[\"" + kMarker + "\"]", "Malformed request: not a JSON object"},
        {"no command", R"({"args":{}})", "Malformed request: no \"cmd\" string"},
        {"a command that is no string", R"({"cmd":7})", "Malformed request: no \"cmd\" string"},
    };
    for (const Case& c : kCases) {
        const auto request = read_request(c.text);
        ASSERT_FALSE(request.has_value()) << c.name;
        EXPECT_EQ(request.error(), c.error) << c.name;
        EXPECT_EQ(request.error().find(kMarker), std::string::npos) << c.name;
    }
}

TEST(RequestReader, RequestsWithinTheLimitsAreReadAsSent) {
    struct Case {
        const char* name;
        std::string text;
        std::string command;
        std::string args;  // as written back
    };
    const std::string deepest_args = nested_arrays(kMaxRequestDepth - 1);
    const std::string keys = many_keys(200'000);
    const std::string largest = request_of_size(kMaxRequestBytes);
    const Case kCases[] = {
        {"nested up to the depth limit", request_with(deepest_args), "profiles", deepest_args},
        {"200,000 keys", request_with(keys), "profiles", keys},
        {"exactly the size limit", largest, "profiles", largest.substr(25, largest.size() - 26)},
        {"a number below the float range reads as zero", request_with(R"({"q":1e-400})"),
         "profiles", R"({"q":0.0})"},
        {"no arguments", R"({"cmd":"session_clear"})", "session_clear", "{}"},
        {"arguments that are no object, kept for the command to refuse",
         R"({"cmd":"analyze","args":[1]})", "analyze", "[1]"},
        {"a repeated key keeps its last value",
         R"({"cmd":"x","args":{"a":1,"a":2},"cmd":"profiles"})", "profiles", R"({"a":2})"},
    };
    for (const Case& c : kCases) {
        const auto request = read_request(c.text);
        ASSERT_TRUE(request.has_value()) << c.name << ": " << request.error();
        EXPECT_EQ(request->command, c.command) << c.name;
        EXPECT_TRUE(request->args.dump() == c.args) << c.name;
    }
}

}  // namespace
}  // namespace veilmark::app
