/*
 * Turns clock time points into ISO 8601 text, in UTC with a closing Z or in the system's zone
 * without an offset. Both forms join a date and time cut to the whole second with a fraction built
 * separately, because QDateTime stops at milliseconds.
 */
#include "services/Timestamps.h"

#include <QDateTime>
#include <QTimeZone>

namespace timestamps {
namespace {

// ".123" or ".123456": microseconds only when they are not zero.
QString fraction(Clock::time_point when)
{
    const auto micros
        = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    auto withinSecond = micros % 1'000'000;
    // Before 1970 the remainder is negative: -1 ms is -1000 microseconds, which becomes 999000 and
    // prints as ".999".
    if (withinSecond < 0)
        withinSecond += 1'000'000;
    const auto millis = withinSecond / 1000;
    const auto rest = withinSecond % 1000;
    QString text = QLatin1Char('.') + QStringLiteral("%1").arg(millis, 3, 10, QLatin1Char('0'));
    if (rest != 0)
        text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return text;
}

QDateTime toDateTime(Clock::time_point when, const QTimeZone &zone)
{
    const qint64 ms = msSinceEpoch(when);
    // Steps back to the start of the second; the double remainder keeps the amount within 0 to 999
    // for negative times too, so -1 gives -1000.
    const qint64 wholeSecondsMs = ms - ((ms % 1000) + 1000) % 1000;
    return QDateTime::fromMSecsSinceEpoch(wholeSecondsMs, zone);
}

} // namespace

qint64 msSinceEpoch(Clock::time_point when)
{
    return std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

QString utcIso(Clock::time_point when)
{
    return toDateTime(when, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + fraction(when)
        + QLatin1Char('Z');
}

QString utcIsoNow()
{
    return utcIso(Clock::now());
}

QString localIso(Clock::time_point when)
{
    return toDateTime(when, QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + fraction(when);
}

} // namespace timestamps
