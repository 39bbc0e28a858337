// The stand-in's token parser: any text as a bearer token gives a verdict, never an exception;
// base64url decoding accepts only the one spelling its encoder writes; a token the server signs
// verifies to the claims it was given.
#include "Crypto.h"
#include "JsonInput.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace localsupabase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const Jwt jwt("fuzzing-secret-that-is-at-least-32-characters-long");
    const std::string text(reinterpret_cast<const char *>(data), size);

    const Jwt::Verified verified = jwt.verify(text, 30);
    if (verified.failure == Jwt::Failure::None && !verified.claims.is_object())
        std::abort();

    if (const auto bytes = base64UrlDecode(text); bytes && base64UrlEncode(*bytes) != text)
        std::abort();
    if (base64UrlDecode(base64UrlEncode(text)) != text)
        std::abort();

    // The input as claims. Numbers too large for a double print as null, so only claims that
    // print and read back unchanged are compared.
    const Json claims = parseJsonInput(text);
    if (claims.is_object() && Json::parse(claims.dump()) == claims) {
        const Jwt::Verified back = jwt.verify(jwt.sign(claims), 0);
        if (back.failure == Jwt::Failure::None && back.claims != claims)
            std::abort();
        if (back.failure == Jwt::Failure::BadSignature)
            std::abort(); // its own signature
    }
    return 0;
}
