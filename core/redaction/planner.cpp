#include "core/redaction/planner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unicode_text.h"
#include "base/uuid.h"
#include "core/detection/regex.h"
#include "core/detection/scan.h"
#include "core/redaction/orderings.h"

namespace veilmark {

namespace {

// How far a block reaches from its BEGIN or END line when no matching boundary turns up: a
// key far longer than any real one is more likely two unrelated runs of base64.
constexpr std::size_t kMaxBlockReach = 128;

bool is_base64_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// A line that can sit inside a PEM block: the encapsulated headers of an encrypted key, or a
// run of base64. A blank line never continues a block.
bool is_continuation_line(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t.starts_with("Proc-Type:") || t.starts_with("DEK-Info:")) return true;
    return !t.empty() && std::all_of(t.begin(), t.end(), is_base64_byte);
}

// A key's body line with a character or two misread as something base64 has not ("+" read "-"):
// one word of base64 length with at most kMaxMisreadChars other characters. Such lines join a
// key only between its two boundaries.
constexpr std::size_t kMinBodyLength = 16;
constexpr std::size_t kMaxMisreadChars = 2;
// How many such lines one key may hold; more is not a key read with a few faults.
constexpr std::size_t kMaxMisreadLines = 2;

bool is_misread_body(std::string_view t) {
    if (t.size() < kMinBodyLength) return false;
    std::size_t other = 0;
    for (const char c : t) {
        if (c == ' ' || c == '\t') return false;
        if (!is_base64_byte(c) && ++other > kMaxMisreadChars) return false;
    }
    return true;
}

// Editors print a number beside every line of a file, and OCR reads it with the code as one
// line ("29 -----BEGIN ..."). Such a line belongs to a key only when the numbers count on from
// the one beside the key's boundary, so prose that merely opens with a number never joins.
constexpr std::size_t kMaxLineNumberDigits = 6;
// How far apart in reading order two readings of one row may lie.
constexpr std::size_t kRereadReach = 3;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// How many digits open `t` when they are few enough for an editor's line number, else 0.
std::size_t line_number_digits(std::string_view t) {
    std::size_t d = 0;
    while (d < t.size() && is_ascii_digit(t[d])) ++d;
    return d <= kMaxLineNumberDigits ? d : 0;
}

// A line that holds nothing but a line number, as OCR reads an editor's gutter apart from its
// text.
bool is_line_number(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    return !t.empty() && line_number_digits(t) == t.size();
}

// A line that opens with an editor's line number set apart by white space, or holds nothing
// else: the number's digits and the text after them, trimmed. None when the line opens with no
// number, or with one glued to what follows.
struct NumberedLine {
    std::string_view digits;
    std::string_view rest;
};

std::optional<NumberedLine> numbered_line(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    const std::size_t d = line_number_digits(t);
    if (d == 0 || (d < t.size() && t[d] != ' ' && t[d] != '\t')) return std::nullopt;
    return NumberedLine{t.substr(0, d), trim_unicode(t.substr(d))};
}

// The value of a line number's digits: at most six, so it always fits.
std::int64_t number_of(std::string_view digits) {
    std::int64_t number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number;
}

// Where the key's own text begins in a boundary line, and the line number beside it when the
// boundary directly follows one (after white space, or glued to it).
struct BoundaryNumber {
    std::size_t key_from = 0;
    std::optional<std::int64_t> number;
};

BoundaryNumber boundary_number(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    const std::size_t d = line_number_digits(t);
    if (d == 0) return {};
    const std::string_view rest = trim_unicode(t.substr(d));
    if (!rest.starts_with("-----")) return {};
    return {static_cast<std::size_t>(rest.data() - text.data()), number_of(t.substr(0, d))};
}

// The number of a line that is a line number, white space and a continuation, else none.
std::optional<std::int64_t> numbered_continuation(std::string_view text) {
    const auto numbered = numbered_line(text);
    if (!numbered || numbered->rest.empty() || !is_continuation_line(numbered->rest))
        return std::nullopt;
    return number_of(numbered->digits);
}

// The count of an editor's line numbers along a walk through a key. A line without a number (a
// wrapped line, or one whose number OCR glued to the base64) lets the next number move on by
// one more. A number with one digit misread still counts as the one it stands for when its other
// digits confirm it: a lone digit must be the expected one.
struct LineNumbering {
    std::int64_t last = 0;
    std::int64_t step = 1;
    std::int64_t lines_since = 0;

