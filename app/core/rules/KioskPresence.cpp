/*
 * Works out from last-seen times whether kiosks are online, and words that for people. timestamp()
 * reads the column into an optional time, stateAt() sorts it into a state, and the status text,
 * the fleet line and the ordering build on that state. An empty optional stands for a kiosk never
 * seen, so an unreadable time counts as never seen too.
 */
#include "core/rules/KioskPresence.h"

#include <algorithm>

namespace kioskpresence {

namespace {

constexpr qint64 onlineWindowSeconds = qint64(5) * 60;
constexpr qint64 hourSeconds = qint64(60) * 60;
constexpr qint64 daySeconds = 24 * hourSeconds;

std::optional<QDateTime> lastSeenOf(const RowMap &row)
{
    return timestamp(row, "last_seen_at");
}

} // namespace

std::optional<QDateTime> timestamp(const RowMap &row, const char *column)
{
    if (!hasValue(row, column))
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(memberText(row, column), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

State stateAt(const std::optional<QDateTime> &lastSeen, const QDateTime &now)
{
    if (!lastSeen)
        return State::NeverSeen;
    // The edge belongs to online: 300 seconds is online, 301 is offline. A time ahead of `now`
    // gives a negative number and so is online.
    return lastSeen->secsTo(now) <= onlineWindowSeconds ? State::Online : State::Offline;
}

bool offlineOverAnHour(const std::optional<QDateTime> &lastSeen, const QDateTime &now)
{
    return !lastSeen || lastSeen->secsTo(now) > hourSeconds;
}

QString elapsed(const QDateTime &then, const QDateTime &now)
{
    const qint64 seconds = then.secsTo(now);
    // Negative spans end here as well, so no text shows a negative age.
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < hourSeconds)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    // Division drops the rest: 7,260 seconds is 2 h, not 2 h 1 min.
    if (seconds < daySeconds)
        return QStringLiteral("%1 h ago").arg(seconds / hourSeconds);
    return QStringLiteral("%1 d ago").arg(seconds / daySeconds);
}

QString statusText(const std::optional<QDateTime> &lastSeen, const QDateTime &now)
{
    switch (stateAt(lastSeen, now)) {
    case State::Online:
        return QStringLiteral("Online");
    case State::Offline:
        // stateAt() gives Offline just when there is a time, so the dereference holds.
        return QStringLiteral("Seen ") + elapsed(*lastSeen, now);
    case State::NeverSeen:
        break;
    }
    return QStringLiteral("Never seen");
}

QString countLine(const QList<RowMap> &kiosks, const QDateTime &now)
{
    qsizetype online = 0;
    qsizetype longOffline = 0;
    for (const RowMap &row : kiosks) {
        const std::optional<QDateTime> lastSeen = lastSeenOf(row);
        if (stateAt(lastSeen, now) == State::Online)
            ++online;
        else if (offlineOverAnHour(lastSeen, now))
            ++longOffline;
    }
    return countLine(kiosks.size(), online, longOffline);
}

QString countLine(qint64 kiosks, qint64 online, qint64 offlineOverAnHour)
{
    return QStringLiteral("%1 %2 · %3 online · %4 offline over an hour")
        .arg(kiosks)
        .arg(kiosks == 1 ? QStringLiteral("kiosk") : QStringLiteral("kiosks"))
        .arg(online)
        .arg(offlineOverAnHour);
}

QList<RowMap> offlineFirst(QList<RowMap> kiosks, const QDateTime &now)
{
    // The stable form keeps the given order inside both groups; a plain partition could shuffle
    // them.
    std::stable_partition(kiosks.begin(), kiosks.end(), [&now](const RowMap &row) {
        return stateAt(lastSeenOf(row), now) != State::Online;
    });
    return kiosks;
}

} // namespace kioskpresence
