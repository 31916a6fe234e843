#include "ocr_engine/lookalikes.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/detection/validators.h"

namespace veilmark::ocr_engine {
namespace {

bool is_upper(char32_t c) {
    return c >= U'A' && c <= U'Z';
}
bool is_lower(char32_t c) {
    return c >= U'a' && c <= U'z';
}
bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool is_alnum(char32_t c) {
    return is_upper(c) || is_lower(c) || is_digit(c);
}
bool is_hex(char32_t c) {
    return is_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

// The hex digit a character is read as in a hex-only value, or nothing.
std::optional<char32_t> as_hex(char32_t c) {
    if (is_hex(c)) return c;
    if (c == U'l' || c == U'I' || c == U'|') return U'1';
    if (c == U'O' || c == U'o') return U'0';
    return std::nullopt;
}

struct HexShape {
    std::u32string_view pattern;     // "x" a hex digit, "-" a separator
    std::u32string_view separators;  // the ones the shape allows, one for all of a value
    // Characters that make the value part of a longer token, beside letters and digits.
    std::u32string_view joining;
};

// A UUID, and a MAC address with colons or dashes, bounded as the detectors bound them.
constexpr HexShape kUuid{U"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", U"-", U"_-"};
constexpr HexShape kMac{U"xx-xx-xx-xx-xx-xx", U":-", U"_:-"};

bool joins(char32_t c, const HexShape& shape) {
    return is_alnum(c) || shape.joining.find(c) != std::u32string_view::npos;
}

// The value of the shape at `from` with every look-alike read as its hex digit, or nothing.
std::optional<std::u32string> hex_value_at(const std::u32string& text, std::size_t from,
                                           const HexShape& shape) {
    const std::size_t size = shape.pattern.size();
    if (from + size > text.size()) return std::nullopt;
    if (from > 0 && joins(text[from - 1], shape)) return std::nullopt;
    if (from + size < text.size() && joins(text[from + size], shape)) return std::nullopt;
    std::u32string value = text.substr(from, size);
    const char32_t separator = value[shape.pattern.find(U'-')];
    if (shape.separators.find(separator) == std::u32string_view::npos) return std::nullopt;
    for (std::size_t i = 0; i < size; ++i) {
        if (shape.pattern[i] == U'-') {
            if (value[i] != separator) return std::nullopt;
            continue;
        }
        const auto hex = as_hex(value[i]);
        if (!hex) return std::nullopt;
        value[i] = *hex;
    }
    return value;
}

void settle_hex_values(std::u32string& text) {
    for (std::size_t from = 0; from < text.size(); ++from) {
        for (const HexShape* shape : {&kUuid, &kMac}) {
            if (const auto value = hex_value_at(text, from, *shape)) {
                text.replace(from, value->size(), *value);
                from += value->size() - 1;
                break;
            }
        }
    }
}

// Runs of ASCII letters and digits, as [begin, end) pairs, in order.
template <typename Visit>
void for_each_alnum_run(const std::u32string& text, Visit visit) {
    for (std::size_t begin = 0; begin < text.size();) {
        if (!is_alnum(text[begin])) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < text.size() && is_alnum(text[end])) ++end;
        visit(begin, end);
        begin = end;
    }
}

constexpr std::size_t kMinCapitalsRun = 10;
constexpr std::size_t kMaxLowerLInCapitals = 3;

void settle_capitals(std::u32string& text) {
    for_each_alnum_run(text, [&](std::size_t begin, std::size_t end) {
        if (end - begin < kMinCapitalsRun) return;
        std::size_t capitals = 0, lower_l = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (is_upper(text[i])) ++capitals;
            if (text[i] == U'l') {
                ++lower_l;
            } else if (is_lower(text[i])) {
                return;
            }
        }
        if (lower_l == 0 || lower_l > kMaxLowerLInCapitals || capitals < 2 * lower_l) return;
        for (std::size_t i = begin; i < end; ++i)
            if (text[i] == U'l') text[i] = U'I';
    });
}

// The IBAN's characters: two capitals, two check digits, then capitals and digits.
enum class Slot { Letter, Digit, Either };

Slot slot_at(std::size_t i) {
    if (i < 2) return Slot::Letter;
    if (i < 4) return Slot::Digit;
    return Slot::Either;
}

bool fits(char32_t c, Slot slot) {
    switch (slot) {
        case Slot::Letter:
            return is_upper(c);
        case Slot::Digit:
            return is_digit(c);
        case Slot::Either:
            return is_upper(c) || is_digit(c);
    }
    return false;
}

// Capitals and the digits drawn like them.
constexpr std::pair<char32_t, char32_t> kLookalikes[] = {{U'O', U'0'}, {U'I', U'1'}, {U'S', U'5'},
                                                         {U'B', U'8'}, {U'Z', U'2'}, {U'G', U'6'}};

std::optional<char32_t> digit_like(char32_t capital) {
    for (const auto& [letter, digit] : kLookalikes)
        if (capital == letter) return digit;
    return std::nullopt;
}

// The look-alike a capital or digit the slot allows may have been read for.
std::optional<char32_t> swapped(char32_t c) {
    for (const auto& [letter, digit] : kLookalikes) {
        if (c == letter) return digit;
        if (c == digit) return letter;
    }
    return std::nullopt;
}

// What a character the slot forbids is read as instead: at most two readings.
std::u32string forced_readings(char32_t c, Slot slot) {
    // A lower-case letter stands for its capital; "l" and "|" are the capital I's stroke.
    const char32_t capital = c == U'l' || c == U'|' ? U'I' : is_lower(c) ? c - U'a' + U'A' : c;
    const auto digit = digit_like(capital);
    switch (slot) {
        case Slot::Digit:
            return digit ? std::u32string(1, *digit) : U"";
        case Slot::Letter:
            if (is_upper(capital)) return std::u32string(1, capital);
            if (const auto letter = swapped(c); letter && is_upper(*letter))
                return std::u32string(1, *letter);
            return U"";
        case Slot::Either:
            if (!is_upper(capital)) return U"";
            return digit ? std::u32string{capital, *digit} : std::u32string(1, capital);
    }
    return U"";
}

constexpr std::size_t kMinIban = 15;
constexpr std::size_t kMaxIban = 34;
constexpr std::size_t kMaxForced = 2;
constexpr std::size_t kMaxChanges = 2;

bool holds(const std::u32string& run) {
    std::string ascii(run.size(), ' ');
    for (std::size_t i = 0; i < run.size(); ++i) ascii[i] = static_cast<char>(run[i]);
    return is_valid_iban(ascii);
}

// The one reading of an IBAN-shaped run that holds, or nothing.
std::optional<std::u32string> settled_iban(const std::u32string& run) {
    std::vector<std::size_t> forced;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (fits(run[i], slot_at(i))) continue;
        if (forced.size() == kMaxForced || forced_readings(run[i], slot_at(i)).empty())
            return std::nullopt;
        forced.push_back(i);
    }
    // Every way to read the forbidden characters; at most two positions of two readings each.
    std::vector<std::u32string> bases{run};
    for (const std::size_t i : forced) {
        std::vector<std::u32string> next;
        for (const std::u32string& base : bases) {
            for (const char32_t c : forced_readings(run[i], slot_at(i))) {
                next.push_back(base);
                next.back()[i] = c;
            }
        }
        bases = std::move(next);
    }
    // Positions past the check digits whose character a look-alike may stand for.
    std::vector<std::size_t> swappable;
    for (std::size_t i = 4; i < run.size(); ++i)
        if (swapped(run[i]) && std::find(forced.begin(), forced.end(), i) == forced.end())
            swappable.push_back(i);
    // The fewest further changes first: a reading that holds with fewer is the likelier one, and
    // two that hold with as few leave the run as it was.
    std::optional<std::u32string> found;
    bool unsure = false;
    const auto consider = [&](std::u32string reading, std::initializer_list<std::size_t> at) {
        for (const std::size_t i : at) reading[i] = *swapped(reading[i]);
        if (!holds(reading)) return;
        if (found && *found != reading) unsure = true;
        found = std::move(reading);
    };
    const std::size_t m = swappable.size();
    for (std::size_t changes = 0; changes <= kMaxChanges && !found; ++changes) {
        for (const std::u32string& base : bases) {
            if (changes == 0) consider(base, {});
            for (std::size_t a = 0; changes > 0 && a < m; ++a) {
                if (changes == 1) consider(base, {swappable[a]});
                for (std::size_t b = a + 1; changes == 2 && b < m; ++b)
                    consider(base, {swappable[a], swappable[b]});
            }
        }
        if (unsure) return std::nullopt;
    }
    return found;
}

void settle_ibans(std::u32string& text) {
    for_each_alnum_run(text, [&](std::size_t begin, std::size_t end) {
        if (end - begin < kMinIban || end - begin > kMaxIban) return;
        if (const auto reading = settled_iban(text.substr(begin, end - begin)))
            text.replace(begin, end - begin, *reading);
    });
}

}  // namespace

void settle_lookalikes(std::vector<EngineChar>& chars) {
    std::u32string text(chars.size(), U' ');
    for (std::size_t i = 0; i < chars.size(); ++i) text[i] = chars[i].ch;
    settle_hex_values(text);
    settle_capitals(text);
    settle_ibans(text);
    for (std::size_t i = 0; i < chars.size(); ++i) chars[i].ch = text[i];
}

}  // namespace veilmark::ocr_engine
