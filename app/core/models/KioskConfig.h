#pragma once

#include "core/models/KioskOffer.h"
#include "core/models/KioskProfile.h"
#include "core/models/KioskPurpose.h"
#include "core/models/KioskRequest.h"

#include <supabase/Json.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The document a Lorvix kiosk is set up from: written as kiosk_config.json, or stored in the
// kiosk's playlist_json column when it is programmed online.
class KioskConfig
{
public:
    // Kiosks read at most this many guest questions.
    static constexpr int maxRequests = 3;

    KioskConfig(QString kioskId, QString mode, KioskProfile profile, std::optional<KioskOffer> offer,
                std::optional<KioskPurpose> purpose, QList<KioskRequest> requests, QString cardKind,
                QString cardId = QStringLiteral("venue"), bool broadcast = false);

    const QString &kioskId() const { return m_kioskId; }
    const QString &mode() const { return m_mode; }
    const QString &cardId() const { return m_cardId; }
    const KioskProfile &profile() const { return m_profile; }
    const std::optional<KioskOffer> &offer() const { return m_offer; }
    const std::optional<KioskPurpose> &purpose() const { return m_purpose; }
    const QList<KioskRequest> &requests() const { return m_requests; }
    bool broadcast() const { return m_broadcast; }
    const QString &cardKind() const { return m_cardKind; }

    supabase::Json toJson() const;
    // The file's text: two-space indentation, non-ASCII written as itself, no final line break.
    QString encodeJson() const;

private:
    QString m_kioskId;
    QString m_mode;
    QString m_cardId;
    KioskProfile m_profile;
    std::optional<KioskOffer> m_offer;
    std::optional<KioskPurpose> m_purpose;
    QList<KioskRequest> m_requests;
    bool m_broadcast;
    QString m_cardKind;
};
