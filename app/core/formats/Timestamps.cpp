#include "core/formats/Timestamps.h"

#include <QDateTime>
#include <QTimeZone>

namespace timestamps {
namespace {

// The instant split into whole seconds and the microseconds within that second, both
// rounded towards the past so that times before 1970 keep their date and time of day.
struct Split
{
    qint64 seconds;
    qint64 micros;
};

Split split(Clock::time_point when)
{
    const auto micros = std::chrono::floor<std::chrono::microseconds>(when.time_since_epoch()).count();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::microseconds(micros)).count();
    return {seconds, micros - seconds * 1'000'000};
}

// "yyyy-MM-ddTHH:mm:ss.123" or "….123456": microseconds only when they are not zero.
QString format(Clock::time_point when, const QTimeZone &zone)
{
    const Split parts = split(when);
    const QDateTime dateTime = QDateTime::fromSecsSinceEpoch(parts.seconds, zone);
    QString text = dateTime.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char('.')
        + QStringLiteral("%1").arg(parts.micros / 1000, 3, 10, QLatin1Char('0'));
    if (parts.micros % 1000 != 0)
        text += QStringLiteral("%1").arg(parts.micros % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

} // namespace

qint64 msSinceEpoch(Clock::time_point when)
{
    return std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

QString utcIso(Clock::time_point when)
{
    return format(when, QTimeZone::utc()) + QLatin1Char('Z');
}

QString utcIsoNow()
{
    return utcIso(Clock::now());
}

QString localIso(Clock::time_point when)
{
    return format(when, QTimeZone::systemTimeZone());
}

} // namespace timestamps
