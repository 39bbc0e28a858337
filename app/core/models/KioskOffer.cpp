/*
 * Builds an offer with its id and times, and writes it as JSON. create() takes its clock and
 * random source as functions, for which systemNow and uniformDraw are the ready-made choices, and
 * floorMs turns instants into the milliseconds that are stored.
 */
#include "core/models/KioskOffer.h"

#include <QRandomGenerator>

#include <random>

KioskOffer::KioskOffer(QString offerId, QString body, qint64 expiresAtMs, bool allowReshare,
                       qint64 createdAtMs)
    : m_offerId(std::move(offerId))
    , m_body(std::move(body))
    , m_expiresAtMs(expiresAtMs)
    , m_allowReshare(allowReshare)
    , m_createdAtMs(createdAtMs)
{
}

KioskOffer KioskOffer::create(const QString &body, KioskInstant expiresAt, const Clock &clock,
                              const Draw &draw)
{
    // One clock reading serves both the id and the creation time, so the two agree.
    const qint64 createdAtMs = floorMs(clock());
    const quint32 number = draw();
    // Time 1700000000123 and draw 255 give off_1700000000123_ff; the draw separates offers made
    // within the same millisecond unless both draw the same number.
    const QString offerId = QLatin1String("off_") + QString::number(createdAtMs) + QLatin1Char('_')
        + QString::number(number, 16);
    return KioskOffer(offerId, body.trimmed(), floorMs(expiresAt), false, createdAtMs);
}

KioskInstant KioskOffer::systemNow()
{
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

quint32 KioskOffer::uniformDraw()
{
    // The distribution rejects out-of-range bits instead of scaling them, so no value is
    // favoured; QRandomGenerator::bounded() scales and is slightly biased.
    std::uniform_int_distribution<quint32> distribution(0, drawLimit - 1);
    return distribution(*QRandomGenerator::global());
}

qint64 KioskOffer::floorMs(KioskInstant instant)
{
    // Rounds towards the past, also before 1970: -1 microsecond gives -1 ms, where a duration_cast
    // would give 0.
    return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

supabase::Json KioskOffer::toJson() const
{
    supabase::Json json = supabase::Json::object();
    json["offer_id"] = m_offerId.toStdString();
    json["body"] = m_body.toStdString();
    json["expires_at_ms"] = static_cast<std::int64_t>(m_expiresAtMs);
    json["allow_reshare"] = m_allowReshare;
    json["created_at_ms"] = static_cast<std::int64_t>(m_createdAtMs);
    return json;
}
