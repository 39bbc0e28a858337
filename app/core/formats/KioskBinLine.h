#pragma once

#include "core/formats/JsonText.h"

#include <QString>
#include <QStringView>

#include <optional>

// One answer line of a kiosk bin file, read into the contact write it causes.
struct KioskBinLine
{
    // origin_user|kiosk_id|session_id|question: repeated keys within one run are skipped.
    QString key;
    // "kiosk::" + kiosk_id + "::" + origin_user when the line names its visitor.
    std::optional<QString> originKey;
    // org_id, source, display_name, phone, email, pack_json, offers_opt_in, origin_key.
    RowMap contact;

    // Kiosks write a line, an answer and its values: a few levels. A line that nests deeper is
    // refused as it is parsed, since copying and writing a value recurse once per level and the
    // UI thread's stack is 1 MB on Windows (10,000 levels overflow it).
    static constexpr int maxDepth = 64;

    // The JSON value of one trimmed, non-blank line. Throws supabase::Error ("bad_json") for
    // text that is not JSON or nests deeper than maxDepth; its text is the skip diagnostic's.
    static Json parse(QStringView line);

    // `line` is a JSON object. The answer members come from its `answer` object when it has
    // one, otherwise from the line itself.
    static KioskBinLine read(const Json &line, const QString &orgId);
};
