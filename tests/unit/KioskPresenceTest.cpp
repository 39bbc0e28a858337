/*
 * Checks how the last_seen_at value of a kiosk row turns into a status text, an offline flag, a
 * summary line and a sort order. Rows are built relative to one fixed moment that is also passed
 * to the rules, so the real clock plays no part. A row goes through kioskpresence::timestamp
 * first, and the optional time it yields feeds the status functions; the fleet functions take
 * whole rows.
 */
#include "core/rules/KioskPresence.h"

#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

// A whole second, because kioskSeen() writes times without fractions and the edge cases are exact
// to the second.
const QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());

// A kiosk row last seen `secondsAgo` before `now`; a negative count stands for "never".
RowMap kioskSeen(qint64 secondsAgo)
{
    RowMap row{{"id", "k"}};
    // Never seen is stored as an explicit null, not as a missing key.
    row["last_seen_at"] = secondsAgo < 0
        ? RowMap(nullptr)
        : RowMap(now.addSecs(-secondsAgo).toString(Qt::ISODate).toStdString());
    return row;
}

} // namespace

class KioskPresenceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusAtTheEdges_data()
    {
        QTest::addColumn<qint64>("secondsAgo"); // negative: never seen
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("overAnHour");

        QTest::newRow("never") << qint64(-1) << u"Never seen"_s << true;
        QTest::newRow("just now") << qint64(0) << u"Online"_s << false;
        // Five minutes is the last second that counts as online; 301 seconds is already offline.
        QTest::newRow("5 min exactly") << qint64(300) << u"Online"_s << false;
        QTest::newRow("5 min and a second") << qint64(301) << u"Seen 5 min ago"_s << false;
        // 779 seconds are 12 min 59 s; units are cut off, not rounded up to 13.
        QTest::newRow("12 min") << qint64(12 * 60 + 59) << u"Seen 12 min ago"_s << false;
        QTest::newRow("a second short of an hour") << qint64(3599) << u"Seen 59 min ago"_s << false;
        QTest::newRow("1 h exactly") << qint64(3600) << u"Seen 1 h ago"_s << false;
        // The text and the flag change at different points: both rows read 1 h, but the flag needs
        // more than 3600 seconds.
        QTest::newRow("1 h and a second") << qint64(3601) << u"Seen 1 h ago"_s << true;
        QTest::newRow("a second short of a day") << qint64(86399) << u"Seen 23 h ago"_s << true;
        QTest::newRow("2 d") << qint64(2 * 86400 + 5) << u"Seen 2 d ago"_s << true;
    }

    void statusAtTheEdges()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, status);
        QFETCH(bool, overAnHour);
        const std::optional<QDateTime> lastSeen
            = kioskpresence::timestamp(kioskSeen(secondsAgo), "last_seen_at");
        // A null must give no time at all, which then reads as never seen and counts as offline
        // for over an hour.
        QCOMPARE(lastSeen.has_value(), secondsAgo >= 0);
        QCOMPARE(kioskpresence::statusText(lastSeen, now), status);
        QCOMPARE(kioskpresence::offlineOverAnHour(lastSeen, now), overAnHour);
    }

    void aClockAheadOfOursReadsAsOnline()
    {
        QCOMPARE(kioskpresence::statusText(now.addSecs(90), now), u"Online"_s);
    }

    void readsTheBackendsTimestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        // 2 min 59.9 s before the fixed moment, so inside the five minutes.
        QTest::newRow("microseconds, offset") << u"2026-12-17T11:57:00.123456+00:00"_s << u"Online"_s;
        // 13:50 at +02:00 is 11:50 UTC, ten minutes before noon. Ignoring the offset would put it
        // in the future and read as online.
        QTest::newRow("other offset") << u"2026-12-17T13:50:00+02:00"_s << u"Seen 10 min ago"_s;
        QTest::newRow("Z") << u"2026-12-15T11:00:00Z"_s << u"Seen 2 d ago"_s;
        QTest::newRow("unreadable") << u"yesterday"_s << u"Never seen"_s;
    }

    void readsTheBackendsTimestamps()
    {
        QFETCH(QString, text);
        QFETCH(QString, status);
        const RowMap row{{"last_seen_at", text.toStdString()}};
        QCOMPARE(kioskpresence::statusText(kioskpresence::timestamp(row, "last_seen_at"), now), status);
    }

    void elapsedUnderAMinute()
    {
        QCOMPARE(kioskpresence::elapsed(now.addSecs(-59), now), u"just now"_s);
        QCOMPARE(kioskpresence::elapsed(now.addSecs(-60), now), u"1 min ago"_s);
    }

    void countsAndSortsTheFleet()
    {
        // online, online at the edge, offline under an hour, at the hour, over it, never.
        const QList<qint64> ages{10, 300, 301, 3600, 3601, -1};
        QList<RowMap> fleet;
        for (qint64 age : ages) {
            RowMap row = kioskSeen(age);
            // The age doubles as the id, so the sorted order can be read back below.
            row["id"] = std::to_string(age);
            fleet.append(row);
        }
        // Ages 10 and 300 are online. Over an hour are 3601 and the one never seen; 3600 is not.
        QCOMPARE(kioskpresence::countLine(fleet, now), u"6 kiosks · 2 online · 2 offline over an hour"_s);
        QCOMPARE(kioskpresence::countLine(fleet.mid(0, 1), now),
                 u"1 kiosk · 1 online · 0 offline over an hour"_s);
        QCOMPARE(kioskpresence::countLine({}, now), u"0 kiosks · 0 online · 0 offline over an hour"_s);

        QStringList order;
        for (const RowMap &row : kioskpresence::offlineFirst(fleet, now))
            order.append(memberText(row, "id"));
        // Offline kiosks come first, and within both groups the order of the input is kept.
        QCOMPARE(order, (QStringList{u"301"_s, u"3600"_s, u"3601"_s, u"-1"_s, u"10"_s, u"300"_s}));
    }
};

QTEST_GUILESS_MAIN(KioskPresenceTest)
#include "KioskPresenceTest.moc"
