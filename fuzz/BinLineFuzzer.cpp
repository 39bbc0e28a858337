// Bin lines to contact rows, as the ingest reads them: any line gives a refusal (its text the
// skip diagnostic) or a value; an object gives a contact row that holds the organisation, the
// source, the whole line as pack_json with its bin, and that can be sent as JSON.
#include "core/formats/KioskBinLine.h"

#include <supabase/Error.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The ingest decodes files as strict UTF-8 and trims each line; here the bytes are taken
    // as they come (malformed sequences replaced), which covers more.
    const QString line
        = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)).trimmed();
    if (line.isEmpty())
        return 0;
    Json value;
    try {
        value = KioskBinLine::parse(line);
    } catch (const supabase::Error &refused) {
        if (refused.text().isEmpty())
            std::abort();
        return 0;
    }
    if (!value.is_object())
        return 0;

    const KioskBinLine read = KioskBinLine::read(value, QStringLiteral("org"));
    const RowMap &contact = read.contact;
    if (contact.at("org_id") != "org" || contact.at("source") != "kiosk"
        || !contact.at("pack_json").is_object() || !contact.at("offers_opt_in").is_boolean())
        std::abort();
    Json withoutBin = contact.at("pack_json");
    withoutBin.erase("bin");
    Json lineWithoutBin = value;
    lineWithoutBin.erase("bin");
    if (withoutBin != lineWithoutBin)
        std::abort(); // pack_json is the whole line, its bin aside
    if (read.originKey.has_value() != contact.contains("origin_key"))
        std::abort();
    // What the backend client sends (numbers beyond a double print as null, so only the form
    // is checked).
    const std::string body = contact.dump();
    if (!Json::parse(body).is_object())
        std::abort();
    return 0;
}