    // Where the key text begins when the line is a number the count expects, white space and a
    // continuation. A number alone also moves the count on: the layout may have set the number
    // apart from its code on some lines and not on others, and it is base64 like the code.
    std::optional<std::size_t> take(std::string_view text) {
        ++lines_since;
        const auto numbered = numbered_line(text);
        if (!numbered || (!numbered->rest.empty() && !is_continuation_line(numbered->rest)))
            return std::nullopt;
        if (!counts_on(numbered->digits)) return std::nullopt;
        if (numbered->rest.empty()) return 0;
        return static_cast<std::size_t>(numbered->rest.data() - text.data());
    }

  private:
    bool counts_on(std::string_view digits) {
        for (const std::size_t allowed_misreads : {0u, 1u}) {
            for (std::int64_t k = 1; k <= lines_since; ++k) {
                const std::int64_t want = last + step * k;
                if (want < 0) break;
                const std::string expected = std::to_string(want);
                if (expected.size() != digits.size()) continue;
                std::size_t misread = 0;
                for (std::size_t c = 0; c < digits.size(); ++c) misread += digits[c] != expected[c];
                if (misread > allowed_misreads || misread == digits.size()) continue;
                last = want;
                lines_since = 0;
                return true;
            }
        }
        return false;
    }
};

// A box says where a character is only when it has an area and a finite position.
bool is_usable_box(const PixelRect& b) {
    return b.w > 0.0 && b.h > 0.0 && std::isfinite(b.x) && std::isfinite(b.y) &&
           std::isfinite(b.w) && std::isfinite(b.h);
}

RedactionRegion make_region(const PixelRect& rect, std::string value, DetectorKind kind,
                            Severity severity, const Profile& profile, PseudonymMap& pseudonyms) {
    RedactionRegion r;
    r.label = assign_labels(pseudonyms, value, kind);
    r.value = std::move(value);
    r.id = new_uuid_v4();
    r.x = rect.x;
    r.y = rect.y;
    r.w = rect.w;
    r.h = rect.h;
    r.style = profile.style;
    r.fill = profile.fill;
    r.is_protected = false;
    r.severity = severity;
    r.kind = kind;
    return r;
}

// The kept matches of one line with the profile's detectors already picked out of the registry.
std::expected<std::vector<DetectorMatch>, std::string> scan_line(
    const Analyzer& analyzer, const std::vector<SelectedDetector>& selected,
    std::string_view text) {
    auto spans = find_kept_spans(analyzer.registry, selected, text);
    if (!spans) return std::unexpected(std::move(spans.error()));
    std::vector<DetectorMatch> found;
    found.reserve(spans->size());
    for (const KeptSpan& kept : *spans) {
        const Detector& detector = *kept.detector;
        found.push_back(DetectorMatch{
            .detector_id = std::string(detector.id()),
            .kind = detector.kind(),
            .severity = detector.severity(),
            .start = kept.span.start,
            .end = kept.span.end,
            .value = std::string(text.substr(kept.span.start, kept.span.end - kept.span.start)),
        });
    }

    const std::vector<bool> dominated = find_dominated(found);
    std::vector<DetectorMatch> kept;
    kept.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!dominated[i]) kept.push_back(std::move(found[i]));
    }
    sort_detector_matches(kept);
    return kept;
}

}  // namespace

Analyzer build_analyzer(const Profile& profile, const std::vector<std::string>& user_allowlist) {
    return Analyzer{
        .registry = build_builtin_detectors(
            make_allowlist(user_allowlist, /*allow_private_ips=*/!profile.redact_private_ips)),
        .padding = kRegionPadding,
    };
}

