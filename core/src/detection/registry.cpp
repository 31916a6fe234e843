/*
 * Turns one constant table of regular expressions into the built-in detectors.
 * build_builtin_detectors walks kRegistryOrder, and for each kind build_detector gathers that
 * kind's rows from kCatalogue, compiles them and adds the severity given by severity_of. Two
 * orders therefore matter: row order inside the table decides how a detector runs its patterns,
 * while kRegistryOrder decides where the detector stands in the registry. The remaining functions
 * hand out views of the constant tables, which are never modified and live as long as the program.
 */
#include "detection/registry.h"

#include <array>
#include <utility>

#include "detection/validators.h"

namespace veilmark {

namespace {

using K = DetectorKind;

// Every pattern of every detector, in kind order and, within a kind, in the order its
// detector runs them. Group 1 patterns span their first capture group but still consume the
// whole match.
constexpr CataloguePattern kCatalogue[] = {
    {K::PrivateKey, R"(-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----)", 0, nullptr},
    {K::Jwt, R"((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}(?![A-Za-z0-9_-]))", 0,
     nullptr},
    {K::AwsAccessKey, R"((?<!\w)(?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA)[0-9A-Z]{16}(?!\w))", 0, nullptr},
    {K::AwsSecretKey,
     R"((?i)(?:aws_secret_access_key|aws[_-]?secret|secret[_-]?access[_-]?key|secret)["']?\s*[:=]\s*["']?([A-Za-z0-9/+]{40})(?![A-Za-z0-9/+=]))",
     1, nullptr},
    {K::GithubToken,
     R"((?<![A-Za-z0-9_])(?:gh[pousr]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9_]{60,})(?![A-Za-z0-9]))", 0, nullptr},
    {K::StripeKey, R"((?<![A-Za-z0-9_])(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{20,}(?![A-Za-z0-9]))", 0, nullptr},
    {K::ApiKey, R"((?<![A-Za-z0-9_-])sk-(?:ant-)?[A-Za-z0-9_-]{20,}(?![A-Za-z0-9_-]))", 0, nullptr},
    {K::SlackToken, R"((?<![A-Za-z0-9-])xox[baprs]-[A-Za-z0-9-]{10,}(?![A-Za-z0-9-]))", 0, nullptr},
    {K::GoogleApiKey, R"((?<![A-Za-z0-9_-])AIza[0-9A-Za-z_-]{35}(?![0-9A-Za-z_-]))", 0, nullptr},
    {K::AuthHeader, R"((?<![A-Za-z])(?:Bearer|Basic)\s+([A-Za-z0-9+/=._-]{16,})(?![A-Za-z0-9+/=._-]))", 1, nullptr},
    {K::HashBlob, R"((?<![\w])[A-Za-z0-9._$\\-]+:\d+:[0-9a-fA-F]{32}:[0-9a-fA-F]{32}:::)", 0, nullptr},
    {K::HashBlob, R"((?<![0-9a-fA-F])[0-9a-fA-F]{32}:[0-9a-fA-F]{32}(?![0-9a-fA-F]))", 0, nullptr},
    {K::HashBlob, R"((?<![0-9a-fA-F])(?:[0-9a-fA-F]{32}|[0-9a-fA-F]{64})(?![0-9a-fA-F]))", 0, nullptr},
    {K::HashBlob, R"((?i)(?:ntlm|nthash|nt hash|hash)["']?\s*[:=]?\s*([0-9a-fA-F]{40})(?![0-9a-fA-F]))", 1, nullptr},
    {K::WindowsSid, R"((?<![\w-])S-1-5-21-\d+-\d+-\d+-\d+(?![\w-]))", 0, nullptr},
    {K::PasswordInContext, R"((?i)(?<![A-Za-z])password\s*[:=]\s*(\S+))", 1, nullptr},
    {K::PasswordInContext, R"((?i)(?<![A-Za-z])pass\s*[:=]\s*(\S+))", 1, nullptr},
    {K::PasswordInContext, R"((?<![A-Za-z0-9])-p\s*(\S+))", 1, nullptr},
    {K::ConnectionString, R"((?i)(?:mongodb|postgres(?:ql)?|mysql|redis|amqp)://[^\s:@/]*:[^\s@/]+@[^\s]+)", 0, nullptr},
    {K::Ipv4, R"((?<![\w.])(?:\d{1,3}\.){3}\d{1,3}(?![\w.]))", 0, is_valid_ipv4},
    {K::Ipv6, R"((?<![.\w:])[0-9A-Fa-f:]{2,45}(?:\.\d{1,3}){0,3}(?![.\w:]))", 0, is_valid_ipv6},
    {K::MacAddress, R"((?<![\w:-])(?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}(?![\w:-]))", 0, nullptr},
    {K::MacAddress, R"((?<![\w:-])(?:[0-9A-Fa-f]{2}-){5}[0-9A-Fa-f]{2}(?![\w:-]))", 0, nullptr},
    {K::Hostname, R"((?<![\w.-])(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,}(?![\w.-]))", 0,
     is_plausible_hostname},
    {K::Email, R"((?<![\w.+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}(?![\w.-]))", 0, nullptr},
    {K::UncPath, R"((?<!\S)\\\\[A-Za-z0-9._$-]+\\[^\s\\]+(?:\\[^\s\\]+)*)", 0, nullptr},
    {K::SensitiveUrlParam, R"((?i)[?&](?:token|api_key|apikey|key|session|sid|auth|password|secret)=([^&\s#"']+))",
     1, nullptr},
    {K::Uuid, R"((?<![\w-])[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}(?![\w-]))", 0,
     nullptr},
    {K::Iban, R"((?<![A-Za-z0-9])[A-Z]{2}\d{2}[A-Z0-9]{11,30}(?![A-Za-z0-9]))", 0, is_valid_iban},
    {K::CreditCard, R"((?<![\d.])(?:\d[ -]?){12,18}\d(?![\d]))", 0, is_valid_card_number},
    {K::PhoneE164, R"((?<![\w+])\+\d{7,15}(?![\d]))", 0, nullptr},
    {K::MacHomePath, R"((?<![\w])/Users/([^/\s]+))", 1, is_real_mac_user},
    {K::WindowsProfilePath, R"((?<![\w])[A-Za-z]:\\Users\\([^\\\s]+))", 1, is_real_windows_user},
};
// The array takes its size from its rows, so this count is what catches a row added or lost by
// accident. Change it together with the table.
static_assert(std::size(kCatalogue) == 33, "the catalogue holds 33 patterns");

// Works by comparing positions in the enum, so the order of DetectorKind's values is part of the
// severity rule. ConnectionString is the last Secret and PhoneE164 the last Identifier: Ipv4, one
// step after ConnectionString, becomes an Identifier, and MacHomePath, just after PhoneE164,
// becomes Contextual. A kind inserted in the enum takes the severity of the range it lands in.
constexpr Severity severity_of(DetectorKind kind) {
    const auto k = static_cast<int>(kind);
    if (k <= static_cast<int>(K::ConnectionString)) return Severity::Secret;
    if (k <= static_cast<int>(K::PhoneE164)) return Severity::Identifier;
    return Severity::Contextual;
}

// Registry order differs from kind order; it is the planner's tie-break between matches that
// start together with equal severity.
constexpr DetectorKind kRegistryOrder[] = {
    K::PrivateKey, K::Jwt,        K::AwsAccessKey, K::AwsSecretKey,       K::GithubToken, K::StripeKey,
    K::ApiKey,     K::SlackToken, K::GoogleApiKey, K::AuthHeader,         K::HashBlob,    K::WindowsSid,
    K::PasswordInContext, K::ConnectionString,     K::Ipv4,               K::Ipv6,        K::MacAddress,
    K::Hostname,   K::UncPath,    K::Email,        K::Uuid,               K::SensitiveUrlParam,
    K::Iban,       K::CreditCard, K::PhoneE164,    K::MacHomePath,        K::WindowsProfilePath,
};
// Compares lengths only, so it notices a new kind that was not given a position here, but not one
// kind listed twice in place of another.
static_assert(std::size(kRegistryOrder) == kDetectorKindCount, "every kind has one registry position");

// Kept out of kCatalogue, so no detector built here runs it. The repeated group may match nothing,
// which lets it accept both a plain "END PRIVATE KEY" line and one with words such as "RSA" in
// between.
constexpr std::string_view kPrivateKeyEnd = R"(-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----)";

// Scans the whole table for one kind and keeps the rows in table order. HashBlob ends up with four
// patterns, PasswordInContext with three, MacAddress with two and the other kinds with one each.
std::unique_ptr<Detector> build_detector(DetectorKind kind) {
    std::vector<DetectorPattern> patterns;
    for (const CataloguePattern& row : kCatalogue) {
        if (row.kind != kind) continue;
        // The capture group and validator travel with their own pattern, so patterns of one
        // detector can differ in both. A null validator marks a row that has no extra check beyond
        // the expression.
        patterns.push_back({CompiledRegex::compile_constant(row.text), row.group, row.validator});
    }
    return std::make_unique<RegexDetector>(new_regex_detector(kind, severity_of(kind), std::move(patterns)));
}

}  // namespace

DetectorRegistry build_builtin_detectors(Allowlist allowlist) {
    DetectorRegistry registry;
    registry.detectors.reserve(kDetectorKindCount);
    // Position in this vector is the registry order, so detectors must be appended in exactly this
    // sequence.
    for (DetectorKind kind : kRegistryOrder) registry.detectors.push_back(build_detector(kind));
    registry.allowlist = std::move(allowlist);
    return registry;
}

// Depends on the PrivateKey row staying first in kCatalogue; a row placed above it would silently
// be returned instead.
std::string_view private_key_begin_pattern() { return kCatalogue[0].text; }

std::string_view private_key_end_pattern() { return kPrivateKeyEnd; }

std::span<const CataloguePattern> catalogue_patterns() { return kCatalogue; }

}  // namespace veilmark
