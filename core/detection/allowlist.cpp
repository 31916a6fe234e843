#include "core/detection/allowlist.h"

#include <array>
#include <cstdint>

#include "base/unicode_text.h"
#include "core/detection/regex.h"
#include "core/detection/text_case.h"
#include "core/detection/validators.h"

namespace veilmark {

namespace {

struct Ipv4Range {
    std::string_view base;
    int leading_bits;
    bool private_range;  // applies only when private ranges are allowed
};

// Documentation ranges, loopback, the unspecified address, then the private ranges.
constexpr Ipv4Range kIpv4Ranges[] = {
    {"192.0.2.0", 24, false}, {"198.51.100.0", 24, false}, {"203.0.113.0", 24, false},
    {"127.0.0.0", 8, false},  {"0.0.0.0", 32, false},      {"10.0.0.0", 8, true},
    {"172.16.0.0", 12, true}, {"192.168.0.0", 16, true},
};

constexpr std::string_view kVersionPrefixPattern = R"((?i)(?:^|[^A-Za-z0-9])(?:v|version)\s*$)";
constexpr std::string_view kPrereleaseSuffixPattern = R"((?i)^-(?:rc|beta|alpha))";

const CompiledRegex& version_prefix_regex() {
    static const CompiledRegex regex = CompiledRegex::compile_constant(kVersionPrefixPattern);
    return regex;
}

const CompiledRegex& prerelease_suffix_regex() {
    static const CompiledRegex regex = CompiledRegex::compile_constant(kPrereleaseSuffixPattern);
    return regex;
}

constexpr std::string_view kReservedDomains[] = {"example.com", "example.org", "example.net",
                                                 "localhost",   "test",        "invalid"};
constexpr std::string_view kReservedSuffixes[] = {".example.com", ".example.org", ".example.net",
                                                  ".test", ".invalid"};

// Whether the version-prefix pattern matches `prefix`. A match ends at the end, so it starts
// no earlier than one separator, the word "version" and the trailing white space before it
// (16 bytes cover a four-byte separator and a case-folded long s in the word);
// the search begins there (counting every non-ASCII byte as possible white space) instead of
// at every "v" of a long line, which made a line of many addresses quadratic. The whole prefix
// stays the subject, so "^" still means only its real start.
bool version_word_ends(std::string_view prefix) {
    std::size_t cut = prefix.size();
    while (cut > 0) {
        const auto c = static_cast<unsigned char>(prefix[cut - 1]);
        const bool maybe_space = c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r');
        if (!maybe_space) break;
        --cut;
    }
    cut = cut > 16 ? cut - 16 : 0;
    while (cut > 0 && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80) --cut;
    RegexMatch match;
    return version_prefix_regex().search(prefix, cut, match) == SearchStatus::Found;
}

bool in_range(std::uint32_t address, const Ipv4Range& range) {
    const auto base = ipv4_to_u32(range.base);
    if (!base) return false;
    if (range.leading_bits >= 32) return address == *base;
    return (address ^ *base) < (std::uint32_t{1} << (32 - range.leading_bits));
}

bool ipv4_allowlisted(std::string_view value, std::string_view line, std::size_t start,
                      std::size_t end, bool allow_private_ips) {
    if (const auto address = ipv4_to_u32(value)) {
        for (const Ipv4Range& range : kIpv4Ranges) {
            if (range.private_range && !allow_private_ips) continue;
            if (in_range(*address, range)) return true;
        }
    }
    // A number in a version context ("version 1.2.3.4", "v 1.2.3.4", "1.2.3.4-rc1") is not an
    // address. The prefix is tested as its own text so "$" means the match start. An engine
    // error in either test keeps the address: it can only add a region, never lose one.
    if (start <= line.size() && version_word_ends(line.substr(0, start))) return true;
    if (end <= line.size() &&
        prerelease_suffix_regex().matches_anywhere(line.substr(end)).value_or(false))
        return true;
    return false;
}

}  // namespace

bool Allowlist::contains_value(std::string_view value) const {
    if (values.empty()) return false;
    return values.contains(detail::lower_text(value));
}

Allowlist make_allowlist(const std::vector<std::string>& entries, bool allow_private_ips) {
    Allowlist allowlist;
    allowlist.allow_private_ips = allow_private_ips;
    for (const std::string& entry : entries) allowlist.values.insert(detail::lower_text(entry));
    return allowlist;
}

bool is_reserved_domain(std::string_view domain) {
    for (std::string_view name : kReservedDomains) {
        if (domain == name) return true;
    }
    for (std::string_view suffix : kReservedSuffixes) {
        if (domain.ends_with(suffix)) return true;
    }
    return false;
}

bool is_allowlisted(DetectorKind kind, std::string_view value, std::string_view line,
                    std::size_t start, std::size_t end, bool allow_private_ips) {
    switch (kind) {
        case DetectorKind::Ipv4:
            return ipv4_allowlisted(value, line, start, end, allow_private_ips);
        case DetectorKind::Ipv6: {
            const std::string lowered = detail::lower_text(value);
            return lowered == "::" || lowered == "::1" || lowered.starts_with("2001:db8:") ||
                   lowered.starts_with("2001:0db8:");
        }
        case DetectorKind::Hostname:
            return is_reserved_domain(detail::lower_text(value));
        case DetectorKind::Email: {
            const std::size_t at = value.rfind('@');
            const std::string_view domain =
                at == std::string_view::npos ? value : value.substr(at + 1);
            return is_reserved_domain(detail::lower_text(domain));
        }
        default:
            return false;
    }
}

}  // namespace veilmark
