#pragma once
// What is never worth redacting: the user's allowlisted values of this session and values that
// are harmless by construction (documentation and loopback addresses, version numbers, reserved
// example domains, and optionally the private IPv4 ranges).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/detection/kinds.h"

namespace veilmark {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// A hash set of owned texts that can be queried with a string_view.
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

struct Allowlist {
    StringSet values;  // every entry lower-cased (full Unicode lower-casing)
    bool allow_private_ips = false;

    // True when `values` holds the lower-cased `value` exactly (no prefix or pattern matching).
    bool contains_value(std::string_view value) const;
};

// Builds an allowlist from the user's entries as typed: each is lower-cased, duplicates collapse.
Allowlist make_allowlist(const std::vector<std::string>& entries, bool allow_private_ips);

// True when a built-in rule of `kind` drops the match `value` found at [start, end) of `line`.
bool is_allowlisted(DetectorKind kind, std::string_view value, std::string_view line,
                    std::size_t start, std::size_t end, bool allow_private_ips);

// Compares bytes exactly: pass lower-cased text.
bool is_reserved_domain(std::string_view domain);

}  // namespace veilmark
