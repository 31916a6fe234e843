/*
 * Maps case and trims white space by Unicode rules on UTF-8 text. Both case functions share one
 * path, which repairs ill-formed bytes, fetches the calling thread's ICU case map and runs the ICU
 * function passed as a pointer. If the map cannot be opened or the mapping fails, the repaired
 * text comes back with its case unchanged. Trimming makes no copy: it returns a slice of the
 * caller's bytes, valid only as long as they are.
 */
#include "base/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace veilmark {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One case map per thread: a UCaseMap is not safe to share while in use.
UCaseMap* root_case_map() {
    // Runs once per thread, on its first call; a failed open stays null for that thread and is not
    // retried.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &status));
        return U_SUCCESS(status) ? std::move(m) : nullptr;
    }();
    return map.get();
}

// ICU's UTF-8 case mapping passes ill-formed bytes through unchanged; mapping them to U+FFFD
// first keeps the output valid UTF-8.
std::string well_formed(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        // Advances i past ill-formed bytes too, with c negative, so the loop always ends.
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view in, MapFn fn) {
    const std::string src = well_formed(in);
    UCaseMap* map = root_case_map();
    if (map == nullptr || src.empty()) return src;
    // Mapping can lengthen text beyond the spare 16 bytes. Forty İ take 80 bytes and lower-case to
    // 120, over the 96 offered; ICU then reports the length needed and the call is repeated with
    // exactly that.
    std::string out(src.size() + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = fn(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                     static_cast<int32_t>(src.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(len), '\0');
        // ICU functions do nothing when handed a failing status, so it is cleared before the
        // second call.
        status = U_ZERO_ERROR;
        len = fn(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                 static_cast<int32_t>(src.size()), &status);
    }
    if (U_FAILURE(status)) return src;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view utf8) {
    return map_case(utf8, ucasemap_utf8ToLower);
}

std::string to_upper_unicode(std::string_view utf8) {
    return map_case(utf8, ucasemap_utf8ToUpper);
}

std::string_view trim_unicode(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        // An ill-formed byte counts as content: trimming stops there and leaves it in place.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // Bounded by begin, so it cannot step back into what the first loop removed.
        U8_PREV(p, begin, prev, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace veilmark
