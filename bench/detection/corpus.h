/*
 * Makes benchmark text from a seed. make_corpus owns one CorpusRandom and hands it by reference to
 * corpus_line, which builds a line in one of ten shapes and sometimes lets corpus_secret add a
 * value at its end. Everything random comes from that one stream, so an extra or missing draw
 * anywhere changes what follows it.
 */
#pragma once
// A deterministic corpus of screenshot-like text lines (shell sessions, logs, configs, source
// code, prose) with secrets and identifiers sprinkled in. Token-shaped values are assembled
// from pieces at run time.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::bench {

// Holds one 64-bit state that each draw moves on. Pass it by reference: a copy would repeat the
// draws of the original.
class CorpusRandom {
  public:
    explicit CorpusRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // splitmix64: the same stream on every platform.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0, as the remainder would divide by zero. The result runs from 0 to n - 1, and
    // the slight bias of the remainder is negligible for the small n used here.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        // The array's length is part of its type, so the index always falls inside it.
        return items[below(N)];
    }
    std::string chars(std::string_view alphabet, std::size_t count) {
        std::string out;
        out.reserve(count);
        // One draw per character, so the count also decides how far the stream moves; an empty
        // alphabet works only with count 0.
        for (std::size_t i = 0; i < count; ++i) out.push_back(alphabet[below(alphabet.size())]);
        return out;
    }

  private:
    std::uint64_t state_;
};

inline constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::string_view kHex = "0123456789abcdef";

// Concatenates pieces; keeps token prefixes split in the source.
inline std::string join(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces) out += piece;
    return out;
}

inline std::string corpus_secret(CorpusRandom& r) {
    // Sixteen equally likely kinds: 0 to 14 have their own case and 15 falls to the default.
    switch (r.below(16)) {
        case 0:
            return join({"gh", "p_", r.chars(kAlnum, 36)});
        case 1:
            return join({"AK", "IA", r.chars(kUpperDigits, 16)});
        case 2:
            // The pieces of a braced list are evaluated left to right, so the three runs of
            // characters are drawn in the order written.
            return join({"ey", "J", r.chars(kAlnum, 20), ".", r.chars(kAlnum, 30), ".",
                         r.chars(kAlnum, 24)});
        case 3:
            return join({"sk", "_live_", r.chars(kAlnum, 24)});
        case 4:
            return join({"xo", "xb-", r.chars(kAlnum, 12), "-", r.chars(kAlnum, 14)});
        case 5:
            return "password: " + r.chars(kAlnum, 12);
        case 6:
            return "Authorization: Bearer " + r.chars(kAlnum, 32);
        case 7:
            return r.chars(kHex, 32) + ":" + r.chars(kHex, 32);
        case 8:
            return "mysql://app:" + r.chars(kAlnum, 10) + "@db" + std::to_string(r.below(9)) +
                   ".corp.internal/app";
        case 9:
            // Adding the lower bound fixes the number of digits: 1000000 plus at most 8999999 has
            // seven, 1000 plus at most 8999 has four. The two parts between vary from one to five.
            return "S-1-5-21-" + std::to_string(1000000 + r.below(9000000)) + "-" +
                   std::to_string(r.below(99999)) + "-" + std::to_string(r.below(99999)) + "-" +
                   std::to_string(1000 + r.below(9000));
        case 10:
            return "https://api.corp.internal/v1/items?token=" + r.chars(kAlnum, 20) + "&page=2";
        case 11:
            // Groups of 8-4-4-4-12 hex digits; the fixed 4 and a mark a version 4 UUID of the
            // standard variant.
            return r.chars(kHex, 8) + "-" + r.chars(kHex, 4) + "-4" + r.chars(kHex, 3) + "-a" +
                   r.chars(kHex, 3) + "-" + r.chars(kHex, 12);
        case 12:
            // Passes the Luhn check: with every second digit doubled the sum is 30, a multiple of
            // ten.
            return "4111 1111 1111 1111";
        case 13:
            return "+1415555" + std::to_string(1000 + r.below(9000));
        case 14:
            return join({"AI", "za", r.chars(kAlnum, 35)});
        default:
            return "\\\\fileserver\\share$\\finance\\Q3.xlsx";
    }
}

