/*
 * Holds the venue details as optional texts and turns them into a JSON object. The constructor
 * stores the values as given and trimming happens in toJson(), so the getters still return the
 * untrimmed text.
 */
#include "core/models/KioskProfile.h"

KioskProfile::KioskProfile(std::optional<QString> displayName, std::optional<QString> companyName,
                           std::optional<QString> phone, std::optional<QString> email,
                           std::optional<QString> website)
    : m_displayName(std::move(displayName))
    , m_companyName(std::move(companyName))
    , m_phone(std::move(phone))
    , m_email(std::move(email))
    , m_website(std::move(website))
{
}

supabase::Json KioskProfile::toJson() const
{
    // Starts as an object so that a profile without text yields an empty object, not null.
    supabase::Json json = supabase::Json::object();
    const auto put = [&json](const char *key, const std::optional<QString> &value) {
        if (!value)
            return;
        const QString trimmed = value->trimmed();
        if (!trimmed.isEmpty())
            json[key] = trimmed.toStdString();
    };
    put("display_name", m_displayName);
    put("company_name", m_companyName);
    put("phone", m_phone);
    put("email", m_email);
    put("website", m_website);
    return json;
}
