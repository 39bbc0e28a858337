#pragma once

#include <supabase/Json.h>

#include <QString>

#include <chrono>
#include <functional>

// An instant as microseconds since the Unix epoch (UTC): the resolution the kiosk file's
// times are derived from, with a range of ±292,000 years.
using KioskInstant = std::chrono::sys_time<std::chrono::microseconds>;

// An offer a kiosk hands out.
class KioskOffer
{
public:
    using Clock = std::function<KioskInstant()>;
    // Yields an integer from 0 to drawLimit - 1, every value equally likely.
    using Draw = std::function<quint32()>;

    // Offer numbers are drawn below this (the largest is fffffe).
    static constexpr quint32 drawLimit = 16777215;

    KioskOffer(QString offerId, QString body, qint64 expiresAtMs, bool allowReshare, qint64 createdAtMs);

    // Reads `clock` once for the creation time and draws the random part of the id from `draw`.
    static KioskOffer create(const QString &body, KioskInstant expiresAt, const Clock &clock = systemNow,
                             const Draw &draw = uniformDraw);

    static KioskInstant systemNow();
    static quint32 uniformDraw();
    // Milliseconds since the epoch, rounded towards the past.
    static qint64 floorMs(KioskInstant instant);

    const QString &offerId() const { return m_offerId; }
    const QString &body() const { return m_body; }
    qint64 expiresAtMs() const { return m_expiresAtMs; }
    bool allowReshare() const { return m_allowReshare; }
    qint64 createdAtMs() const { return m_createdAtMs; }

    supabase::Json toJson() const;

private:
    QString m_offerId;
    QString m_body;
    qint64 m_expiresAtMs;
    bool m_allowReshare;
    qint64 m_createdAtMs;
};
