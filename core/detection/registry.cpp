/*
 * Keeps the catalogue of built-in patterns and builds the detector registry from it. A catalogue
 * row ties an expression to its kind, the group it spans, an optional validator, a prefilter and,
 * for two rows, a description of its leading run. build_builtin_detectors goes through the kinds
 * in registry order, and build_detector collects and compiles the rows of one kind. An expression
 * and its prefilter must change together: a prefilter stricter than its expression hides matches.
 */
#include "core/detection/registry.h"

#include <array>
#include <utility>

#include "core/detection/validators.h"

namespace veilmark {

namespace {

using K = DetectorKind;

// Prefilters, one per pattern, named after it. Each states what any kept span of its pattern
// must have on an ASCII line: a literal it cannot match without, or a run or count of
// characters its quantifiers demand (group 1 spans included, since their whole match is longer).
namespace pf {
// The count and has() only read stored facts, while contains() searches the line, so the search
// comes last and runs only when the cheap tests pass. The same order is used in the prefilters
// below.
bool private_key(const LineFeatures& l) {
    return l.dash_count >= 5 && l.has('B') && l.contains("-----BEGIN ");
}
// Two dots part the three segments. The test for 'J' follows from "eyJ" and only saves the search.
bool jwt(const LineFeatures& l) {
    return l.dot_count >= 2 && l.has('J') && l.contains("eyJ");
}
// The four-letter prefix and the 16 characters after it are all upper-case letters or digits, so
// together they form one run of 20.
bool aws_access(const LineFeatures& l) {
    return l.max_upper_digit_run >= 20;
}
// Every keyword alternative contains "secret".
bool aws_secret(const LineFeatures& l) {
    // The keyword is matched in either case, so both cases of 't' must be let through. The colon
    // or equals sign is the separator the expression demands.
    return (l.has(':') || l.has('=')) && (l.has('t') || l.has('T')) &&
           l.contains_ignoring_case("secret");
}
// The classic prefix starts with "gh", the fine-grained one with "github" (which has no "gh").
bool github(const LineFeatures& l) {
    // Both forms contain an underscore, a 'g' and an 'h', so these tests hold for either.
    return l.has('_') && l.has('g') && l.has('h') && (l.contains("gh") || l.contains("github"));
}
bool stripe(const LineFeatures& l) {
    return l.has('_') && (l.contains("_live_") || l.contains("_test_"));
}
// The "ant-" part is optional in the expression and so must not be required here.
bool api_key(const LineFeatures& l) {
    return l.dash_count >= 1 && l.has('k') && l.contains("sk-");
}
bool slack(const LineFeatures& l) {
    return l.has('x') && l.has('o') && l.contains("xox");
}
bool google(const LineFeatures& l) {
    return l.has('z') && l.has('I') && l.contains("AIza");
}
// The expression is case-sensitive, so an exact search is enough: "bearer" could not match anyway.
bool auth_header(const LineFeatures& l) {
    return l.has('B') && (l.contains("Bearer") || l.contains("Basic"));
}
// A colon parts the two hashes, so the line need only have a hex run of 32, not 64.
bool ntlm_dump(const LineFeatures& l) {
    return l.max_hex_run >= 32 && l.contains(":::");
}
bool hash_pair(const LineFeatures& l) {
    return l.max_hex_run >= 32 && l.has(':');
}
// The limit of 32 serves both the 32-digit and the 64-digit form. A lone run of 40 passes here,
// but the look-arounds of the expression then refuse it.
bool hash_run(const LineFeatures& l) {
    return l.max_hex_run >= 32;
}
// "ntlm" shares no letters with "hash"; the 40-digit group is what every alternative needs.
bool hash_keyword(const LineFeatures& l) {
    return l.max_hex_run >= 40;
}
// Seven dashes: four inside "S-1-5-21-" and three between the four numbers that follow.
bool sid(const LineFeatures& l) {
    return l.dash_count >= 7 && l.has('S') && l.contains("S-1-5-21-");
}
// "password" contains "pass".
bool password(const LineFeatures& l) {
    return (l.has(':') || l.has('=')) && (l.has('p') || l.has('P')) &&
           l.contains_ignoring_case("pass");
}
// White space after "-p" is optional in the expression, so only the two characters themselves may
// be required.
bool dash_p(const LineFeatures& l) {
    return l.dash_count >= 1 && l.has('p') && l.contains("-p");
}
bool connection(const LineFeatures& l) {
    return l.has('@') && l.has('/') && l.contains("://");
}
bool ipv4(const LineFeatures& l) {
    return l.dot_count >= 3 && l.max_digit_run >= 1;
}
// The validator wants a "::" or eight groups, that is seven colons, or six before an
// embedded IPv4 address.
bool ipv6(const LineFeatures& l) {
    return l.colon_count >= 6 || (l.colon_count >= 2 && l.contains("::"));
}
// Six pairs of hex digits have five separators between them; the dash form below counts the same
// way.
bool mac_colon(const LineFeatures& l) {
    return l.colon_count >= 5;
}
bool mac_dash(const LineFeatures& l) {
    return l.dash_count >= 5;
}
bool hostname(const LineFeatures& l) {
    return l.dot_then_two_letters;
}
bool email(const LineFeatures& l) {
    return l.has('@') && l.dot_then_two_letters;
}
// The four backslashes in the literal are two in the text, the start of a UNC path.
bool unc(const LineFeatures& l) {
    return l.has('\\') && l.contains("\\\\");
}
bool url_param(const LineFeatures& l) {
    return l.has('=') && (l.has('?') || l.has('&'));
}
// The last group has 12 hex digits and the others 8 or 4, so 12 is the longest run that can be
// demanded.
bool uuid(const LineFeatures& l) {
    return l.dash_count >= 4 && l.max_hex_run >= 12;
}
// Two letters, two digits and at least 11 more characters make 15, all of them in one run.
bool iban(const LineFeatures& l) {
    return l.max_upper_digit_run >= 15;
}
// Twelve repetitions and a final digit make 13. The plain digit run would be too strict: "1234
// 5678 9012 3456" has a longest run of 4 but 16 card digits. The stored count goes first because
// max_card_digits() scans the line on its first call.
bool card(const LineFeatures& l) {
    return l.digit_count >= 13 && l.max_card_digits() >= 13;
}
bool phone(const LineFeatures& l) {
    return l.has('+') && l.max_digit_run >= 7;
}
bool mac_home(const LineFeatures& l) {
    return l.has('U') && l.contains("/Users/");
}
bool windows_profile(const LineFeatures& l) {
    return l.has('U') && l.contains(":\\Users\\");
}
}  // namespace pf

// The two patterns whose leading class run the engine would retry start by start.
bool in_hash_user_class(unsigned char c) {
    // Must accept the same bytes as the leading class of the first HashBlob expression.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '$' || c == '\\' || c == '-';
}
// Covers only the ASCII part of \w; a byte of 0x80 or above answers false, although the engine's
// \w reaches beyond ASCII.
bool is_ascii_word(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Must accept the same bytes as the class before the '@' in the Email expression.
bool in_email_local_class(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '%' || c == '+' || c == '-';
}
// Mirrors the Email look-behind. '%' belongs to the local part but is not refused here, so a match
// may start right after one.
bool refused_before_email(unsigned char c) {
    return is_ascii_word(c) || c == '.' || c == '+' || c == '-';
}

// The first function describes the bytes of the run, the second the bytes that may not stand just
// before a match.
constexpr LeadingRun kHashDumpRun = {in_hash_user_class, is_ascii_word};
constexpr LeadingRun kEmailRun = {in_email_local_class, refused_before_email};

// Every pattern of every detector, in kind order and, within a kind, in the order its
// detector runs them. Group 1 patterns span their first capture group but still consume the
// whole match.
const CataloguePattern kCatalogue[] = {
    {K::PrivateKey, R"(-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----)", 0, nullptr, pf::private_key},
    {K::Jwt,
     R"((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}(?![A-Za-z0-9_-]))",
     0, nullptr, pf::jwt},
    {K::AwsAccessKey, R"((?<!\w)(?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA)[0-9A-Z]{16}(?!\w))", 0,
     nullptr, pf::aws_access},
    {K::AwsSecretKey,
     R"((?i)(?:aws_secret_access_key|aws[_-]?secret|secret[_-]?access[_-]?key|secret)["']?\s*[:=]\s*["']?([A-Za-z0-9/+]{40})(?![A-Za-z0-9/+=]))",
     1, nullptr, pf::aws_secret},
    {K::GithubToken,
     R"((?<![A-Za-z0-9_])(?:gh[pousr]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9_]{60,})(?![A-Za-z0-9]))",
     0, nullptr, pf::github},
    {K::StripeKey, R"((?<![A-Za-z0-9_])(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{20,}(?![A-Za-z0-9]))",
     0, nullptr, pf::stripe},
    {K::ApiKey, R"((?<![A-Za-z0-9_-])sk-(?:ant-)?[A-Za-z0-9_-]{20,}(?![A-Za-z0-9_-]))", 0, nullptr,
     pf::api_key},
    {K::SlackToken, R"((?<![A-Za-z0-9-])xox[baprs]-[A-Za-z0-9-]{10,}(?![A-Za-z0-9-]))", 0, nullptr,
     pf::slack},
    {K::GoogleApiKey, R"((?<![A-Za-z0-9_-])AIza[0-9A-Za-z_-]{35}(?![0-9A-Za-z_-]))", 0, nullptr,
     pf::google},
    {K::AuthHeader,
     R"((?<![A-Za-z])(?:Bearer|Basic)\s+([A-Za-z0-9+/=._-]{16,})(?![A-Za-z0-9+/=._-]))", 1, nullptr,
     pf::auth_header},
    {K::HashBlob, R"((?<![\w])[A-Za-z0-9._$\\-]+:\d+:[0-9a-fA-F]{32}:[0-9a-fA-F]{32}:::)", 0,
     nullptr, pf::ntlm_dump, &kHashDumpRun},
    {K::HashBlob, R"((?<![0-9a-fA-F])[0-9a-fA-F]{32}:[0-9a-fA-F]{32}(?![0-9a-fA-F]))", 0, nullptr,
     pf::hash_pair},
    {K::HashBlob, R"((?<![0-9a-fA-F])(?:[0-9a-fA-F]{32}|[0-9a-fA-F]{64})(?![0-9a-fA-F]))", 0,
     nullptr, pf::hash_run},
    {K::HashBlob,
     R"((?i)(?:ntlm|nthash|nt hash|hash)["']?\s*[:=]?\s*([0-9a-fA-F]{40})(?![0-9a-fA-F]))", 1,
     nullptr, pf::hash_keyword},
    {K::WindowsSid, R"((?<![\w-])S-1-5-21-\d+-\d+-\d+-\d+(?![\w-]))", 0, nullptr, pf::sid},
    {K::PasswordInContext, R"((?i)(?<![A-Za-z])password\s*[:=]\s*(\S+))", 1, nullptr, pf::password},
    {K::PasswordInContext, R"((?i)(?<![A-Za-z])pass\s*[:=]\s*(\S+))", 1, nullptr, pf::password},
    {K::PasswordInContext, R"((?<![A-Za-z0-9])-p\s*(\S+))", 1, nullptr, pf::dash_p},
    {K::ConnectionString,
     R"((?i)(?:mongodb|postgres(?:ql)?|mysql|redis|amqp)://[^\s:@/]*:[^\s@/]+@[^\s]+)", 0, nullptr,
     pf::connection},
    {K::Ipv4, R"((?<![\w.])(?:\d{1,3}\.){3}\d{1,3}(?![\w.]))", 0, is_valid_ipv4, pf::ipv4},
    {K::Ipv6, R"((?<![.\w:])[0-9A-Fa-f:]{2,45}(?:\.\d{1,3}){0,3}(?![.\w:]))", 0, is_valid_ipv6,
     pf::ipv6},
    {K::MacAddress, R"((?<![\w:-])(?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}(?![\w:-]))", 0, nullptr,
     pf::mac_colon},
    {K::MacAddress, R"((?<![\w:-])(?:[0-9A-Fa-f]{2}-){5}[0-9A-Fa-f]{2}(?![\w:-]))", 0, nullptr,
     pf::mac_dash},
    {K::Hostname,
     R"((?<![\w.-])(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,}(?![\w.-]))", 0,
     is_plausible_hostname, pf::hostname},
    {K::Email, R"((?<![\w.+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}(?![\w.-]))", 0,
     nullptr, pf::email, &kEmailRun},
    {K::UncPath, R"((?<!\S)\\\\[A-Za-z0-9._$-]+\\[^\s\\]+(?:\\[^\s\\]+)*)", 0, nullptr, pf::unc},
    {K::SensitiveUrlParam,
     R"((?i)[?&](?:token|api_key|apikey|key|session|sid|auth|password|secret)=([^&\s#"']+))", 1,
     nullptr, pf::url_param},
    {K::Uuid,
     R"((?<![\w-])[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}(?![\w-]))",
     0, nullptr, pf::uuid},
    {K::Iban, R"((?<![A-Za-z0-9])[A-Z]{2}\d{2}[A-Z0-9]{11,30}(?![A-Za-z0-9]))", 0, is_valid_iban,
     pf::iban},
    {K::CreditCard, R"((?<![\d.])(?:\d[ -]?){12,18}\d(?![\d]))", 0, is_valid_card_number, pf::card},
    {K::PhoneE164, R"((?<![\w+])\+\d{7,15}(?![\d]))", 0, nullptr, pf::phone},
    {K::MacHomePath, R"((?<![\w])/Users/([^/\s]+))", 1, is_real_mac_user, pf::mac_home},
    {K::WindowsProfilePath, R"((?<![\w])[A-Za-z]:\\Users\\([^\\\s]+))", 1, is_real_windows_user,
     pf::windows_profile},
};
// Adding or removing a row means changing this number too.
static_assert(std::size(kCatalogue) == 33, "the catalogue holds 33 patterns");

// Registry order differs from kind order; it is the planner's tie-break between matches that
// start together with equal severity.
constexpr DetectorKind kRegistryOrder[] = {
    K::PrivateKey,
    K::Jwt,
    K::AwsAccessKey,
    K::AwsSecretKey,
    K::GithubToken,
    K::StripeKey,
    K::ApiKey,
    K::SlackToken,
    K::GoogleApiKey,
    K::AuthHeader,
    K::HashBlob,
    K::WindowsSid,
    K::PasswordInContext,
    K::ConnectionString,
    K::Ipv4,
    K::Ipv6,
    K::MacAddress,
    K::Hostname,
    K::UncPath,
    K::Email,
    K::Uuid,
    K::SensitiveUrlParam,
    K::Iban,
    K::CreditCard,
    K::PhoneE164,
    K::MacHomePath,
    K::WindowsProfilePath,
};
// Only the length is compared, so a new kind must be added once and not in place of another.
static_assert(std::size(kRegistryOrder) == kDetectorKindCount,
              "every kind has one registry position");

// Not a catalogue row, so no detector is built from it; it is handed out by
// private_key_end_pattern().
constexpr std::string_view kPrivateKeyEnd = R"(-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----)";

// Rows are taken in table order, so a kind's patterns keep the order they have in the catalogue;
// HashBlob, for one, gets four.
std::unique_ptr<Detector> build_detector(DetectorKind kind) {
    std::vector<DetectorPattern> patterns;
    for (const CataloguePattern& row : kCatalogue) {
        if (row.kind != kind) continue;
        // An expression that does not compile ends the program here, so a mistake in the table
        // shows as soon as the registry is built.
        DetectorPattern pattern{CompiledRegex::compile_constant(row.text),
                                row.group,
                                row.validator,
                                row.prefilter,
                                row.leading_run,
                                std::nullopt};
        // Rows with a leading run get a second, anchored copy that matches only at the offset a
        // search starts from; for the other rows it stays empty.
        if (row.leading_run != nullptr)
            pattern.anchored = CompiledRegex::compile_constant(row.text, true);
        // A compiled expression owns its engine code and can only be moved, not copied.
        patterns.push_back(std::move(pattern));
    }
    return std::make_unique<RegexDetector>(
        new_regex_detector(kind, detector_kind_severity(kind), std::move(patterns)));
}

}  // namespace

DetectorRegistry build_builtin_detectors(Allowlist allowlist) {
    DetectorRegistry registry;
    registry.detectors.reserve(kDetectorKindCount);
    // The position in this vector carries the tie-break, so the detectors must be added in the
    // order of kRegistryOrder.
    for (DetectorKind kind : kRegistryOrder) registry.detectors.push_back(build_detector(kind));
    registry.allowlist = std::move(allowlist);
    return registry;
}

std::string_view private_key_begin_pattern() {
    // Relies on the PrivateKey row staying first in the catalogue.
    return kCatalogue[0].text;
}

std::string_view private_key_end_pattern() {
    return kPrivateKeyEnd;
}

// The span points into a table with static storage, so it needs no owner and stays valid after the
// call.
std::span<const CataloguePattern> catalogue_patterns() {
    return kCatalogue;
}

}  // namespace veilmark
