/*
 * Turns one command's JSON arguments into typed values, or into an error text ready to be shown.
 * Each reader follows the same path: find_argument looks the key up, the reader checks the JSON
 * kind, and the converted value is copied out. A failure at either step is worded by
 * argument_error, so a caller can pass the text on unchanged. The readers change nothing and do
 * not depend on each other, so a command may call them in any order.
 */
#include "app/commands/arguments.h"

#include <string>

namespace veilmark::app {
namespace {

// Every argument error reads the same way, so the page and the log can tell which argument of
// which command was wrong without seeing its value.
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view description) {
    // For key "path" of command "open_image" with no such key, the whole text is: Invalid argument
    // "path" of command "open_image": missing required key path.
    std::string text = "Invalid argument \"";
    text += key;
    text += "\" of command \"";
    text += command;
    text += "\": ";
    text += description;
    return text;
}

// The value under `key`, or the missing-key error. Arguments that are no object hold no key.
std::expected<const RequestJson*, std::string> find_argument(std::string_view command,
                                                             const RequestJson& args,
                                                             std::string_view key) {
    // The pointer handed back leads into `args`, so it is good only while the caller's JSON lives.
    // A key that is present with a null value counts as found; it is the reader's kind check that
    // then refuses it.
    if (args.is_object()) {
        if (const auto it = args.find(key); it != args.end()) return &*it;
    }
    return std::unexpected(
        argument_error(command, key, "missing required key " + std::string(key)));
}

}  // namespace

std::expected<std::string, std::string> ArgumentReader::text(std::string_view key) const {
    const auto value = find_argument(command, args, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) {
        return std::unexpected(argument_error(command, key, invalid_type(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

std::expected<std::uint64_t, std::string> ArgumentReader::revision(std::string_view key) const {
    const auto value = find_argument(command, args, key);
    if (!value) return std::unexpected(value.error());
    const RequestJson& json = **value;
    constexpr std::string_view kExpected = "a non-negative integer";
    // Only integers written without a fraction or exponent count: a revision compared after a
    // round trip through a float could silently name another image.
    if (json.is_number_unsigned()) return json.get<std::uint64_t>();
    // The unsigned check has to come first, because is_number_integer is true for unsigned values
    // too. 2^63, for instance, would turn negative when read as a signed 64-bit integer and be
    // refused here. A non-negative value reaches this branch only if the JSON stores it as signed.
    if (json.is_number_integer()) {
        const std::int64_t signed_value = json.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
        return std::unexpected(argument_error(
            command, key, "invalid value: negative integer, expected " + std::string(kExpected)));
    }
    return std::unexpected(argument_error(command, key, invalid_type(json, kExpected)));
}

std::expected<double, std::string> ArgumentReader::number(std::string_view key) const {
    const auto value = find_argument(command, args, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_number()) {
        return std::unexpected(argument_error(command, key, invalid_type(**value, "a number")));
    }
    // Integers are accepted as well, so 90 arrives as 90.0; beyond 2^53 an integer may be rounded.
    // No range is checked here, so limits are up to the command.
    return (*value)->get<double>();
}

std::expected<std::vector<std::string>, std::string> ArgumentReader::text_list(
    std::string_view key) const {
    const auto value = find_argument(command, args, key);
    if (!value) return std::unexpected(value.error());
    const RequestJson& json = **value;
    if (!json.is_array()) {
        return std::unexpected(argument_error(command, key, invalid_type(json, "a sequence")));
    }
    std::vector<std::string> texts;
    texts.reserve(json.size());
    // One element of the wrong kind refuses the whole list, and the texts gathered so far are
    // dropped. An empty array is valid and gives an empty list.
    for (const RequestJson& element : json) {
        if (!element.is_string()) {
            return std::unexpected(argument_error(command, key, invalid_type(element, "a string")));
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
ArgumentReader::text_map(std::string_view key) const {
    const auto value = find_argument(command, args, key);
    if (!value) return std::unexpected(value.error());
    const RequestJson& json = **value;
    if (!json.is_object()) {
        return std::unexpected(argument_error(command, key, invalid_type(json, "a map")));
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(json.size());
    for (const auto& [name, element] : json.items()) {
        // As with lists, a single value that is no string refuses the whole map; an empty object
        // gives no pairs.
        if (!element.is_string()) {
            return std::unexpected(argument_error(command, key, invalid_type(element, "a string")));
        }
        pairs.emplace_back(name, element.get<std::string>());
    }
    return pairs;
}

std::expected<std::vector<RegionDto>, std::string> ArgumentReader::regions(
    std::string_view key) const {
    const auto value = find_argument(command, args, key);
    if (!value) return std::unexpected(value.error());
    // read_region_list knows neither key nor command, so its error is only the description part
    // and is wrapped here.
    auto regions = read_region_list(**value);
    if (!regions) return std::unexpected(argument_error(command, key, regions.error()));
    return regions;
}

}  // namespace veilmark::app
