#pragma once

#include "core/formats/JsonText.h"
#include "core/rules/MemberNames.h"

#include <QHash>
#include <QList>
#include <QString>

// One line of the rep scoreboard.
struct ScoreboardRow
{
    QString rep; // the member's user id, "unknown" for rows without one; on screen their name
    int shareCount = 0; // share-audit rows of the member among those read
    int followUpCount = 0; // meeting requests made plus inbox items owned

    bool operator==(const ScoreboardRow &) const = default;
};

// Counting the scoreboard on the client over the rows that were read.
namespace scoreboard {

inline const QString unknownMember = QStringLiteral("unknown");

// The member a row belongs to: the column's value as text, "unknown" when it is missing.
QString memberKey(const RowMap &row, const char *column);

// Share counts from the share-audit rows (actor_user_id), follow-ups from the meeting requests
// (actor_user_id) and the inbox items (owner_user_id). Members come in the order first met,
// those with shares before those with follow-ups only, and are then ranked by share count,
// largest first; equal counts keep that order.
QList<ScoreboardRow> rank(const QList<RowMap> &shareAudit, const QList<RowMap> &meetingRequests,
                          const QList<RowMap> &inboxItems);

// Members already counted, in the order first met, ranked as rank() ranks them.
QList<ScoreboardRow> ranked(QList<ScoreboardRow> rows);

// The rows with each member key replaced by the member's name ("unknown" stays as it is).
QList<ScoreboardRow> withNames(QList<ScoreboardRow> rows, const MemberNames &names);

} // namespace scoreboard
