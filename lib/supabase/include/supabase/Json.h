#pragma once

#include <jsondepth/JsonDepth.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <string_view>

namespace supabase {

// Rows and payloads keep the member order they were built or received in.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &text)
{
    return text.toStdString();
}
inline QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// JSON from outside nests at most this deep. Parsing does not recurse, but copying, comparing
// and printing a value do, once per level, on a UI thread whose stack may be 1 MB (Windows).
// Responses hold rows, whose JSON columns hold what kiosks wrote: a few levels each.
constexpr int maxResponseDepth = 256;

using jsondepth::nestsDeeperThan;

// Parses a response body; throws supabase::Error (status 0, code "bad_json") on malformed input
// or nesting deeper than `maxDepth`.
Json parseJson(const QByteArray &body, int maxDepth = maxResponseDepth);
// The same for a successful answer of the backend, whose failure a person reads: a body cut
// short or an HTML page from a proxy says so instead of the parser's own text.
Json parseAnswer(const QByteArray &body);

} // namespace supabase
