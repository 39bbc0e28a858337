#pragma once

#include "formats/JsonText.h"

#include <QString>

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

    // `line` is a JSON object. The answer members come from its `answer` object when it has
    // one, otherwise from the line itself.
    static KioskBinLine read(const Json &line, const QString &orgId);
};
