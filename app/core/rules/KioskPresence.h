#pragma once

#include "core/formats/JsonText.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Whether a kiosk is alive, from when it last checked in (`last_seen_at`). Every rule takes
// "now" so the edges can be tested without waiting.
namespace kioskpresence {

enum class State {
    Online, // seen within the last five minutes (or stamped ahead of this machine's clock)
    Offline, // seen longer ago than that
    NeverSeen,
};

// A timestamp column as the backend writes it (ISO 8601 with offset, any fraction of a
// second); none when the column is missing, null or unreadable.
std::optional<QDateTime> timestamp(const RowMap &row, const char *column);

State stateAt(const std::optional<QDateTime> &lastSeen, const QDateTime &now);
// Offline, or never seen, for more than an hour: a kiosk that has never checked in has been
// offline all its life.
bool offlineOverAnHour(const std::optional<QDateTime> &lastSeen, const QDateTime &now);

// "12 min ago", "3 h ago", "2 d ago": whole units, the largest that fits; "just now" under a
// minute.
QString elapsed(const QDateTime &then, const QDateTime &now);

// "Online", "Seen 12 min ago", "Never seen".
QString statusText(const std::optional<QDateTime> &lastSeen, const QDateTime &now);

// "12 kiosks · 9 online · 3 offline over an hour".
QString countLine(const QList<RowMap> &kiosks, const QDateTime &now);
// The same line from counts made elsewhere (the backend's, over the whole fleet).
QString countLine(qint64 kiosks, qint64 online, qint64 offlineOverAnHour);

// Kiosks that are not online first, each group in the order given.
QList<RowMap> offlineFirst(QList<RowMap> kiosks, const QDateTime &now);

} // namespace kioskpresence
