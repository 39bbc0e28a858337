/*
 * Counts shares and follow-ups per member and ranks the members by shares. rank() gathers two
 * separate tallies, joins their keys into one list and hands the rows to ranked(), which also
 * serves rows counted elsewhere. withNames() belongs last, since it overwrites the user id in each
 * row with a name.
 */
#include "core/rules/Scoreboard.h"

#include <algorithm>

namespace scoreboard {

namespace {

// Counts per key, keys in the order first met.
class KeyCounts
{
public:
    void add(const QString &key)
    {
        auto it = m_counts.find(key);
        if (it == m_counts.end()) {
            // The hash has no order of its own, so the list keeps it; a key joins it once, at its
            // first count.
            m_keys.append(key);
            m_counts.insert(key, 1);
        } else {
            ++*it;
        }
    }
    void addAll(const QList<RowMap> &rows, const char *column)
    {
        for (const RowMap &row : rows)
            add(memberKey(row, column));
    }
    int count(const QString &key) const { return m_counts.value(key, 0); }
    bool contains(const QString &key) const { return m_counts.contains(key); }
    const QStringList &keys() const { return m_keys; }

private:
    QStringList m_keys;
    QHash<QString, int> m_counts;
};

} // namespace

QString memberKey(const RowMap &row, const char *column)
{
    return memberText(row, column, unknownMember);
}

QList<ScoreboardRow> rank(const QList<RowMap> &shareAudit, const QList<RowMap> &meetingRequests,
                          const QList<RowMap> &inboxItems)
{
    KeyCounts shares;
    shares.addAll(shareAudit, "actor_user_id");
    KeyCounts followUps;
    followUps.addAll(meetingRequests, "actor_user_id");
    // Both sources feed one tally: 2 meeting requests and 3 owned items make 5 follow-ups.
    followUps.addAll(inboxItems, "owner_user_id");

    QStringList keys = shares.keys();
    for (const QString &key : followUps.keys()) {
        // Members with shares are already listed; adding them again would give them two rows.
        if (!shares.contains(key))
            keys.append(key);
    }
    QList<ScoreboardRow> rows;
    rows.reserve(keys.size());
    for (const QString &key : std::as_const(keys))
        rows.append({key, shares.count(key), followUps.count(key)});
    return ranked(std::move(rows));
}

QList<ScoreboardRow> ranked(QList<ScoreboardRow> rows)
{
    // Stability matters: with shares 1, 4, 1 the two ones keep their first-met order behind the
    // four.
    std::stable_sort(rows.begin(), rows.end(), [](const ScoreboardRow &left, const ScoreboardRow &right) {
        return left.shareCount > right.shareCount;
    });
    return rows;
}

QList<ScoreboardRow> withNames(QList<ScoreboardRow> rows, const MemberNames &names)
{
    for (ScoreboardRow &row : rows) {
        // The placeholder is no user id; nameOf() would turn it into a "former member" text unless
        // the roster held it.
        if (row.rep != unknownMember)
            row.rep = names.nameOf(row.rep);
    }
    return rows;
}

} // namespace scoreboard
