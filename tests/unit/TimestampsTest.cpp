/*
 * Checks the conversion of time points to UTC text, local text and milliseconds since the epoch.
 * Inputs are nanosecond counts that at() turns into clock time points, and the zone is fixed
 * before the first test so that local results do not depend on the machine.
 */
#include "core/formats/Timestamps.h"

#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;
using timestamps::Clock;

namespace {

// The cast cuts toward zero if Clock ticks more coarsely than a nanosecond, so the -1 ns cases
// rely on nanosecond ticks.
Clock::time_point at(nanoseconds sinceEpoch)
{
    return Clock::time_point(duration_cast<Clock::duration>(sinceEpoch));
}

// 2025-03-01T13:05:09Z
constexpr seconds march1st{1740834309};

} // namespace

class TimestampsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A zone an hour east of UTC in March and two hours in July, so local and UTC differ.
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read the changed TZ. QTest runs initTestCase before the other slots.
        tzset();
    }

    void utcIso_data()
    {
        QTest::addColumn<qint64>("nanos");
        QTest::addColumn<QString>("expected");
        const qint64 base = qint64(nanoseconds(march1st).count());
        // The fraction has three digits when the time falls on a whole millisecond, and six
        // otherwise.
        QTest::newRow("whole second") << base << QStringLiteral("2025-03-01T13:05:09.000Z");
        QTest::newRow("milliseconds") << base + 123'000'000 << QStringLiteral("2025-03-01T13:05:09.123Z");
        QTest::newRow("microseconds") << base + 123'456'000 << QStringLiteral("2025-03-01T13:05:09.123456Z");
        QTest::newRow("microseconds below a millisecond")
            << base + 7'000 << QStringLiteral("2025-03-01T13:05:09.000007Z");
        QTest::newRow("nanoseconds are cut, not rounded")
            << base + 123'999'999 << QStringLiteral("2025-03-01T13:05:09.123999Z");
        QTest::newRow("epoch") << qint64(0) << QStringLiteral("1970-01-01T00:00:00.000Z");
        // Cutting goes toward the past, not toward zero: -1 ns belongs to the microsecond before
        // the epoch. Cutting toward zero would print the epoch itself.
        QTest::newRow("just before the epoch") << qint64(-1) << QStringLiteral("1969-12-31T23:59:59.999999Z");
        // -1.5 s is -2 s plus 500 ms, hence second 58 with .500.
        QTest::newRow("a second and a half before the epoch")
            << qint64(-1'500'000'000) << QStringLiteral("1969-12-31T23:59:58.500Z");
        QTest::newRow("seven days later") << base + qint64(nanoseconds(seconds(604800)).count())
                                          << QStringLiteral("2025-03-08T13:05:09.000Z");
    }

    void utcIso()
    {
        QFETCH(qint64, nanos);
        QFETCH(QString, expected);
        QCOMPARE(timestamps::utcIso(at(nanoseconds(nanos))), expected);
    }

    void localIso_data()
    {
        QTest::addColumn<qint64>("nanos");
        QTest::addColumn<QString>("expected");
        const qint64 base = qint64(nanoseconds(march1st).count());
        QTest::newRow("winter time") << base + 123'000'000 << QStringLiteral("2025-03-01T14:05:09.123");
        QTest::newRow("microseconds") << base + 123'456'000 << QStringLiteral("2025-03-01T14:05:09.123456");
        // 13:00 UTC plus the two hours of summer time.
        QTest::newRow("summer time") << qint64(nanoseconds(seconds(1751374800)).count())
                                     << QStringLiteral("2025-07-01T15:00:00.000");
        // 23:00 UTC on March 1st is midnight of March 2nd in Berlin, so the date has to come from
        // local time too.
        QTest::newRow("local date differs from UTC date")
            << qint64(nanoseconds(seconds(1740870000)).count()) << QStringLiteral("2025-03-02T00:00:00.000");
    }

    void localIso()
    {
        QFETCH(qint64, nanos);
        QFETCH(QString, expected);
        const QString text = timestamps::localIso(at(nanoseconds(nanos)));
        QCOMPARE(text, expected);
        QVERIFY(!text.endsWith(QLatin1Char('Z')));
    }

    void msSinceEpoch()
    {
        // 123,999 microseconds are cut to 123 ms, not rounded to 124.
        QCOMPARE(timestamps::msSinceEpoch(at(nanoseconds(march1st) + microseconds(123'999))),
                 qint64(1740834309123));
        // Before the epoch the value is rounded down, so -1 ns gives -1 ms rather than 0.
        QCOMPARE(timestamps::msSinceEpoch(at(nanoseconds(-1))), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TimestampsTest)
#include "TimestampsTest.moc"
