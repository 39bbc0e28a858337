#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace localsupabase {

using Json = nlohmann::ordered_json;

std::string base64UrlEncode(const std::string &bytes);
// Unpadded base64url in its canonical form, as token parts are written; nothing for anything
// else (padding, characters after it, set unused bits).
std::optional<std::string> base64UrlDecode(const std::string &text);
std::string hmacSha256(const std::string &key, const std::string &data);
std::string sha224Hex(const std::string &data);
std::string randomBytes(size_t count);
std::string randomUuid();
// Lower-case letters and digits, from a cryptographically secure source.
std::string randomToken(size_t length);
// Six decimal digits.
std::string randomDigits(size_t length);

// HS256 JSON Web Tokens under one shared secret.
class Jwt
{
public:
    explicit Jwt(std::string secret)
        : m_secret(std::move(secret))
    {
    }
    std::string sign(const Json &claims) const;

    enum class Failure { None, Malformed, BadSignature, Expired, NoExpiry, NotYetValid, WrongAudience };
    struct Verified
    {
        Failure failure = Failure::None;
        Json claims;
    };
    // Checks form, algorithm, signature, the types of the claims read, and (with `leewaySeconds`)
    // the expiry, which every token must have. `claims` is set only when the token is good.
    Verified verify(const std::string &token, long leewaySeconds) const;

private:
    std::string m_secret;
};

long long nowSeconds();

// A string claim of verified claims; empty when absent or null.
std::string stringClaim(const Json &claims, const char *name);

} // namespace localsupabase
