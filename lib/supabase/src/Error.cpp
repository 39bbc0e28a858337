/*
 * Turns failed responses of differing shapes into one error type with a code, message, details and
 * hint. Both fromResponse() functions go through parseFields(), which reads a JSON object member
 * by member and treats other bodies as text. It always leaves a message, falling back to the HTTP
 * status, so a caller has something to show even for an empty body.
 */
#include "supabase/Error.h"
#include "supabase/Json.h"

namespace supabase {

namespace {

struct ErrorFields
{
    QString code;
    QString message;
    QString details;
    QString hint;
};

// Expects a JSON object. An absent or null member gives an empty string, and a value of another
// type is kept as compact JSON, so details of {"a": 1} become the text {"a":1}.
QString stringMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return fromStd(it->get<std::string>());
    return fromStd(it->dump());
}

// The body as text for details; long bodies (an HTML error page) are cut.
QString bodyText(const QByteArray &body)
{
    constexpr qsizetype limit = 2000;
    const QString text = QString::fromUtf8(body).trimmed();
    return text.size() > limit ? text.left(limit) + QStringLiteral("…") : text;
}

ErrorFields parseFields(int status, const QByteArray &body, const QByteArray &errorCodeHeader)
{
    ErrorFields fields;
    Json json;
    try {
        json = parseJson(body);
    } catch (const Error &) {
        json = nullptr; // read as text below
    }

    if (json.is_object()) {
        // Older auth servers put the HTTP status in "code" and the error code in "error_code".
        fields.code = stringMember(json, "error_code");
        // A numeric "code" is the HTTP status, not an error code, so it is skipped and the header
        // gets its turn.
        if (fields.code.isEmpty() && json.contains("code") && json["code"].is_string())
            fields.code = stringMember(json, "code");
        if (fields.code.isEmpty())
            fields.code = QString::fromLatin1(errorCodeHeader);
        // "error" counts as a code just when a description stands beside it; alone it serves as
        // the message below.
        if (fields.code.isEmpty() && json.contains("error_description"))
            fields.code = stringMember(json, "error");
        // The first non-empty member wins. {"error": "invalid_grant", "error_description": "Bad
        // login"} gives that code with the message "Bad login", while {"error": "Bad login"} gives
        // the message and no code from the body.
        for (const char *name : {"msg", "message", "error_description", "error"}) {
            fields.message = stringMember(json, name);
            if (!fields.message.isEmpty())
                break;
        }
        fields.details = stringMember(json, "details");
        fields.hint = stringMember(json, "hint");
    } else {
        fields.code = QString::fromLatin1(errorCodeHeader);
        fields.details = bodyText(body);
    }

    if (fields.message.isEmpty()) {
        const QString text = bodyText(body);
        // Objects and arrays are never shown raw, nor is text over 300 characters or starting with
        // '<', which is probably markup. Those give "HTTP 502" or the like.
        const bool plainText = !json.is_structured() && !text.isEmpty() && text.size() <= 300
            && !text.startsWith(QLatin1Char('<'));
        fields.message = plainText ? text : QStringLiteral("HTTP %1").arg(status);
    }
    return fields;
}

} // namespace

// The base class is initialized before the members, so message is still intact here and is moved
// from later.
Error::Error(int status, QString code, QString message, QString details, QString hint)
    : std::runtime_error(message.toStdString())
    , m_status(status)
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
{
}

QString Error::text() const
{
    if (!m_message.isEmpty())
        return m_message;
    if (!m_details.isEmpty())
        return m_details;
    return m_status > 0 ? QStringLiteral("HTTP %1").arg(m_status) : QStringLiteral("Network error");
}

Error Error::fromResponse(int status, const QByteArray &body, const QByteArray &errorCodeHeader)
{
    ErrorFields fields = parseFields(status, body, errorCodeHeader);
    return Error(status, std::move(fields.code), std::move(fields.message), std::move(fields.details),
                 std::move(fields.hint));
}

// Built by the client itself in the backend's style: the 406 did not come from a response.
Error Error::multipleRows(qsizetype rows)
{
    return Error(406, QStringLiteral("PGRST116"),
                 QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                 QStringLiteral("The result contains %1 rows").arg(rows));
}

// Returns the derived type, so a handler for AuthError catches it when thrown.
AuthError AuthError::fromResponse(int status, const QByteArray &body, const QByteArray &errorCodeHeader)
{
    ErrorFields fields = parseFields(status, body, errorCodeHeader);
    return AuthError(status, std::move(fields.code), std::move(fields.message), std::move(fields.details),
                     std::move(fields.hint));
}

} // namespace supabase
