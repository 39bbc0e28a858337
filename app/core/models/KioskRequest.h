#pragma once

#include <supabase/Json.h>

#include <QString>
#include <QStringList>

// One question a kiosk puts to a guest. The answers carry `bin`, which the bins ingest reads.
class KioskRequest
{
public:
    explicit KioskRequest(QString prompt);
    KioskRequest(QString id, QString kind, QString prompt, bool required, QStringList requestedFields,
                 QString bin);

    const QString &id() const { return m_id; }
    const QString &kind() const { return m_kind; }
    const QString &prompt() const { return m_prompt; }
    bool required() const { return m_required; }
    const QStringList &requestedFields() const { return m_requestedFields; }
    const QString &bin() const { return m_bin; }

    supabase::Json toJson() const;

private:
    QString m_id;
    QString m_kind;
    QString m_prompt;
    bool m_required;
    QStringList m_requestedFields;
    QString m_bin;
};
