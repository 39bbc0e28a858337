/*
 * Signs in once as the demo owner, then reads seeded tables over REST and checks that the rows are
 * numerous and varied enough. QtTest runs initTestCase before the tests, and the token it stores
 * goes with each later request. Several checks reduce the returned rows to a set of distinct
 * column values, so they depend on which values occur and not on row order or repetition.
 */
#include "BackendTestHelpers.h"

#include <QSet>
#include <QTest>

using namespace backendtest;

// The demo data promises a populated console: the README's sign-in, two organisations with the
// demo owner in different roles, and rows for every segment, grade, destination and screen.
class SeedTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    QString m_token;
    const QString m_harbour = QStringLiteral("a0000000-0000-4000-8000-00000000000a");

    // Throws on any status but 200, with the response body as the message. QVERIFY could not be
    // used here, because on failure it returns without a value.
    Json get(const QString &pathAndQuery)
    {
        const auto response = m_backend.request("GET", pathAndQuery, {}, m_token);
        if (response.status != 200)
            throw std::runtime_error(response.body.toStdString());
        return response.json();
    }
    // Collapses duplicates, so the size of the result is the number of distinct values. A null
    // becomes the text <null>, which lets tests ask for it like any other value. A missing column
    // or a value that is not a string makes the JSON library throw.
    QSet<QString> values(const Json &rows, const char *column)
    {
        QSet<QString> set;
        for (const auto &row : rows)
            set.insert(row.at(column).is_null() ? QStringLiteral("<null>")
                                                : QString::fromStdString(row.at(column).get<std::string>()));
        return set;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_token = text(m_backend.signIn(QStringLiteral("owner@kestrin.demo"), QStringLiteral("kestrin-demo")),
                       "access_token");
    }

    void demoOwnerHasTwoRoles()
    {
        const Json rows = get(
            QStringLiteral("/rest/v1/biz_memberships?select=role,biz_organizations(name)&status=eq.active"
                           "&user_id=eq.d0000000-0000-4000-8000-000000000001"));
        // Two rows together with a set of two roles mean exactly one membership per role.
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(values(rows, "role"), (QSet<QString>{QStringLiteral("owner"), QStringLiteral("employee")}));
        const Json roster = m_backend
                                .request("POST", QStringLiteral("/rest/v1/rpc/biz_org_roster"),
                                         body(Json{{"p_org", m_harbour.toStdString()}}), m_token)
                                .json();
        // The membership query above keeps only active rows, while the roster has to list disabled
        // members too.
        QVERIFY(values(roster, "status").contains(QStringLiteral("disabled")));
        QVERIFY(values(roster, "role").contains(QStringLiteral("admin")));
    }

    void crmRowsCoverEveryCase()
    {
        const Json contacts
            = get(QStringLiteral("/rest/v1/biz_contacts?select=source,offers_opt_in,pack_json&org_id=eq.")
                  + m_harbour);
        QSet<QString> bins;
        bool optedIn = false;
        for (const auto &contact : contacts) {
            // Contacts without a pack object or without a bin are skipped, as both are legitimate
            // seed rows.
            if (contact.at("pack_json").is_object() && contact.at("pack_json").contains("bin"))
                bins.insert(text(contact.at("pack_json"), "bin"));
            optedIn = optedIn || contact.at("offers_opt_in").get<bool>();
        }
        // The set is case-sensitive, so mailing and Mailing have to come from two different
        // contacts.
        QVERIFY(bins.contains(QStringLiteral("mailing")) && bins.contains(QStringLiteral("waitlist"))
                && bins.contains(QStringLiteral("Mailing")));
        QVERIFY(optedIn);
        // Equality, not containment: a null or a third source in the seed data fails here.
        QCOMPARE(values(contacts, "source"),
                 (QSet<QString>{QStringLiteral("kiosk"), QStringLiteral("csv_import")}));

        const QSet<QString> grades
            = values(get(QStringLiteral("/rest/v1/biz_inbox_items?org_id=eq.") + m_harbour), "qualification");
        // Containment only, so further grades may exist. The message names the grade that is
        // missing.
        for (const auto &grade :
             {QStringLiteral("A"), QStringLiteral("hot"), QStringLiteral("B"), QStringLiteral("<null>")})
            QVERIFY2(grades.contains(grade), qPrintable(grade));

        const Json outbox = get(QStringLiteral("/rest/v1/biz_crm_outbox?org_id=eq.") + m_harbour);
        QCOMPARE(values(outbox, "status"),
                 (QSet<QString>{QStringLiteral("pending"), QStringLiteral("exported")}));
        // Counts distinct destinations, not rows: three rows with the same destination give a size
        // of 1.
        QVERIFY(values(outbox, "destination").size() >= 3);
    }

    void otherScreensHaveRows_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("atLeast");
        QTest::newRow("kiosks") << QStringLiteral("biz_kiosks") << 3;
        QTest::newRow("templates") << QStringLiteral("biz_card_templates") << 2;
        QTest::newRow("event cards") << QStringLiteral("biz_event_cards") << 2;
        QTest::newRow("assignments") << QStringLiteral("biz_card_assignments") << 2;
        QTest::newRow("share audit") << QStringLiteral("biz_share_audit") << 5;
        QTest::newRow("meeting requests") << QStringLiteral("biz_meeting_requests") << 2;
        QTest::newRow("publish policy") << QStringLiteral("biz_org_publish_policy") << 1;
        QTest::newRow("push policy") << QStringLiteral("biz_member_push_policy") << 2;
    }

    void otherScreensHaveRows()
    {
        QFETCH(QString, table);
        QFETCH(int, atLeast);
        // The same org_id filter is used for each table, so a table added to the rows above needs
        // that column, otherwise get throws on the error status.
        QVERIFY(get(QStringLiteral("/rest/v1/") + table + QStringLiteral("?org_id=eq.") + m_harbour).size()
                >= size_t(atLeast));
    }

    void kiosksWithAndWithoutLabels()
    {
        const QSet<QString> labels
            = values(get(QStringLiteral("/rest/v1/biz_kiosks?select=label&org_id=eq.") + m_harbour), "label");
        QVERIFY(labels.contains(QStringLiteral("<null>")));
        // The null label already takes one place in the set, so a size of 2 proves at least one
        // real label.
        QVERIFY(labels.size() >= 2);
    }
};

QTEST_GUILESS_MAIN(SeedTest)
#include "SeedTest.moc"
