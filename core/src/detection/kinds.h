#pragma once
// The detector kinds and severities shared by detection, planning and the command layer.
// Their ids, display names and patterns live in the detector catalogue.

#include <cstdint>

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

}  // namespace veilmark
