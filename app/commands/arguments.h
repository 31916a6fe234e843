#pragma once
// Reading a command's arguments by key. Every argument is required; keys a command does not
// read are ignored. An error text names the key and the command and ends with what was wrong.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/json.h"
#include "app/commands/records.h"

namespace veilmark::app {

struct ArgumentReader {
    std::string_view command;
    const RequestJson& args;

    // A JSON string.
    std::expected<std::string, std::string> text(std::string_view key) const;
    // A JSON integer from 0 to 2^64 - 1; 3.0 and -1 are refused.
    std::expected<std::uint64_t, std::string> revision(std::string_view key) const;
    // Any JSON number, as a 64-bit float.
    std::expected<double, std::string> number(std::string_view key) const;
    // An array of strings.
    std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
    // An object whose values are all strings, in byte order of their keys.
    std::expected<std::vector<std::pair<std::string, std::string>>, std::string> text_map(
        std::string_view key) const;
    // An array of region records.
    std::expected<std::vector<RegionDto>, std::string> regions(std::string_view key) const;
};

}  // namespace veilmark::app
