#pragma once

#include <supabase/Json.h>

#include <QList>
#include <QString>

using supabase::Json;
// One backend row: column name to value, in the order the backend sent them.
using RowMap = supabase::Json;

// The "text form" of a value: strings as they are, numbers in decimal, booleans as
// true/false, null as "null", objects and arrays as compact JSON.
QString textForm(const Json &value);

// The member's text form, or `fallback` when the member is absent or null (or row is not an object).
QString memberText(const Json &row, const char *key, const QString &fallback = {});

// The rows of a backend answer; anything but an array gives no rows.
QList<RowMap> rowList(const Json &rows);

// True when the member exists and is not null.
bool hasValue(const Json &row, const char *key);

inline Json jsonText(const QString &text)
{
    return Json(text.toStdString());
}
