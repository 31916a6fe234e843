#include "detection/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veilmark {

namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

// Two ovector pairs: the whole match and group 1, as many as the catalogue's patterns use.
// One per thread, so detectors stay immutable and may scan from several threads.
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

pcre2_match_data* thread_match_data() {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(2, nullptr)};
    return data.get();
}

RegexGroup group_of(const PCRE2_SIZE* ovector, std::uint32_t pairs, std::uint32_t index) {
    if (index >= pairs) return {};
    const PCRE2_SIZE start = ovector[2 * index];
    const PCRE2_SIZE end = ovector[2 * index + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || end < start) return {};
    return {true, start, end};
}

}  // namespace

void CompiledRegex::CodeDeleter::operator()(void* code) const { pcre2_code_free(as_code(code)); }

CompiledRegex::CompiledRegex(void* code) : code_(code) {
    std::uint32_t count = 0;
    pcre2_pattern_info(as_code(code), PCRE2_INFO_CAPTURECOUNT, &count);
    capture_count_ = count;
    std::size_t jit_size = 0;
    jit_ = pcre2_pattern_info(as_code(code), PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
}

CompiledRegex::~CompiledRegex() = default;

std::expected<CompiledRegex, std::string> CompiledRegex::compile(std::string_view pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // MATCH_INVALID_UTF implies UTF: ill-formed bytes in a subject never match anything instead
    // of failing the whole search, and the subject is not re-validated on every call.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code,
                                     &error_offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return std::unexpected("regex compile error at offset " + std::to_string(error_offset) + ": " +
                               reinterpret_cast<const char*>(message));
    }
    // Without JIT support the interpreter serves with the same results, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return CompiledRegex(code);
}

CompiledRegex CompiledRegex::compile_constant(std::string_view pattern) {
    auto compiled = compile(pattern);
    if (!compiled) {
        std::fprintf(stderr, "internal defect: a built-in pattern does not compile: %s\n",
                     compiled.error().c_str());
        std::abort();
    }
    return std::move(*compiled);
}

SearchStatus CompiledRegex::search(std::string_view text, std::size_t start, RegexMatch& out) const {
    if (start > text.size()) return SearchStatus::NoMatch;
    pcre2_match_data* data = thread_match_data();
    if (data == nullptr) return SearchStatus::Error;
    // An empty view may carry no pointer at all, which the engine refuses.
    const char* subject = text.data() != nullptr ? text.data() : "";
    // The direct JIT entry skips argument checks that cannot fail here (the offset is checked
    // above, and ill-formed UTF-8 is allowed by the compile options).
    const auto match = jit_ ? pcre2_jit_match : pcre2_match;
    const int rc = match(as_code(code_.get()), reinterpret_cast<PCRE2_SPTR>(subject), text.size(), start, 0, data,
                         nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return SearchStatus::NoMatch;
    if (rc < 0) return SearchStatus::Error;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    out.whole = group_of(ovector, pairs, 0);
    out.first = group_of(ovector, pairs, 1);
    if (!out.whole.matched) return SearchStatus::Error;
    return SearchStatus::Found;
}

bool CompiledRegex::matches_anywhere(std::string_view text) const {
    RegexMatch match;
    return search(text, 0, match) == SearchStatus::Found;
}

}  // namespace veilmark
