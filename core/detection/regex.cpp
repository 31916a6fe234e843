#include "core/detection/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veilmark {

namespace {

pcre2_code* as_code(void* code) {
    return static_cast<pcre2_code*>(code);
}

// Per-thread matching state, so detectors stay immutable and may scan from several threads:
// two ovector pairs (the whole match and group 1, as many as the catalogue's patterns use) and
// a JIT stack larger than the default 32 KiB, which a long repetition (a UNC path of many
// parts, say) would exhaust. The stack reserves address space and commits it as it grows.
struct MatchState {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;

    MatchState() {
        data = pcre2_match_data_create(2, nullptr);
        context = pcre2_match_context_create(nullptr);
        jit_stack = pcre2_jit_stack_create(32 * 1024, kRegexJitStackBytes, nullptr);
        if (context != nullptr) {
            // The engine's own default heap limit is 20 GB.
            pcre2_set_match_limit(context, kRegexMatchLimit);
            pcre2_set_heap_limit(context, kRegexHeapLimitKiB);
            if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
        }
    }
    ~MatchState() {
        pcre2_jit_stack_free(jit_stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
    MatchState(const MatchState&) = delete;
    MatchState& operator=(const MatchState&) = delete;
};

MatchState& thread_match_state() {
    thread_local MatchState state;
    return state;
}

RegexGroup group_of(const PCRE2_SIZE* ovector, std::uint32_t pairs, std::uint32_t index) {
    if (index >= pairs) return {};
    const PCRE2_SIZE start = ovector[2 * index];
    const PCRE2_SIZE end = ovector[2 * index + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || end < start) return {};
    return {true, start, end};
}

}  // namespace

void CompiledRegex::CodeDeleter::operator()(void* code) const {
    pcre2_code_free(as_code(code));
}

CompiledRegex::CompiledRegex(void* code) : code_(code) {
    std::uint32_t count = 0;
    pcre2_pattern_info(as_code(code), PCRE2_INFO_CAPTURECOUNT, &count);
    capture_count_ = count;
    std::size_t jit_size = 0;
    jit_ = pcre2_pattern_info(as_code(code), PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
}

CompiledRegex::~CompiledRegex() = default;

std::expected<CompiledRegex, std::string> CompiledRegex::compile(std::string_view pattern,
                                                                 bool anchored) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // MATCH_INVALID_UTF implies UTF: ill-formed bytes in a subject never match anything instead
    // of failing the whole search, and the subject is not re-validated on every call.
    pcre2_code* code = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | (anchored ? PCRE2_ANCHORED : 0u),
        &error_code, &error_offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return std::unexpected("regex compile error at offset " + std::to_string(error_offset) +
                               ": " + reinterpret_cast<const char*>(message));
    }
    // Without JIT support the interpreter serves with the same results, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return CompiledRegex(code);
}

CompiledRegex CompiledRegex::compile_constant(std::string_view pattern, bool anchored) {
    auto compiled = compile(pattern, anchored);
    if (!compiled) {
        std::fprintf(stderr, "internal defect: a built-in pattern does not compile: %s\n",
                     compiled.error().c_str());
        std::abort();
    }
    return std::move(*compiled);
}

SearchStatus CompiledRegex::search(std::string_view text, std::size_t start,
                                   RegexMatch& out) const {
    out.engine_error = 0;
    if (start > text.size()) return SearchStatus::NoMatch;
    MatchState& state = thread_match_state();
    // Without a match context the limits would not hold.
    if (state.data == nullptr || state.context == nullptr) {
        out.engine_error = PCRE2_ERROR_NOMEMORY;
        return SearchStatus::Error;
    }
    // An empty view may carry no pointer at all, which the engine refuses.
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
    pcre2_code* code = as_code(code_.get());
    // The direct JIT entry skips argument checks that cannot fail here (the offset is checked
    // above, and ill-formed UTF-8 is allowed by the compile options).
    int rc = jit_ ? pcre2_jit_match(code, subject, text.size(), start, 0, state.data, state.context)
                  : pcre2_match(code, subject, text.size(), start, 0, state.data, state.context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The interpreter keeps its backtracking frames on the heap, under its own limit.
        rc =
            pcre2_match(code, subject, text.size(), start, PCRE2_NO_JIT, state.data, state.context);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return SearchStatus::NoMatch;
    if (rc < 0) {
        out.engine_error = rc;
        return SearchStatus::Error;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
    const std::uint32_t pairs = pcre2_get_ovector_count(state.data);
    out.whole = group_of(ovector, pairs, 0);
    out.first = group_of(ovector, pairs, 1);
    if (!out.whole.matched) {
        out.engine_error = PCRE2_ERROR_INTERNAL;
        return SearchStatus::Error;
    }
    return SearchStatus::Found;
}

std::expected<bool, std::string> CompiledRegex::matches_anywhere(std::string_view text) const {
    RegexMatch match;
    switch (search(text, 0, match)) {
        case SearchStatus::Found:
            return true;
        case SearchStatus::NoMatch:
            return false;
        case SearchStatus::Error:
            break;
    }
    return std::unexpected(search_error_text(match));
}

std::string search_error_text(const RegexMatch& match) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(match.engine_error, message, sizeof message) < 0)
        return "pattern engine error " + std::to_string(match.engine_error);
    return reinterpret_cast<const char*>(message);
}

}  // namespace veilmark
