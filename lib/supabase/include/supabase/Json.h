#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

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

// Parses a response body; throws supabase::Error (status 0, code "bad_json") on malformed input.
Json parseJson(const QByteArray &body);

} // namespace supabase
