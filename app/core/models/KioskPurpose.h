#pragma once

#include <supabase/Json.h>

#include <QString>

// The yes/no question a kiosk puts to a visitor first (the "purpose gate").
class KioskPurpose
{
public:
    explicit KioskPurpose(QString prompt, QString yesLabel = QStringLiteral("Yes"),
                          QString noLabel = QStringLiteral("No"));

    const QString &prompt() const { return m_prompt; }
    const QString &yesLabel() const { return m_yesLabel; }
    const QString &noLabel() const { return m_noLabel; }

    supabase::Json toJson() const;

private:
    QString m_prompt;
    QString m_yesLabel;
    QString m_noLabel;
};