inline std::string corpus_line(CorpusRandom& r) {
    static const char* const kWords[] = {
        "the",    "request", "user",    "failed", "retry",   "connection", "value",    "config",
        "server", "build",   "release", "return", "import",  "const",      "function", "timeout",
        "error",  "warning", "info",    "debug",  "session", "cache"};
    static const char* const kHosts[] = {
        "api.internal.acme.io", "db-01.prod.corp.net", "cdn.assets.example.com",
        "auth.service.local",   "github.com",          "registry.npmjs.org"};
    auto ip = [&] {
        return std::to_string(r.below(256)) + "." + std::to_string(r.below(256)) + "." +
               std::to_string(r.below(256)) + "." + std::to_string(r.below(256));
    };
    // Single spaces go between the words, none at either end; 0 gives an empty text. Words may
    // repeat.
    auto words = [&](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out.push_back(' ');
            out += r.pick(kWords);
        }
        return out;
    };
    std::string line;
    switch (r.below(10)) {
        case 0:
            // Starting at 10 keeps minutes and seconds at two digits, 10 to 59, with no padding
            // needed.
            line = "2026-12-14T09:" + std::to_string(10 + r.below(50)) + ":" +
                   std::to_string(10 + r.below(50)) + ".123Z INFO [worker-" +
                   std::to_string(r.below(16)) + "] " + words(6) + " from " + ip();
            break;
        case 1:
            line = "    const " + std::string(r.pick(kWords)) + "Value = await fetch(\"https://" +
                   r.pick(kHosts) + "/v2/" + r.pick(kWords) + "\", { method: \"POST\" });";
            break;
        case 2:
            // One operand must be a std::string, since two plain character pointers cannot be
            // added.
            line = std::string(r.pick(kWords)) + "_" + r.pick(kWords) + " = \"" + words(2) +
                   "\"  # " + words(4);
            break;
        case 3:
            line = "user@host:~/src/project$ git commit -m \"" + words(5) + "\" && make -j8";
            break;
        case 4:
            line = "  File \"/home/dev/project/" + std::string(r.pick(kWords)) + ".py\", line " +
                   std::to_string(r.below(900)) + ", in " + r.pick(kWords);
            break;
        case 5:
            line = "GET /static/js/app." + r.chars(kHex, 8) + ".js HTTP/1.1 200 " +
                   std::to_string(r.below(90000)) + " \"Mozilla/5.0 (X11; Linux x86_64)\" " + ip();
            break;
        case 6:
            line = words(8) + ", v" + std::to_string(r.below(9)) + "." +
                   std::to_string(r.below(20)) + "." + std::to_string(r.below(30)) + " " +
                   words(3) + ".";
            break;
        case 7:
            line = "| " + std::string(r.pick(kHosts)) + " | " + ip() + " | up " +
                   std::to_string(r.below(400)) + " days | " + words(2) + " |";
            break;
        case 8:
            line = "    if (" + std::string(r.pick(kWords)) + " != nullptr && " + r.pick(kWords) +
                   "->size() > " + std::to_string(r.below(1024)) + ") { return " + r.pick(kWords) +
                   "; }";
            break;
        default:
            line = words(10);
            break;
    }
    // About one line in eight carries a secret or identifier.
    if (r.below(8) == 0) {
        // The space keeps the value apart from the last word or punctuation before it.
        line += ' ';
        line += corpus_secret(r);
    }
    return line;
}

inline std::vector<std::string> make_corpus(std::size_t lines, std::uint64_t seed = 42) {
    CorpusRandom r(seed);
    std::vector<std::string> corpus;
    corpus.reserve(lines);
    // Lines are made in order from one stream, so with the same seed a short corpus is the
    // beginning of a longer one.
    for (std::size_t i = 0; i < lines; ++i) corpus.push_back(corpus_line(r));
    return corpus;
}

}  // namespace veilmark::bench
