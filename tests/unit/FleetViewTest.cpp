#include "core/rules/FleetView.h"

#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using fleetview::Order;

Q_DECLARE_METATYPE(fleetview::Order)

namespace {

const QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());

// Newest first, as the backend lists them: a kiosk by label, code and seconds since last seen
// (negative: never).
QList<RowMap> fleet()
{
    const auto kiosk = [](const char *id, const char *label, const char *code, qint64 secondsAgo) {
        RowMap row{{"id", id}, {"claim_code", code}, {"status", "claimed"}};
        row["label"] = label ? RowMap(label) : RowMap(nullptr);
        row["last_seen_at"] = secondsAgo < 0
            ? RowMap(nullptr)
            : RowMap(now.addSecs(-secondsAgo).toString(Qt::ISODate).toStdString());
        return row;
    };
    RowMap programmed = kiosk("e", "", "", 7200);
    programmed["status"] = "programmed";
    return {kiosk("a", "bar", "B-1", 4000), kiosk("b", nullptr, "ANNEX-7", -1),
            kiosk("c", "Atrium", "C-9", 60), kiosk("d", "Bar", "D-2", 600), programmed};
}

QString ids(const QList<RowMap> &rows)
{
    QString text;
    for (const RowMap &row : rows)
        text += memberText(row, "id");
    return text;
}

} // namespace

class FleetViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ordered_data()
    {
        QTest::addColumn<Order>("order");
        QTest::addColumn<QString>("ids");
        QTest::newRow("newest") << Order::Newest << u"abcde"_s;
        // Case ignored, ties as listed, the code stands in for a missing label, nameless last.
        QTest::newRow("label") << Order::Label << u"bcade"_s;
        QTest::newRow("last seen") << Order::LastSeen << u"cdaeb"_s;
        QTest::newRow("offline first") << Order::OfflineFirst << u"abdec"_s;
    }

    void ordered()
    {
        QFETCH(Order, order);
        QFETCH(QString, ids);
        QCOMPARE(::ids(fleetview::ordered(fleet(), order, now)), ids);
        QCOMPARE(fleetview::orderFromKey(fleetview::orderKey(order)), order);
    }

    void unknownOrderName() { QCOMPARE(fleetview::orderFromKey(u"sideways"_s), std::nullopt); }

    void matches_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("ids");
        QTest::newRow("empty") << u"  "_s << u"abcde"_s;
        QTest::newRow("label, case ignored") << u"BAR"_s << u"ad"_s;
        QTest::newRow("claim code") << u"annex"_s << u"b"_s;
        QTest::newRow("status") << u"programmed"_s << u"e"_s;
        QTest::newRow("presence") << u"online"_s << u"c"_s;
        QTest::newRow("presence, never") << u"never seen"_s << u"b"_s;
        QTest::newRow("surrounding spaces") << u" atrium "_s << u"c"_s;
        QTest::newRow("nothing") << u"zzz"_s << QString();
    }

    void matches()
    {
        QFETCH(QString, filter);
        QFETCH(QString, ids);
        QList<RowMap> found;
        for (const RowMap &row : fleet()) {
            if (fleetview::matches(row, filter, now))
                found.append(row);
        }
        QCOMPARE(::ids(found), ids);
    }
};

QTEST_APPLESS_MAIN(FleetViewTest)
#include "FleetViewTest.moc"
