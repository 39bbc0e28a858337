/*
 * Turns JSON values into text and reads rows leniently: a lookup in something that is not an
 * object gives the fallback or false, and a list that is not an array gives no rows.
 */
#include "core/formats/JsonText.h"

QString textForm(const Json &value)
{
    // Strings are taken out before dump(), which would wrap them in quotes and escape characters.
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_null())
        return QStringLiteral("null");
    return QString::fromStdString(value.dump());
}

QString memberText(const Json &row, const char *key, const QString &fallback)
{
    if (!row.is_object())
        return fallback;
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return fallback;
    return textForm(*it);
}

bool hasValue(const Json &row, const char *key)
{
    if (!row.is_object())
        return false;
    const auto it = row.find(key);
    return it != row.end() && !it->is_null();
}

QList<RowMap> rowList(const Json &rows)
{
    QList<RowMap> list;
    if (!rows.is_array())
        return list;
    list.reserve(static_cast<qsizetype>(rows.size()));
    for (const Json &row : rows)
        list.append(row);
    return list;
}
