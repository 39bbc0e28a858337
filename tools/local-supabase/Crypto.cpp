/*
 * Provides the encoding, hashing, random values and token handling that the auth code builds on.
 * Signing joins the encoded header and claims with a dot and appends an HMAC over that text;
 * verification recomputes the HMAC over the text it received and reads the claims only once it
 * matches. UUIDs, refresh tokens and one-time codes all draw on the same OpenSSL random source,
 * which throws on failure.
 */
#include "Crypto.h"
#include "JsonInput.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace localsupabase {

namespace {
// The position of a character is its 6-bit value, so this order and the ranges in decodeChar must
// change together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}
} // namespace

std::string base64UrlEncode(const std::string &bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // Three bytes become four characters; the one or two bytes left over are handled below,
    // without '=' padding.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte fills two characters, the last four bits being zero: 0x4D gives the values 19 and
    // 16, which is "TQ".
    if (i + 1 == bytes.size()) {
        const unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Collects six bits per character and emits a byte once eight are there. "TQ" gives 19 * 64 + 16 =
// 1232; shifted right by 4 that is 0x4D, with zero left over. "TR" would leave 1 and is refused.
std::optional<std::string> base64UrlDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = decodeChar(c); // '=' included: tokens are written without padding
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
            // Keeps only the bits not yet emitted, which both bounds the buffer and makes the
            // final zero test meaningful.
            buffer &= (1u << bits) - 1;
        }
    }
    if (bits >= 6)
        return std::nullopt; // a single leftover character cannot encode a byte
    if (buffer != 0)
        return std::nullopt; // unused low bits set: not the canonical spelling of these bytes
    return out;
}

// Returns the 32 raw digest bytes, not hex, so the result may contain zero bytes.
std::string hmacSha256(const std::string &key, const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<char *>(digest), length);
}

// Always 56 lower-case hex digits, the length authVerify counts on.
std::string sha224Hex(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha224(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string randomBytes(size_t count)
{
    std::string out(count, '\0');
    // Any result but 1 means that the buffer was not filled, so it must not be returned.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string randomUuid()
{
    std::string bytes = randomBytes(16);
    // Sets the version and variant bits of a random (version 4) UUID: 0xAB becomes 0x4B here, and
    // 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

namespace {
// Uniform choice from `alphabet` by rejection sampling.
std::string randomFrom(const std::string &alphabet, size_t length)
{
    std::string out;
    // The largest multiple of the alphabet size within 256. For ten digits it is 250; accepting
    // 250 to 255 too would favour 0 to 5. The alphabet must have between 1 and 256 characters.
    const unsigned limit = 256 - 256 % alphabet.size();
    while (out.size() < length) {
        // Draws twice what is needed so that one round usually suffices despite rejected bytes;
        // the outer loop covers the rest.
        for (char c : randomBytes(length * 2)) {
            const auto b = static_cast<unsigned char>(c);
            if (b < limit && out.size() < length)
                out += alphabet[b % alphabet.size()];
        }
    }
    return out;
}
} // namespace

std::string randomToken(size_t length)
{
    return randomFrom("abcdefghijklmnopqrstuvwxyz0123456789", length);
}

std::string randomDigits(size_t length)
{
    return randomFrom("0123456789", length);
}

long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A missing claim and one of another type both give "", so callers cannot tell them apart.
std::string stringClaim(const Json &claims, const char *name)
{
    const auto found = claims.find(name);
    return found != claims.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string Jwt::sign(const Json &claims) const
{
    const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = base64UrlEncode(claims.dump());
    const std::string input = header + "." + payload;
    return input + "." + base64UrlEncode(hmacSha256(m_secret, input));
}

namespace {

// An absent claim passes as well; whoever needs one must test for it.
bool isStringOrNull(const Json &claims, const char *name)
{
    const auto found = claims.find(name);
    return found == claims.end() || found->is_string() || found->is_null();
}

// The claims the servers read have the types they expect; a token that says otherwise is not
// one this backend issued.
bool claimsWellTyped(const Json &claims)
{
    for (const char *name : {"sub", "session_id", "role", "email", "iss"})
        if (!isStringOrNull(claims, name))
            return false;
    if (const auto aud = claims.find("aud"); aud != claims.end() && !aud->is_string() && !aud->is_null()) {
        if (!aud->is_array())
            return false;
        for (const auto &item : *aud)
            if (!item.is_string())
                return false;
    }
    // Null is not a number, so a null "exp" makes the token malformed rather than one without
    // expiry. This is also what allows verify to read these claims as double.
    for (const char *name : {"exp", "iat", "nbf"})
        if (const auto found = claims.find(name); found != claims.end() && !found->is_number())
            return false;
    return true;
}

} // namespace

// Runs the checks in a fixed order and returns at the first that fails, leaving the claims unset.
Jwt::Verified Jwt::verify(const std::string &token, long leewaySeconds) const
{
    Verified result;
    const auto first = token.find('.');
    const auto second = first == std::string::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required.
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
        result.failure = Failure::Malformed;
        return result;
    }
    const auto header = base64UrlDecode(token.substr(0, first));
    const auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
    const auto signature = base64UrlDecode(token.substr(second + 1));
    if (!header || !payload || !signature) {
        result.failure = Failure::Malformed;
        return result;
    }
    const Json headerJson = parseJsonInput(*header);
    if (!headerJson.is_object()) {
        result.failure = Failure::Malformed;
        return result;
    }
    const auto alg = headerJson.find("alg");
    // Only HS256 is accepted, so a token cannot choose another algorithm, or none, through its own
    // header.
    if (alg == headerJson.end() || !alg->is_string() || *alg != "HS256") {
        result.failure = Failure::BadSignature;
        return result;
    }
    // Covers the text exactly as received up to the second dot; re-encoding the parsed JSON could
    // give different bytes.
    const std::string expected = hmacSha256(m_secret, token.substr(0, second));
    if (expected.size() != signature->size()
        || CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
        result.failure = Failure::BadSignature;
        return result;
    }
    Json claims = parseJsonInput(*payload);
    if (!claims.is_object() || !claimsWellTyped(claims)) {
        result.failure = Failure::Malformed;
        return result;
    }
    // A token without an expiry would be good forever.
    const auto exp = claims.find("exp");
    if (exp == claims.end()) {
        result.failure = Failure::NoExpiry;
        return result;
    }
    // A token is still good in the second named by exp: with exp 1000 and no leeway it passes at
    // 1000 and fails at 1001.
    if (exp->get<double>() + static_cast<double>(leewaySeconds) < static_cast<double>(nowSeconds())) {
        result.failure = Failure::Expired;
        return result;
    }
    // Leeway works the other way here: with nbf 1000 and leeway 5 the token is accepted from 995.
    if (const auto nbf = claims.find("nbf"); nbf != claims.end()
        && nbf->get<double>() - static_cast<double>(leewaySeconds) > static_cast<double>(nowSeconds())) {
        result.failure = Failure::NotYetValid;
        return result;
    }
    // Tokens this project issues are for "authenticated" (the API keys name no audience); one
    // issued for another audience is not for us.
    if (const auto aud = claims.find("aud"); aud != claims.end() && !aud->is_null()) {
        // claimsWellTyped has left only a string or an array of strings. An empty array names no
        // audience of ours and is refused.
        const bool ours = aud->is_string()
            ? aud->get<std::string>() == "authenticated"
            : std::find(aud->begin(), aud->end(), Json("authenticated")) != aud->end();
        if (!ours) {
            result.failure = Failure::WrongAudience;
            return result;
        }
    }
    result.claims = std::move(claims);
    return result;
}

} // namespace localsupabase
