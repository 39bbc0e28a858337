/*
 * Turns one kiosk line into a contact row, a key for spotting repeats and, when the line names its
 * visitor, an origin key. Who answered is read from the line itself, while the contact fields, bin
 * and consent come from the nested answer when there is one.
 */
#include "core/formats/KioskBinLine.h"

namespace {

// The value of a contact field: the source's own member first, then `value` when the
// source's `field` names it.
std::optional<QString> fieldValue(const Json &source, const char *name)
{
    QString text;
    if (hasValue(source, name))
        text = textForm(source.at(name));
    else if (memberText(source, "field") == QLatin1String(name) && hasValue(source, "value"))
        text = textForm(source.at("value"));
    // Empty text counts as missing, so "phone": "" adds no phone, and `value` is not tried in its
    // place either.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

Json KioskBinLine::parse(QStringView line)
{
    return supabase::parseJson(line.toUtf8(), maxDepth);
}

KioskBinLine KioskBinLine::read(const Json &line, const QString &orgId)
{
    const auto answer = line.find("answer");
    const Json &source = answer != line.end() && answer->is_object() ? *answer : line;

    const QString originUser = memberText(line, "origin_user");
    const QString kioskId = memberText(line, "kiosk_id");
    const QString sessionId = memberText(line, "session_id");
    QString question;
    if (hasValue(source, "id"))
        question = textForm(source.at("id"));
    else if (hasValue(source, "field"))
        question = textForm(source.at("field"));

    KioskBinLine result;
    // Missing parts keep their separators: u1, k1, no session and question phone give
    // "u1|k1||phone".
    result.key = originUser + u'|' + kioskId + u'|' + sessionId + u'|' + question;
    if (!originUser.isEmpty())
        result.originKey = QStringLiteral("kiosk::") + kioskId + QStringLiteral("::") + originUser;

    RowMap contact = RowMap::object();
    contact["org_id"] = orgId.toStdString();
    contact["source"] = "kiosk";
    for (const char *name : {"display_name", "phone", "email"}) {
        if (const auto value = fieldValue(source, name))
            contact[name] = value->toStdString();
    }
    // The pack keeps the whole line; bin is set at its top level even when it was found in the
    // answer.
    Json pack = line;
    pack["bin"] = hasValue(source, "bin") ? source.at("bin") : Json("custom");
    contact["pack_json"] = std::move(pack);
    const auto kind = source.find("kind");
    const auto granted = source.find("granted");
    // Only a JSON boolean true counts, not 1 or "true"; the type check has to precede get<bool>(),
    // which throws for other types.
    contact["offers_opt_in"] = kind != source.end() && *kind == "consent_offers" && granted != source.end()
        && granted->is_boolean() && granted->get<bool>();
    if (result.originKey)
        contact["origin_key"] = result.originKey->toStdString();
    result.contact = std::move(contact);
    return result;
}
