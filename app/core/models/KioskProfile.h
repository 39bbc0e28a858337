#pragma once

#include <supabase/Json.h>

#include <QString>

#include <optional>

// What a kiosk shows about the venue. A member is written only when it holds text after
// trimming, and then trimmed.
class KioskProfile
{
public:
    KioskProfile() = default;
    KioskProfile(std::optional<QString> displayName, std::optional<QString> companyName,
                 std::optional<QString> phone, std::optional<QString> email, std::optional<QString> website);

    const std::optional<QString> &displayName() const { return m_displayName; }
    const std::optional<QString> &companyName() const { return m_companyName; }
    const std::optional<QString> &phone() const { return m_phone; }
    const std::optional<QString> &email() const { return m_email; }
    const std::optional<QString> &website() const { return m_website; }

    supabase::Json toJson() const;

private:
    std::optional<QString> m_displayName;
    std::optional<QString> m_companyName;
    std::optional<QString> m_phone;
    std::optional<QString> m_email;
    std::optional<QString> m_website;
};
