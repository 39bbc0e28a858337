/*
 * Builds one guest question and its JSON form. The one-argument constructor delegates to the full
 * one, so a question made from a prompt alone has the id "q1", is optional and asks for a name and
 * an e-mail.
 */
#include "core/models/KioskRequest.h"

KioskRequest::KioskRequest(QString prompt)
    : KioskRequest(QStringLiteral("q1"), QStringLiteral("question"), std::move(prompt), false,
                   {QStringLiteral("display_name"), QStringLiteral("email")}, QStringLiteral("mailing"))
{
}

KioskRequest::KioskRequest(QString id, QString kind, QString prompt, bool required,
                           QStringList requestedFields, QString bin)
    : m_id(std::move(id))
    , m_kind(std::move(kind))
    , m_prompt(std::move(prompt))
    , m_required(required)
    , m_requestedFields(std::move(requestedFields))
    , m_bin(std::move(bin))
{
}

supabase::Json KioskRequest::toJson() const
{
    // Built as an array from the start so that a question without requested fields gives an empty
    // list instead of null.
    supabase::Json fields = supabase::Json::array();
    for (const QString &field : m_requestedFields)
        fields.push_back(field.toStdString());

    supabase::Json json = supabase::Json::object();
    json["id"] = m_id.toStdString();
    json["kind"] = m_kind.toStdString();
    json["prompt"] = m_prompt.trimmed().toStdString();
    json["required"] = m_required;
    json["requested_fields"] = std::move(fields);
    json["bin"] = m_bin.toStdString();
    return json;
}
