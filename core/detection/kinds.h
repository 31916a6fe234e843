#pragma once
// The detector kinds and severities shared by detection, planning and the command layer, with
// their ids (the category sent to the page and the key of profiles and the session log) and
// display names. The patterns live in the detector catalogue (registry.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veilmark {

enum class DetectorKind : std::uint8_t {
    PrivateKey,
    Jwt,
    AwsAccessKey,
    AwsSecretKey,
    GithubToken,
    StripeKey,
    ApiKey,
    SlackToken,
    GoogleApiKey,
    AuthHeader,
    HashBlob,
    WindowsSid,
    PasswordInContext,
    ConnectionString,
    Ipv4,
    Ipv6,
    MacAddress,
    Hostname,
    Email,
    UncPath,
    SensitiveUrlParam,
    Uuid,
    Iban,
    CreditCard,
    PhoneE164,
    MacHomePath,
    WindowsProfilePath,
};
inline constexpr int kDetectorKindCount = 27;

// Ordered by weight: a higher value dominates a lower one.
enum class Severity : std::uint8_t {
    Contextual = 0,
    Identifier = 1,
    Secret = 2,
};
inline constexpr int kSeverityCount = 3;

namespace detail {

struct KindNames {
    DetectorKind kind;
    std::string_view id;
    std::string_view display_name;
    Severity severity;
};

// Indexed by the kind's numeric value. The severity decides which match dominates an overlap
// and which profiles run the detector.
inline constexpr KindNames kKindNames[] = {
    {DetectorKind::PrivateKey, "privateKey", "Private key block", Severity::Secret},
    {DetectorKind::Jwt, "jwt", "JWT", Severity::Secret},
    {DetectorKind::AwsAccessKey, "awsAccessKey", "AWS access key", Severity::Secret},
    {DetectorKind::AwsSecretKey, "awsSecretKey", "AWS secret key", Severity::Secret},
    {DetectorKind::GithubToken, "githubToken", "GitHub token", Severity::Secret},
    {DetectorKind::StripeKey, "stripeKey", "Stripe key", Severity::Secret},
    {DetectorKind::ApiKey, "apiKey", "API key", Severity::Secret},
    {DetectorKind::SlackToken, "slackToken", "Slack token", Severity::Secret},
    {DetectorKind::GoogleApiKey, "googleAPIKey", "Google API key", Severity::Secret},
    {DetectorKind::AuthHeader, "authHeader", "Auth header", Severity::Secret},
    {DetectorKind::HashBlob, "hashBlob", "Hash / NTLM", Severity::Secret},
    {DetectorKind::WindowsSid, "windowsSID", "Windows SID", Severity::Secret},
    {DetectorKind::PasswordInContext, "passwordInContext", "Password", Severity::Secret},
    {DetectorKind::ConnectionString, "connectionString", "Connection string", Severity::Secret},
    {DetectorKind::Ipv4, "ipv4", "IPv4 address", Severity::Identifier},
    {DetectorKind::Ipv6, "ipv6", "IPv6 address", Severity::Identifier},
    {DetectorKind::MacAddress, "macAddress", "MAC address", Severity::Identifier},
    {DetectorKind::Hostname, "hostname", "Hostname / FQDN", Severity::Identifier},
    {DetectorKind::Email, "email", "Email address", Severity::Identifier},
    {DetectorKind::UncPath, "uncPath", "UNC path", Severity::Identifier},
    {DetectorKind::SensitiveUrlParam, "sensitiveURLParam", "Sensitive URL parameter",
     Severity::Identifier},
    {DetectorKind::Uuid, "uuid", "UUID", Severity::Identifier},
    {DetectorKind::Iban, "iban", "IBAN", Severity::Identifier},
    {DetectorKind::CreditCard, "creditCard", "Credit card", Severity::Identifier},
    {DetectorKind::PhoneE164, "phoneE164", "Phone number", Severity::Identifier},
    {DetectorKind::MacHomePath, "macHomePath", "macOS home path (username)", Severity::Contextual},
    {DetectorKind::WindowsProfilePath, "windowsProfilePath", "Windows profile path (username)",
     Severity::Contextual},
};
static_assert(std::size(kKindNames) == kDetectorKindCount, "one name row per detector kind");

constexpr bool kind_names_in_kind_order() {
    for (std::size_t i = 0; i < std::size(kKindNames); ++i) {
        if (static_cast<std::size_t>(kKindNames[i].kind) != i) return false;
    }
    return true;
}
static_assert(kind_names_in_kind_order(), "name rows must follow the enumerator order");

inline constexpr std::string_view kSeverityNames[] = {"Contextual", "Identifier", "Secret"};
static_assert(std::size(kSeverityNames) == kSeverityCount, "one name per severity");

}  // namespace detail

constexpr std::string_view detector_kind_id(DetectorKind kind) {
    return detail::kKindNames[static_cast<std::size_t>(kind)].id;
}

constexpr std::string_view detector_kind_display_name(DetectorKind kind) {
    return detail::kKindNames[static_cast<std::size_t>(kind)].display_name;
}

constexpr Severity detector_kind_severity(DetectorKind kind) {
    return detail::kKindNames[static_cast<std::size_t>(kind)].severity;
}

// The kind whose id is exactly `id` (case-sensitive), if any.
constexpr std::optional<DetectorKind> detector_kind_from_id(std::string_view id) {
    for (const auto& row : detail::kKindNames) {
        if (row.id == id) return row.kind;
    }
    return std::nullopt;
}

// "Contextual", "Identifier" or "Secret"; the page receives them lower-cased.
constexpr std::string_view severity_display_name(Severity severity) {
    return detail::kSeverityNames[static_cast<std::size_t>(severity)];
}

}  // namespace veilmark
