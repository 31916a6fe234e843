#pragma once
// A compiled regular expression with Perl semantics over UTF-8 text: Unicode-aware \w, \d, \s,
// look-around, byte offsets. Ill-formed UTF-8 in a subject never fails a search as a whole:
// such bytes simply match nothing, so values in the well-formed rest of a line are still found.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace veilmark {

struct RegexGroup {
    bool matched = false;  // false when the group took no part in the match
    std::size_t start = 0;
    std::size_t end = 0;
};

struct RegexMatch {
    RegexGroup whole;      // group 0
    RegexGroup first;      // group 1 (unmatched when the pattern has none)
    int engine_error = 0;  // the engine's error number when a search answers Error
};

enum class SearchStatus : std::uint8_t {
    Found,
    NoMatch,
    Error,  // run-time error of the engine (match limit, heap limit, no memory, ...)
};

// Limits of one search, so that no line can make a search take gigabytes or run for minutes:
// backtracking steps from one start offset, the interpreter's heap of backtracking frames, and
// the JIT stack (reserved address space that is committed as a search grows into it). A search
// that reaches one answers Error; the line it ran on could not be checked.
inline constexpr std::uint32_t kRegexMatchLimit = 10'000'000;
inline constexpr std::uint32_t kRegexHeapLimitKiB = 64 * 1024;
inline constexpr std::size_t kRegexJitStackBytes = std::size_t{64} * 1024 * 1024;

// The engine's own words for the error of a search that answered Error ("match limit
// exceeded", "heap limit exceeded", ...).
std::string search_error_text(const RegexMatch& match);

class CompiledRegex {
  public:
    // Compiles `pattern`; the error carries the engine's message and the failing offset. An
    // anchored expression only matches at the search's start offset.
    static std::expected<CompiledRegex, std::string> compile(std::string_view pattern,
                                                             bool anchored = false);

    // Compiles a pattern that is a constant of the program: a failure is a defect, not input.
    static CompiledRegex compile_constant(std::string_view pattern, bool anchored = false);

    CompiledRegex(CompiledRegex&&) noexcept = default;
    CompiledRegex& operator=(CompiledRegex&&) noexcept = default;
    ~CompiledRegex();

    // Searches `text` from byte offset `start`; the whole text stays visible to look-behind.
    SearchStatus search(std::string_view text, std::size_t start, RegexMatch& out) const;

    // Whether the expression matches anywhere in `text`, or the engine's error text.
    std::expected<bool, std::string> matches_anywhere(std::string_view text) const;

    std::uint32_t capture_count() const { return capture_count_; }

  private:
    struct CodeDeleter {
        void operator()(void* code) const;
    };
    explicit CompiledRegex(void* code);

    std::unique_ptr<void, CodeDeleter> code_;
    std::uint32_t capture_count_ = 0;
    bool jit_ = false;
};

}  // namespace veilmark
