#pragma once
// Validators confirm that a detector's span is a real value of its kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veilmark {

bool is_valid_ipv4(std::string_view text);

// a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d; absent when the text is not a valid IPv4 address.
std::optional<std::uint32_t> ipv4_to_u32(std::string_view text);

struct Ipv6Groups {
    bool valid = false;
    std::size_t count = 0;
};

// One side of a "::" (or a whole address without one): its 16-bit groups, an embedded IPv4
// address at the end counting as two.
Ipv6Groups count_ipv6_groups(std::string_view side);

bool is_valid_ipv6(std::string_view text);

// False when the last label is a common file-name extension: the hostname pattern also
// matches file names such as report.pdf.
bool is_plausible_hostname(std::string_view text);

bool is_valid_iban(std::string_view text);

bool is_valid_card_number(std::string_view text);

bool is_real_mac_user(std::string_view name);

bool is_real_windows_user(std::string_view name);

}  // namespace veilmark
