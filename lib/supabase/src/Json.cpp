/*
 * Turns response bytes into Json and reports each parse failure as an Error with the code
 * bad_json, so callers need not know the parser's own exceptions.
 */
#include "supabase/Json.h"
#include "supabase/Error.h"

namespace supabase {

Json parseJson(const QByteArray &body, int maxDepth)
{
    // Depth is checked on the raw bytes, before the parser builds any nested value.
    if (nestsDeeperThan(std::string_view(body.constData(), static_cast<size_t>(body.size())), maxDepth))
        throw Error(0, QStringLiteral("bad_json"),
                    QStringLiteral("JSON nested deeper than %1 levels").arg(maxDepth));
    try {
        return Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::exception &error) { // parse_error, and out_of_range for numbers beyond a double
        throw Error(0, QStringLiteral("bad_json"), QString::fromUtf8(error.what()));
    }
}

Json parseAnswer(const QByteArray &body)
{
    if (nestsDeeperThan(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                        maxResponseDepth))
        return parseJson(body);
    try {
        return Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::exception &) {
        // The parser's message is dropped here; the error carries at most the first 2000 bytes of
        // the body instead.
        throw Error(0, QStringLiteral("bad_json"),
                    QStringLiteral("The backend's answer could not be read (cut short or not JSON)"),
                    QString::fromUtf8(body.left(2000)));
    }
}

} // namespace supabase
