/*
 * Checks that the listed orders survive the trip to their stored names and back, and that an
 * unknown name gives no order.
 */
#include "core/rules/FleetView.h"

#include <QTest>

using namespace Qt::StringLiterals;
using fleetview::Order;

Q_DECLARE_METATYPE(fleetview::Order)

class FleetViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void orderNamesRoundTrip_data()
    {
        QTest::addColumn<Order>("order");
        QTest::newRow("newest") << Order::Newest;
        QTest::newRow("label") << Order::Label;
        QTest::newRow("last seen") << Order::LastSeen;
        QTest::newRow("offline first") << Order::OfflineFirst;
    }

    // Each order is remembered under a name of its own and read back as itself.
    void orderNamesRoundTrip()
    {
        QFETCH(Order, order);
        QVERIFY(!fleetview::orderKey(order).isEmpty());
        QCOMPARE(fleetview::orderFromKey(fleetview::orderKey(order)), order);
    }

    // An unrecognised name yields nullopt, not a default order, so the choice of a fallback stays
    // with the caller.
    void unknownOrderName() { QCOMPARE(fleetview::orderFromKey(u"sideways"_s), std::nullopt); }
};

// Needs no application object: the checks only call plain functions.
QTEST_APPLESS_MAIN(FleetViewTest)
#include "FleetViewTest.moc"
