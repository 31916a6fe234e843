// Writes the planner fuzzer's seeds whose lines hold values shaped like the secrets and
// identifiers the detectors look for. Every such value is assembled here from pieces at run
// time, so the repository never holds one whole. Usage: plan_make_corpus DIR

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kAlnum = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kDigits = "0123456789";

// `n` characters of `alphabet` in a fixed, irregular order.
std::string run(std::string_view alphabet, std::size_t n, std::size_t seed) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += alphabet[(i * 7 + seed * 13 + i * i) % alphabet.size()];
    return out;
}

std::string with_luhn_digit(const std::string& digits) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// An account number with the two check digits of its country code and body.
std::string iban(const std::string& country, const std::string& body) {
    std::string rearranged = body + country + "00";
    int rest = 0;
    for (char c : rearranged) {
        const int v = c >= 'A' && c <= 'Z' ? c - 'A' + 10 : c - '0';
        rest = (v >= 10 ? rest * 100 : rest * 10) + v;
        rest %= 97;
    }
    const int check = 98 - rest;
    return country + static_cast<char>('0' + check / 10) + static_cast<char>('0' + check % 10) +
           body;
}

// A line at row `row` whose every byte gets a box 7 pixels wide.
json line(const std::string& text, int row) {
    json boxes = json::array();
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) boxes.push_back({10 + 7 * i, 16 * row, 7, 14});
    return {{"text", text}, {"bbox", {10, 16 * row, 7 * n, 14}}, {"char_boxes", boxes}};
}

// The same without character boxes: the reader slices the bbox.
json plain_line(const std::string& text, int row) {
    return {{"text", text}, {"bbox", {4, 16 * row, 6 * static_cast<int>(text.size()), 14}}};
}

void write(const std::string& dir, const char* name, const json& doc) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    const std::string text = doc.dump();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: plan_make_corpus DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];

    const std::vector<std::string> secrets = {
        "key id " + std::string("AK") + "IA" + run(kUpperDigits, 16, 1),
        std::string("aws_secret") + "_access_key = " + run(kBase64, 40, 2),
        "token " + std::string("gh") + "p_" + run(kAlnum, 36, 3),
        std::string("sk") + "_live_" + run(kAlnum, 24, 4),
        "export KEY=" + std::string("sk") + "-ant-" + run(kAlnum, 32, 5),
        std::string("xo") + "xb-" + run(kAlnum, 12, 6) + "-" + run(kAlnum, 12, 7),
        "maps " + std::string("AI") + "za" + run(kAlnum, 35, 8),
        std::string("ey") + "J" + run(kAlnum, 20, 9) + "." + run(kAlnum, 24, 10) + "." +
            run(kAlnum, 22, 11),
        "Authorization: " + std::string("Bea") + "rer " + run(kAlnum, 30, 12),
        "Administrator:500:" + run(kHex, 32, 13) + ":" + run(kHex, 32, 14) + ":::",
        "nt" + std::string("hash: ") + run(kHex, 40, 15),
        "owner " + std::string("S-1-5-") + "21-" + run(kDigits, 10, 16) + "-" +
            run(kDigits, 9, 17) + "-" + run(kDigits, 10, 18) + "-1104",
        std::string("pass") + "word: " + run(kAlnum, 12, 19),
        "mysql -u root -" + std::string("p") + run(kAlnum, 10, 20),
        std::string("postgres") + "://app:" + run(kAlnum, 14, 21) + "@db.internal.example:5432/x",
        "GET /cb?" + std::string("to") + "ken=" + run(kAlnum, 24, 22) + "&page=2",
    };
    const std::vector<std::string> identifiers = {
        "card " + with_luhn_digit("4" + run(kDigits, 14, 23)),
        "iban " + iban("DE", run(kDigits, 18, 24)),
        "call +" + std::string("49") + run(kDigits, 10, 25),
        "id " + run(kHex, 8, 26) + "-" + run(kHex, 4, 27) + "-4" + run(kHex, 3, 28) + "-a" +
            run(kHex, 3, 29) + "-" + run(kHex, 12, 30),
        "mac " + run(kHex, 2, 31) + ":" + run(kHex, 2, 32) + ":" + run(kHex, 2, 33) + ":" +
            run(kHex, 2, 34) + ":" + run(kHex, 2, 35) + ":" + run(kHex, 2, 36),
        "v6 fe80::" + run(kHex, 4, 37) + ":" + run(kHex, 4, 38) + "%eth0 and 2001:db8::1",
        "open \\\\" + std::string("fileserver") + "\\share\\q3 now",
        "cd /" + std::string("Users") + "/dana/Documents",
        "C:\\" + std::string("Users") + "\\dana\\Desktop",
        "mail dana@mail.example.org → host build-7.corp.example.net",
    };

    // Character boxes on every other line only, which keeps the seed short.
    json lines = json::array();
    int row = 0;
    for (const auto& s : secrets) {
        lines.push_back(row % 2 == 0 ? line(s, row) : plain_line(s, row));
        ++row;
    }
    write(dir, "generated-secrets.json", {{"profile", "pentest-report"}, {"lines", lines}});

    lines = json::array();
    row = 0;
    for (const auto& s : identifiers) lines.push_back(plain_line(s, row++));
    write(dir, "generated-identifiers.json", {{"profile", "client-demo"}, {"lines", lines}});

    // Everything on one line, so the detectors' matches overlap and compete.
    std::string all;
    for (const auto& s : secrets) all += s + " ";
    for (const auto& s : identifiers) all += s + " ";
    write(dir, "generated-one-line.json",
          {{"profile", "public-blog"}, {"lines", json::array({plain_line(all, 0)})}});

    // A key block over several lines, with an allowlisted value beside it.
    const std::string kind = std::string("RSA PRI") + "VATE KEY";
    lines = json::array({line("-----BEGIN " + kind + "-----", 0)});
    for (int i = 1; i <= 3; ++i) lines.push_back(line(run(kBase64, 64, 40 + i), i));
    lines.push_back(line(run(kBase64, 20, 44) + "==", 4));
    lines.push_back(line("-----END " + kind + "-----", 5));
    lines.push_back(line(secrets[2], 6));
    write(dir, "generated-key-block.json",
          {{"profile", "pentest-report"}, {"allowlist", {secrets[2].substr(6)}}, {"lines", lines}});
    return 0;
}