PrivateKeyBlocks join_private_key_blocks(const std::vector<OcrLine>& lines) {
    const CompiledRegex begin = CompiledRegex::compile_constant(private_key_begin_pattern());
    const CompiledRegex end = CompiledRegex::compile_constant(private_key_end_pattern());

    const std::size_t n = lines.size();
    PrivateKeyBlocks blocks;
    blocks.block_of_line.assign(n, PrivateKeyBlocks::kNoBlock);

    // A boundary the engine could not test counts as absent, and its line as failed: the lines
    // of a key around it may be left unjoined. A line too long to search is neither tested nor
    // joined, so no key's value grows by it.
    std::vector<std::string> errors(n);
    const auto searchable = [&](std::size_t k) { return lines[k].text.size() <= kMaxLineBytes; };
    const auto search = [&](const CompiledRegex& boundary, std::size_t k) {
        if (!searchable(k)) {
            errors[k] = line_too_long_text();
            return false;
        }
        auto found = boundary.matches_anywhere(lines[k].text);
        if (found) return *found;
        if (errors[k].empty()) errors[k] = "private key boundary search failed: " + found.error();
        return false;
    };
    // Each line is searched at most once for each boundary: the walks and the rows read again
    // ask about the same lines many times.
    std::vector<std::int8_t> begin_seen(n, -1), end_seen(n, -1);  // unknown, no, yes
    const auto has_boundary = [&](const CompiledRegex& boundary, std::size_t k) {
        std::int8_t& seen = (&boundary == &begin ? begin_seen : end_seen)[k];
        if (seen < 0) seen = search(boundary, k) ? 1 : 0;
        return seen == 1;
    };

    // Where each line's part of a key begins: past an editor's line number, so one key has one
    // value whether or not it is shown beside numbers.
    std::vector<std::size_t> key_from(n, 0);
    const auto same_row = [&](const PixelRect& a, const PixelRect& b) {
        const double overlap = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
        return overlap >= 0.5 * std::min(a.h, b.h);
    };
    // A boundary's row the engine read twice, whole and in pieces ("-----BEGIN RSA" and
    // "PRIVATE KEY-----" beside the whole boundary), gives lines that lie inside the boundary
    // line next to them in reading order. They are walked past: the boundary stands for them.
    const auto inside_boundary_line = [&](std::size_t k) {
        const PixelRect& a = lines[k].bbox;
        const double slack = 0.5 * a.h;
        const std::size_t from = k >= kRereadReach ? k - kRereadReach : 0;
        for (std::size_t m = from; m < n && m <= k + kRereadReach; ++m) {
            const PixelRect& b = lines[m].bbox;
            if (m == k || lines[m].text.size() <= lines[k].text.size() ||
                !(has_boundary(begin, m) || has_boundary(end, m)))
                continue;
            if (a.x >= b.x - slack && a.x + a.w <= b.x + b.w + slack && same_row(a, b)) return true;
        }
        return false;
    };
    // Two lines side by side on one row that together make a boundary ("-----BEGIN" and
    // "RSA PRIVATE KEY-----"): the layout may split a row at a gap a small font leaves between
    // words. The pair counts as one boundary line.
    enum : std::int8_t { kNoPair = 0, kBeginPair = 1, kEndPair = 2 };
    std::vector<std::int8_t> pair_seen(n, -1);
    const auto pair_with_next = [&](std::size_t k) -> std::int8_t {
        if (k + 1 >= n) return kNoPair;
        std::int8_t& seen = pair_seen[k];
        if (seen >= 0) return seen;
        seen = kNoPair;
        const PixelRect& a = lines[k].bbox;
        const PixelRect& b = lines[k + 1].bbox;
        if (!searchable(k) || !searchable(k + 1) || !same_row(a, b) || b.x < a.x + 0.5 * a.w ||
            inside_boundary_line(k) || inside_boundary_line(k + 1) || has_boundary(begin, k) ||
            has_boundary(end, k) || has_boundary(begin, k + 1) || has_boundary(end, k + 1))
            return seen;
        const std::string joined = lines[k].text + " " + lines[k + 1].text;
        if (joined.size() > kMaxLineBytes) return seen;
        if (begin.matches_anywhere(joined).value_or(false))
            seen = kBeginPair;
        else if (end.matches_anywhere(joined).value_or(false))
            seen = kEndPair;
        return seen;
    };
    const auto is_begin = [&](std::size_t k) {
        return has_boundary(begin, k) || pair_with_next(k) == kBeginPair;
    };
    const auto is_end = [&](std::size_t k) {
        return has_boundary(end, k) || pair_with_next(k) == kEndPair;
    };
    // The line a boundary starting at k ends on: the second of a pair, else k.
    const auto boundary_last = [&](std::size_t k) {
        return pair_with_next(k) != kNoPair ? k + 1 : k;
    };

    // A row read again is walked past wherever it lies beside a boundary.
    const auto reread = [&](std::size_t k) {
        if (inside_boundary_line(k)) return true;
        const PixelRect& a = lines[k].bbox;
        const double slack = 0.5 * a.h;
        const std::size_t from = k >= kRereadReach ? k - kRereadReach : 0;
        // A whole reading beside a boundary read as a pair.
        for (std::size_t m = from; m + 1 < n && m <= k + kRereadReach; ++m) {
            if (m == k || m + 1 == k || pair_with_next(m) == kNoPair) continue;
            const PixelRect& b = lines[m].bbox;
            const PixelRect& c = lines[m + 1].bbox;
            const double left = std::min(b.x, c.x);
            const double right = std::max(b.x + b.w, c.x + c.w);
            if (same_row(a, b) && a.x >= left - slack && a.x + a.w <= right + slack) return true;
        }
        return false;
    };
    // One line of a walk away from a boundary: a continuation, or a numbered one when the
    // boundary had a number beside it.
    const auto walks_on = [&](std::size_t k, std::optional<LineNumbering>& numbering) {
        if (!searchable(k)) return false;
        if (reread(k)) return true;
        if (numbering) {
            if (const auto from = numbering->take(lines[k].text)) {
                key_from[k] = *from;
                return true;
            }
        }
        if (!is_continuation_line(lines[k].text)) return false;
        key_from[k] = 0;
        return true;
    };
    // Where the key text of a misread body line begins (past a line number when the walk counts
    // them), or none when the line is not one.
    const auto misread_body =
        [&](std::size_t k,
            const std::optional<LineNumbering>& numbering) -> std::optional<std::size_t> {
        if (!searchable(k)) return std::nullopt;
        const std::string_view text = lines[k].text;
        std::string_view t = trim_unicode(text);
        if (numbering) {
            if (const auto numbered = numbered_line(t); numbered && !numbered->rest.empty())
                t = numbered->rest;
        }
        if (!is_misread_body(t)) return std::nullopt;
        return static_cast<std::size_t>(t.data() - text.data());
    };
    // The END boundary at k closes the key: where its key text begins, and the line it ends on.
    const auto end_at = [&](std::size_t k) {
        key_from[k] = boundary_number(lines[k].text).key_from;
        return boundary_last(k);
    };
    // A forward walk stopped at line j by a misread body line goes on to the END boundary when
    // it finds one past at most kMaxMisreadLines such lines; the line of the END, else none.
    const auto bridge_to_end =
        [&](std::size_t j, std::size_t limit,
            std::optional<LineNumbering> numbering) -> std::optional<std::size_t> {
        std::size_t misread = 0;
        for (std::size_t k = j; k <= limit; ++k) {
            if (is_end(k)) return k;
            if (is_begin(k)) return std::nullopt;
            if (walks_on(k, numbering)) continue;
            const auto from = misread_body(k, numbering);
            if (!from || ++misread > kMaxMisreadLines) return std::nullopt;
            key_from[k] = *from;
        }
        return std::nullopt;
    };
    // A boundary whose own number was read apart from it, or not at all, still has one when
    // the two lines of the key next to it count on from each other: theirs minus a step.
    const auto numbering_from = [&](std::size_t k, std::int64_t step) {
        const BoundaryNumber b = boundary_number(lines[k].text);
        key_from[k] = b.key_from;
        std::optional<LineNumbering> numbering;
        if (b.number) {
            numbering = LineNumbering{.last = *b.number, .step = step};
        } else if (step > 0 ? k + 2 < n : k >= 2) {
            const std::size_t next = step > 0 ? k + 1 : k - 1;
            const std::size_t after = step > 0 ? k + 2 : k - 2;
            const auto first =
                searchable(next) ? numbered_continuation(lines[next].text) : std::nullopt;
            const auto second =
                searchable(after) ? numbered_continuation(lines[after].text) : std::nullopt;
            if (first.has_value() && second.has_value()) {
                const std::int64_t a = first.value();
                if (second.value() == a + step)
                    numbering = LineNumbering{.last = a - step, .step = step};
            }
        }
        return numbering;
    };

    for (std::size_t i = 0; i < n; ++i) {
        std::size_t first = i;
        std::size_t last = i;
        if (is_begin(i)) {
            std::optional<LineNumbering> numbering = numbering_from(i, 1);
            last = boundary_last(i);
            const std::size_t limit = std::min(n - 1, i + kMaxBlockReach);
            for (std::size_t j = last + 1; j <= limit; ++j) {
                if (is_end(j)) {
                    last = end_at(j);
                    break;
                }
                if (!walks_on(j, numbering)) {
                    if (const auto end_line = bridge_to_end(j, limit, numbering))
                        last = end_at(*end_line);
                    break;
                }
                last = j;
            }
        } else if (is_end(i)) {
            std::optional<LineNumbering> numbering = numbering_from(i, -1);
            last = boundary_last(i);
            const std::size_t limit = i >= kMaxBlockReach ? i - kMaxBlockReach : 0;
            while (first > limit && walks_on(first - 1, numbering)) --first;
        } else {
            continue;
        }

        // A walk does not end on a row read again.
        while (first < i && reread(first)) ++first;
        while (last > i && reread(last)) --last;

        // An editor's line numbers may be read as lines of their own, one before each line of
        // the key; they are walked past but are not the key's.
        const PixelRect& boundary_box = lines[i].bbox;
        const auto in_gutter = [&](std::size_t k) {
            return k != i && is_line_number(lines[k].text) &&
                   lines[k].bbox.x + lines[k].bbox.w <= boundary_box.x;
        };
        const auto walked_past = [&](std::size_t k) {
            return in_gutter(k) || (k != i && reread(k));
        };
        // A line already inside a block lends that block's text, so the lines of one key share
        // one value however many boundaries point at them.
        std::size_t index = blocks.block_of_line[i];
        if (index == PrivateKeyBlocks::kNoBlock) {
            std::string text;
            for (std::size_t k = first; k <= last; ++k) {
                if (walked_past(k)) continue;
                // The two lines of a boundary read as a pair are one line of the key.
                if (!text.empty()) text.push_back(pair_with_next(k - 1) != kNoPair ? ' ' : '\n');
                text += std::string_view(lines[k].text).substr(key_from[k]);
            }
            index = blocks.texts.size();
            blocks.texts.push_back(std::move(text));
        }
        for (std::size_t k = first; k <= last; ++k) {
            if (!walked_past(k)) blocks.block_of_line[k] = index;
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (!errors[k].empty()) blocks.failed_lines.push_back({k, std::move(errors[k])});
    }
    return blocks;
}

std::expected<std::vector<DetectorMatch>, std::string> scan_text(const Analyzer& analyzer,
                                                                 const Profile& profile,
                                                                 std::string_view text) {
    return scan_line(analyzer, select_detectors(analyzer.registry, profile.detector_ids), text);
}

std::vector<bool> find_dominated(const std::vector<DetectorMatch>& matches) {
    // Walked in order of start, with all matches of one start let in before any of them is
    // asked about, the matches let in so far are exactly those that start at or before the one
    // asked about; the furthest end among those of each more severe level then answers at once.
    // That is one sort instead of comparing every pair, which a line of many matches made take
    // minutes.
    const std::size_t n = matches.size();
    std::vector<bool> out(n, false);
    if (n < 2) return out;

    // Severities as dense ranks, so the levels above a match are few whatever their values.
    constexpr std::size_t kLevels = std::size_t{1} << (8 * sizeof(Severity));
    std::array<bool, kLevels> present{};
    for (const DetectorMatch& m : matches) present[static_cast<std::size_t>(m.severity)] = true;
    std::array<std::size_t, kLevels> rank{};
    std::size_t ranks = 0;
    for (std::size_t level = 0; level < kLevels; ++level) {
        if (present[level]) rank[level] = ranks++;
    }

    struct Entry {
        std::size_t start;
        std::size_t end;
        std::size_t rank;
        std::size_t index;
    };
    std::vector<Entry> order;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const DetectorMatch& m = matches[i];
        order.push_back({m.start, m.end, rank[static_cast<std::size_t>(m.severity)], i});
    }
    std::sort(order.begin(), order.end(),
              [](const Entry& a, const Entry& b) { return a.start < b.start; });

    std::vector<std::size_t> furthest_end(ranks, 0);
    std::vector<bool> seen(ranks, false);
    for (std::size_t group = 0; group < n;) {
        std::size_t group_end = group;
        for (; group_end < n && order[group_end].start == order[group].start; ++group_end) {
            const Entry& e = order[group_end];
            furthest_end[e.rank] = seen[e.rank] ? std::max(furthest_end[e.rank], e.end) : e.end;
            seen[e.rank] = true;
        }
        for (std::size_t k = group; k < group_end; ++k) {
            for (std::size_t r = order[k].rank + 1; r < ranks; ++r) {
                if (seen[r] && furthest_end[r] >= order[k].end) {
                    out[order[k].index] = true;
                    break;
                }
            }
        }
        group = group_end;
    }
    return out;
}

