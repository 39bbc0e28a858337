/*
 * Seeds one organisation through the REST interface with the service key, then reads the same
 * tables back with an employee's token and with an administrator's. While seeding, add() notes for
 * each table how many rows exist and which of them the employee should see, and the data-driven
 * test compares those notes with what visible() returns. Everything rests on initTestCase(), which
 * Qt Test runs before the other slots: it sets the organisation, the two members and both sets of
 * expectations.
 */
#include "BackendTestHelpers.h"

#include <QSet>
#include <QTest>

using namespace backendtest;

// What a member who is not an administrator reads: what their own device needs, not the
// organisation's CRM or other members' rows. One organisation of its own, so that the admin's
// view is the whole table.
class MemberReadsTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    QString m_org;
    Member m_admin;
    Member m_employee;
    // Ids of the rows an employee may read, by table; every other row of the organisation is
    // for administrators only.
    QMap<QString, QSet<QString>> m_employeeSees;
    QMap<QString, int> m_rows;

    // Inserts one row and records what to expect of it. The Prefer header makes the backend send
    // the created row back, which is where the id comes from. A failure throws because QCOMPARE
    // returns without a value and so cannot be used in a function that returns one.
    QString add(const QString &table, const Json &row, bool employeeSees)
    {
        const auto response = m_backend.request(
            "POST", QStringLiteral("/rest/v1/") + table, body(row), m_backend.serviceKey(),
            {qMakePair(QByteArray("Prefer"), QByteArray("return=representation"))});
        if (response.status != 201)
            throw std::runtime_error(response.body.toStdString());
        const Json created = response.json()[0];
        // A row without an id gets its position in the table as key, so this has to come before
        // the count goes up: the first biz_member_push_policy row is "0", the second "1".
        const QString id = created.contains("id") ? text(created, "id") : QString::number(m_rows[table]);
        m_rows[table] += 1;
        if (employeeSees)
            m_employeeSees[table].insert(id);
        return id;
    }

    // Returns the keys of the rows this member's token can read in the test organisation. Rows the
    // member may not read are expected to be missing from a 200 answer, so a table closed to them
    // gives an empty set, while any other status throws.
    QSet<QString> visible(const Member &member, const QString &table)
    {
        const auto response = m_backend.request(
            "GET", QStringLiteral("/rest/v1/") + table + QStringLiteral("?org_id=eq.") + m_org, {},
            member.token);
        if (response.status != 200)
            throw std::runtime_error(response.body.toStdString());
        QSet<QString> ids;
        int index = 0;
        for (const auto &row : response.json())
            ids.insert(row.contains("id") ? text(row, "id") : QString::number(index++));
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Member reads"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("reads-admin"));
        m_employee
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("reads-employee"));
        const std::string org = m_org.toStdString();
        const std::string employee = m_employee.userId.toStdString();
        const std::string admin = m_admin.userId.toStdString();

        // The employee's card: an assigned template, for a kiosk programmed with another
        // template and an event card. A third template and a second event card are not theirs.
        const QString assigned
            = add(QStringLiteral("biz_card_templates"), {{"org_id", org}, {"title", "Assigned"}}, true);
        const QString shown
            = add(QStringLiteral("biz_card_templates"), {{"org_id", org}, {"title", "On kiosk"}}, true);
        const QString other
            = add(QStringLiteral("biz_card_templates"), {{"org_id", org}, {"title", "Other"}}, false);
        const QString event
            = add(QStringLiteral("biz_event_cards"), {{"org_id", org}, {"title", "Expo"}}, true);
        add(QStringLiteral("biz_event_cards"), {{"org_id", org}, {"title", "Not theirs"}}, false);
        // The kiosk ties the employee to the "On kiosk" template and the event card. Both are
        // expected to be readable although the kiosk row itself is not.
        const QString kiosk
            = add(QStringLiteral("biz_kiosks"),
                  {{"org_id", org},
                   {"claim_code", QString(QStringLiteral("READS-") + m_org.left(8)).toStdString()},
                   {"programmed_template_id", shown.toStdString()},
                   {"programmed_event_id", event.toStdString()}},
                  false);
        // Comes after the template and the kiosk because it needs the ids of both; it is the row
        // that links the employee to them.
        add(QStringLiteral("biz_card_assignments"),
            {{"org_id", org},
             {"template_id", assigned.toStdString()},
             {"assignee_user_id", employee},
             {"kiosk_id", kiosk.toStdString()}},
            true);
        add(QStringLiteral("biz_card_assignments"),
            {{"org_id", org}, {"template_id", other.toStdString()}, {"assignee_user_id", admin}}, false);

        add(QStringLiteral("biz_org_publish_policy"), {{"org_id", org}}, true);
        add(QStringLiteral("biz_member_push_policy"), {{"org_id", org}, {"user_id", employee}}, true);
        add(QStringLiteral("biz_member_push_policy"), {{"org_id", org}, {"user_id", admin}}, false);

        // The employee owns the inbox item that points at this contact, yet the contact itself
        // stays hidden from them.
        const QString contact
            = add(QStringLiteral("biz_contacts"), {{"org_id", org}, {"display_name", "Lead"}}, false);
        add(QStringLiteral("biz_inbox_items"),
            {{"org_id", org}, {"contact_id", contact.toStdString()}, {"owner_user_id", employee}}, true);
        add(QStringLiteral("biz_inbox_items"), {{"org_id", org}, {"owner_user_id", admin}}, false);
        add(QStringLiteral("biz_crm_outbox"), {{"org_id", org}, {"destination", "kestrin"}}, false);
        add(QStringLiteral("biz_crm_jobs"), {{"org_id", org}, {"job_kind", "import"}, {"status", "done"}},
            false);
        add(QStringLiteral("biz_share_audit"), {{"org_id", org}, {"actor_user_id", employee}}, true);
        add(QStringLiteral("biz_share_audit"), {{"org_id", org}, {"actor_user_id", admin}}, false);
        add(QStringLiteral("biz_meeting_requests"), {{"org_id", org}, {"actor_user_id", employee}}, true);
        add(QStringLiteral("biz_meeting_requests"), {{"org_id", org}, {"actor_user_id", admin}}, false);
        // The expiry lies far ahead, so an invite missing from the employee's view cannot be
        // explained by its having run out.
        add(QStringLiteral("biz_invites"),
            {{"org_id", org},
             {"email", "x@kestrin.test"},
             {"token", QString(QStringLiteral("reads") + m_org).toStdString()},
             {"expires_at", "2999-01-01T00:00:00Z"}},
            false);
    }

    // Names the same tables that initTestCase() seeds. A table added here without seeding would
    // compare nothing with nothing and pass, so extend both together.
    void employeeReadsOnlyTheirOwn_data()
    {
        QTest::addColumn<QString>("table");
        for (const char *table :
             {"biz_card_templates", "biz_event_cards", "biz_kiosks", "biz_card_assignments",
              "biz_org_publish_policy", "biz_member_push_policy", "biz_contacts", "biz_inbox_items",
              "biz_crm_outbox", "biz_crm_jobs", "biz_share_audit", "biz_meeting_requests", "biz_invites"})
            QTest::newRow(table) << QString::fromLatin1(table);
    }

    void employeeReadsOnlyTheirOwn()
    {
        QFETCH(QString, table);
        const QSet<QString> employee = visible(m_employee, table);
        if (table == QLatin1String("biz_org_publish_policy")
            || table == QLatin1String("biz_member_push_policy"))
            QCOMPARE(employee.size(), m_employeeSees.value(table).size()); // keyed by org and user, no id
        else
            QCOMPARE(employee, m_employeeSees.value(table));
        // Guards against rows hidden from everybody: of the three templates seeded, the employee
        // should read two and the administrator all three.
        QCOMPARE(visible(m_admin, table).size(), m_rows.value(table));
    }

    // Own memberships, and the organisation's name and plan through them.
    void employeeReadsTheirMembershipAndOrganisation()
    {
        const auto response = m_backend.request(
            "GET",
            QStringLiteral(
                "/rest/v1/biz_memberships?select=user_id,biz_organizations(name,plan_tier)&org_id=eq.")
                + m_org,
            {}, m_employee.token);
        QCOMPARE(response.status, 200);
        // The organisation has two members, so a single row shows that the administrator's
        // membership is left out even though the filter names just the organisation.
        QCOMPARE(response.json().size(), size_t(1));
        QCOMPARE(text(response.json()[0], "user_id"), m_employee.userId);
        QCOMPARE(text(response.json()[0].at("biz_organizations"), "name"), QStringLiteral("Member reads"));
    }
};

// The test needs no window, so a core application is enough. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(MemberReadsTest)
#include "MemberReadsTest.moc"
