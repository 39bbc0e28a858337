/*
 * Checks the parts of OrgService and AuthService that work without a backend. Membership rows are
 * parsed from JSON literals, which fixes the default values, the conversions and the rows that are
 * dropped. The remaining cases create the services with a null client and step through their
 * calls, checking both the results and how often changed is emitted. Those steps build on one
 * another, because the signal spies count from the start of the case.
 */
#include "core/services/OrgService.h"
#include "core/services/AuthService.h"
#include "testlib/TaskWait.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

using supabase::Json;

// Lets a Json value be a column of the test data, which Qt Test stores through the meta-type
// system.
Q_DECLARE_METATYPE(supabase::Json)

// What needs no backend: reading membership rows, and every operation without a client.
class OrgServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void membershipsFromRows_data()
    {
        QTest::addColumn<Json>("row");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("orgId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("planTier");
        QTest::addColumn<int>("seatLimit");
        QTest::addColumn<QString>("status");

        // The row and the organisation both have a status. The organisation's wins, so trial is
        // expected and not active.
        QTest::newRow("complete") << Json::parse(R"({"org_id":"o1","role":"owner","status":"active",
                "biz_organizations":{"id":"o1","name":"North","plan_tier":"pro","seat_limit":25,"status":"trial"}})")
                                  << true << "o1"
                                  << "North"
                                  << "owner"
                                  << "pro" << 25 << "trial";
        // An empty object is enough to keep the row. The id falls back to org_id and everything
        // else to defaults.
        QTest::newRow("every organisation value missing")
            << Json::parse(R"({"org_id":"o2","biz_organizations":{}})") << true << "o2"
            << "Org"
            << "employee"
            << "free" << 1 << "active";
        // Null and empty differ: a null takes the default, while an empty text is a value and is
        // kept.
        QTest::newRow("nulls take defaults, empty texts stay")
            << Json::parse(R"({"org_id":"o3","role":null,"biz_organizations":
                {"id":null,"name":"","plan_tier":null,"seat_limit":null,"status":""}})")
            << true << "o3"
            << ""
            << "employee"
            << "free" << 1 << "";
        QTest::newRow("organisation id wins over org_id")
            << Json::parse(R"({"org_id":"row","biz_organizations":{"id":"embedded"}})") << true << "embedded"
            << "Org"
            << "employee"
            << "free" << 1 << "active";
        // Numbers become text where text is wanted (7 gives "7"), and 9.9 seats become 9, not 10.
        QTest::newRow("fraction cut off, numbers as text")
            << Json::parse(R"({"org_id":7,"role":"admin","biz_organizations":{"name":42,"seat_limit":9.9}})")
            << true << "7"
            << "42"
            << "admin"
            << "free" << 9 << "active";
        QTest::newRow("seat limit given as text")
            << Json::parse(R"({"org_id":"o","biz_organizations":{"seat_limit":"12"}})") << true << "o"
            << "Org"
            << "employee"
            << "free" << 12 << "active";
        // Without an organisation object the row is dropped, whatever its other values are. The
        // remaining columns are filled in only because a data row needs a value for every column.
        QTest::newRow("organisation not visible (null)")
            << Json::parse(R"({"org_id":"o","biz_organizations":null})") << false << ""
            << ""
            << ""
            << "" << 0 << "";
        QTest::newRow("organisation absent") << Json::parse(R"({"org_id":"o","role":"owner"})") << false << ""
                                             << ""
                                             << ""
                                             << "" << 0 << "";
        // A list is refused even though it holds a usable organisation; only an object counts.
        QTest::newRow("organisation as a list")
            << Json::parse(R"({"org_id":"o","biz_organizations":[{"id":"o"}]})") << false << ""
            << ""
            << ""
            << "" << 0 << "";
    }

    void membershipsFromRows()
    {
        QFETCH(Json, row);
        QFETCH(bool, kept);
        const QList<OrgMembership> memberships = OrgService::membershipsFromRows(Json::array({row}));
        QCOMPARE(memberships.size(), kept ? 1 : 0);
        // There is no first element to look at when the row was dropped, and constFirst() requires
        // one.
        if (!kept)
            return;
        const OrgMembership &membership = memberships.constFirst();
        // QTEST compares with the column of that name in the current row.
        QTEST(membership.orgId, "orgId");
        QTEST(membership.name, "name");
        QTEST(membership.role, "role");
        QTEST(membership.planTier, "planTier");
        QTEST(membership.seatLimit, "seatLimit");
        QTEST(membership.status, "status");
    }

    void membershipsKeepTheBackendsOrder()
    {
        const QList<OrgMembership> memberships = OrgService::membershipsFromRows(Json::parse(R"([
            {"org_id":"b","role":"employee","biz_organizations":{"id":"b","name":"B"}},
            {"org_id":"hidden","biz_organizations":null},
            {"org_id":"a","role":"admin","biz_organizations":{"id":"a","name":"A"}}])"));
        // The hidden row drops out, and b stays ahead of a: the list is not sorted by id or name.
        QCOMPARE(memberships.size(), 2);
        QCOMPARE(memberships.at(0).orgId, QStringLiteral("b"));
        QCOMPARE(memberships.at(1).orgId, QStringLiteral("a"));
    }

    void isAdminIsExact_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("admin");
        QTest::newRow("owner") << "owner" << true;
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("employee") << "employee" << false;
        // The role is compared as it stands, with no change of case and no trimming, so a near
        // match gives no admin rights.
        QTest::newRow("capitals") << "Admin" << false;
        QTest::newRow("spaces") << " owner" << false;
    }

    void isAdminIsExact()
    {
        QFETCH(QString, role);
        OrgMembership membership;
        membership.role = role;
        QTEST(membership.isAdmin(), "admin");
    }

    void withoutABackend()
    {
        // Declared before the OrgService that points to it, so it is destroyed after it.
        AuthService auth(nullptr);
        OrgService org(nullptr, &auth, QStringLiteral("https://portal.example"));
        QSignalSpy changed(&org, &OrgService::changed);

        waitForTask(org.refresh());
        // The refresh still announces itself once, so listeners learn that it has finished even
        // though there is nothing to show.
        QCOMPARE(changed.count(), 1);
        QVERIFY(org.orgs().isEmpty());
        QVERIFY(!org.activeOrgId());
        QVERIFY(!org.activeOrg());
        QVERIFY(!org.isAdmin());
        QVERIFY(org.roster().isEmpty());

        waitForTask(org.refreshRoster());
        org.setActiveOrg(QStringLiteral("anything"));
        // The count is still the one from refresh(): neither the roster refresh nor choosing an
        // unknown organisation emits the signal, and the unknown id is not adopted.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!org.activeOrgId());

        // The three operations fail through their result and do not throw. The missing
        // organisation is what gets reported, not the missing client.
        QCOMPARE(waitForTask(org.createInvite(QStringLiteral("a@b.c"), QStringLiteral("employee"))),
                 Result<QString>::failed(FailureKind::NotPermitted, QStringLiteral("No org")));
        QCOMPARE(waitForTask(org.updateMemberRole(QStringLiteral("u"), QStringLiteral("admin"))),
                 Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org")));
        QCOMPARE(waitForTask(org.deactivateMember(QStringLiteral("u"))),
                 Result<>::failed(FailureKind::NotPermitted, QStringLiteral("No org")));
    }

    void authWithoutABackend()
    {
        AuthService auth(nullptr);
        QSignalSpy changed(&auth, &AuthService::changed);
        // ready() turns true only through init(), even when there is no backend to ask.
        QVERIFY(!auth.ready());
        waitForTask(auth.init());
        QVERIFY(auth.ready());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!auth.user());
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!auth.userId());
        QVERIFY(!auth.email());

        // One expected value for all three ways of signing in. This is a different failure kind
        // from the one OrgService reports for a missing organisation.
        const Result<> notConfigured
            = Result<>::failed(FailureKind::Other, QStringLiteral("Supabase not configured"));
        QCOMPARE(waitForTask(auth.signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw"))),
                 notConfigured);
        QCOMPARE(waitForTask(auth.signInWithOtp(QStringLiteral("a@b.c"))), notConfigured);
        QCOMPARE(waitForTask(auth.verifyOtp(QStringLiteral("a@b.c"), QStringLiteral("123456"))),
                 notConfigured);
        // Failed sign-ins do not emit changed, so the count stays at the one from init().
        QCOMPARE(changed.count(), 1);

        waitForTask(auth.signOut());
        // Signing out emits the signal even though nobody was signed in.
        QCOMPARE(changed.count(), 2);
        QVERIFY(!auth.user());
    }
};

QTEST_GUILESS_MAIN(OrgServiceTest)
#include "OrgServiceTest.moc"
