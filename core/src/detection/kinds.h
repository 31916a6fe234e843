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
};

// Indexed by the kind's numeric value.
inline constexpr KindNames kKindNames[] = {
    {DetectorKind::PrivateKey, "privateKey", "Private key block"},
    {DetectorKind::Jwt, "jwt", "JWT"},
    {DetectorKind::AwsAccessKey, "awsAccessKey", "AWS access key"},
    {DetectorKind::AwsSecretKey, "awsSecretKey", "AWS secret key"},
    {DetectorKind::GithubToken, "githubToken", "GitHub token"},
    {DetectorKind::StripeKey, "stripeKey", "Stripe key"},
    {DetectorKind::ApiKey, "apiKey", "API key"},
    {DetectorKind::SlackToken, "slackToken", "Slack token"},
    {DetectorKind::GoogleApiKey, "googleAPIKey", "Google API key"},
    {DetectorKind::AuthHeader, "authHeader", "Auth header"},
    {DetectorKind::HashBlob, "hashBlob", "Hash / NTLM"},
    {DetectorKind::WindowsSid, "windowsSID", "Windows SID"},
    {DetectorKind::PasswordInContext, "passwordInContext", "Password"},
    {DetectorKind::ConnectionString, "connectionString", "Connection string"},
    {DetectorKind::Ipv4, "ipv4", "IPv4 address"},
    {DetectorKind::Ipv6, "ipv6", "IPv6 address"},
    {DetectorKind::MacAddress, "macAddress", "MAC address"},
    {DetectorKind::Hostname, "hostname", "Hostname / FQDN"},
    {DetectorKind::Email, "email", "Email address"},
    {DetectorKind::UncPath, "uncPath", "UNC path"},
    {DetectorKind::SensitiveUrlParam, "sensitiveURLParam", "Sensitive URL parameter"},
    {DetectorKind::Uuid, "uuid", "UUID"},
    {DetectorKind::Iban, "iban", "IBAN"},
    {DetectorKind::CreditCard, "creditCard", "Credit card"},
    {DetectorKind::PhoneE164, "phoneE164", "Phone number"},
    {DetectorKind::MacHomePath, "macHomePath", "macOS home path (username)"},
    {DetectorKind::WindowsProfilePath, "windowsProfilePath", "Windows profile path (username)"},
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