PixelRect pad_and_round(const PixelRect& r, double padding) {
    const double p = padding;
    // The order of the additions is part of the result: floats do not associate.
    const double left = std::floor(r.x - p);
    const double top = std::floor(r.y - p);
    const double right = std::ceil((r.w + 2.0 * p) + (r.x - p));
    const double bottom = std::ceil((r.h + 2.0 * p) + (r.y - p));
    return PixelRect{left, top, right - left, bottom - top};
}

PixelRect span_rect(const OcrLine& line, std::size_t start, std::size_t end, double padding) {
    bool any = false;
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    if (start < end && end <= line.char_boxes.size()) {
        for (std::size_t i = start; i < end; ++i) {
            const PixelRect& b = line.char_boxes[i];
            if (!is_usable_box(b)) continue;
            if (!any) {
                x0 = b.x;
                y0 = b.y;
                x1 = b.x + b.w;
                y1 = b.y + b.h;
                any = true;
                continue;
            }
            x0 = std::min(x0, b.x);
            y0 = std::min(y0, b.y);
            x1 = std::max(x1, b.x + b.w);
            y1 = std::max(y1, b.y + b.h);
        }
    }
    if (!any) return pad_and_round(line.bbox, padding);
    return pad_and_round(PixelRect{x0, y0, x1 - x0, y1 - y0}, padding);
}

LineAnalysis analyze_lines(const Analyzer& analyzer, const std::vector<OcrLine>& lines,
                           const Profile& profile, PseudonymMap& pseudonyms) {
    LineAnalysis out;
    const std::vector<SelectedDetector> selected =
        select_detectors(analyzer.registry, profile.detector_ids);
    PrivateKeyBlocks blocks;
    if (profile.detector_ids.contains(std::string_view("privateKey"))) {
        blocks = join_private_key_blocks(lines);
    } else {
        blocks.block_of_line.assign(lines.size(), PrivateKeyBlocks::kNoBlock);
    }

    auto boundary_failure = blocks.failed_lines.begin();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const OcrLine& line = lines[i];
        if (boundary_failure != blocks.failed_lines.end() && boundary_failure->line == i) {
            out.failed_lines.push_back(std::move(*boundary_failure++));
            continue;
        }
        // Each line of a key gets its own region over the line, all carrying the whole key as
        // their value and one label; no detector looks inside a key.
        if (const std::size_t b = blocks.block_of_line[i]; b != PrivateKeyBlocks::kNoBlock) {
            out.regions.push_back(make_region(pad_and_round(line.bbox, analyzer.padding),
                                              blocks.texts[b], DetectorKind::PrivateKey,
                                              Severity::Secret, profile, pseudonyms));
            continue;
        }
        auto matches = scan_line(analyzer, selected, line.text);
        if (!matches) {
            out.failed_lines.push_back({i, std::move(matches.error())});
            continue;
        }
        for (DetectorMatch& m : *matches) {
            out.regions.push_back(make_region(span_rect(line, m.start, m.end, analyzer.padding),
                                              std::move(m.value), m.kind, m.severity, profile,
                                              pseudonyms));
        }
    }
    return out;
}

std::string describe_line_failures(const std::vector<LineFailure>& failures) {
    // A page of hostile lines would make the text as long as the page; the first few say what
    // went wrong.
    constexpr std::size_t kListed = 3;
    std::string text = "Detection failed on ";
    for (std::size_t k = 0; k < failures.size() && k < kListed; ++k) {
        if (k > 0) text += "; ";
        text += "line " + std::to_string(failures[k].line + 1) + ": " + failures[k].reason;
    }
    if (failures.size() > kListed) {
        const std::size_t more = failures.size() - kListed;
        text += "; and " + std::to_string(more) + (more == 1 ? " more line" : " more lines");
    }
    return text;
}

std::vector<RedactionRegion> analyze_text(const Analyzer& analyzer,
                                          const std::vector<OcrLine>& lines, const Profile& profile,
                                          PseudonymMap& pseudonyms) {
    return analyze_lines(analyzer, lines, profile, pseudonyms).regions;
}

}  // namespace veilmark
