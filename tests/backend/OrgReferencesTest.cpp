/*
 * Builds the same set of rows in two organisations, then lets an administrator of both try to
 * point rows of the first at targets in each. The ids are kept in m_ids under "ours." and
 * "theirs.", so the data table needs to name just the kind of target and the test can look up both
 * versions. initTestCase() must have filled that map first. Two further tests cover template ids
 * sent as text and the removal of an organisation whose rows refer to each other.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// Rows point only into their own organisation: an administrator of two organisations cannot
// tie one organisation's row to the other's, and a foreign id is refused exactly like an id that
// exists nowhere.
class OrgReferencesTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    QString m_org;
    QString m_otherOrg;
    Member m_admin; // administers both organisations
    Member m_outsider; // member of the other organisation only
    QMap<QString, QString> m_ids; // "<org>.<what>" -> id

    // Inserts with the service key, so seeding does not depend on what a member may write, and
    // returns the new id. The table must have an id column, because that is the one column asked
    // for.
    QString create(const QString &table, Json row)
    {
        const auto response = m_backend.request(
            "POST", QStringLiteral("/rest/v1/") + table + QStringLiteral("?select=id"), body(row),
            m_backend.serviceKey(), {qMakePair(QByteArray("Prefer"), QByteArray("return=representation"))});
        if (response.status != 201)
            throw std::runtime_error(response.body.toStdString());
        return text(response.json()[0], "id");
    }
    // Called once for each organisation with its key, so that each kind of target exists on both
    // sides. For example, "ours" and the event card give the entry "ours.event".
    void createOrgRows(const QString &key, const QString &org)
    {
        const std::string id = org.toStdString();
        m_ids[key + QStringLiteral(".template")]
            = create(QStringLiteral("biz_card_templates"), {{"org_id", id}});
        m_ids[key + QStringLiteral(".event")] = create(QStringLiteral("biz_event_cards"), {{"org_id", id}});
        m_ids[key + QStringLiteral(".contact")] = create(QStringLiteral("biz_contacts"), {{"org_id", id}});
        m_ids[key + QStringLiteral(".kiosk")] = create(
            QStringLiteral("biz_kiosks"),
            {{"org_id", id}, {"claim_code", QString(QStringLiteral("REF-") + org.left(13)).toStdString()}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("References A"));
        m_otherOrg = m_backend.createOrg(QStringLiteral("References B"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("ref-admin"));
        // Belonging to both organisations matters: a refused write then cannot be put down to the
        // caller having no access to the other organisation.
        m_backend.addMember(m_otherOrg, m_admin.userId, QStringLiteral("admin"));
        // The administrator is a member on both sides and so cannot serve as a foreign member;
        // this user can.
        m_outsider
            = makeMember(m_backend, m_otherOrg, QStringLiteral("employee"), QStringLiteral("ref-outsider"));
        createOrgRows(QStringLiteral("ours"), m_org);
        createOrgRows(QStringLiteral("theirs"), m_otherOrg);
        // A member target is a user id and not a row made by createOrgRows(), so these two entries
        // are added by hand.
        m_ids[QStringLiteral("ours.member")] = m_admin.userId;
        m_ids[QStringLiteral("theirs.member")] = m_outsider.userId;
    }

    // Each row writes one reference of an organisation's row: to its own organisation's target
    // (accepted), to the other organisation's (refused) or to an id that exists nowhere (refused
    // the same way).
    void referencesStayInTheOrganisation_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("target"); // what the column points at: template, event, ...
        // The third value must match the part after the dot in m_ids, and both organisations need
        // an entry for it, since a missing one would be looked up as an empty id. The first two
        // also make the row's name, such as "biz_kiosks.programmed_event_id".
        for (const auto &[table, column, target] :
             {std::tuple{"biz_card_assignments", "template_id", "template"},
              std::tuple{"biz_card_assignments", "kiosk_id", "kiosk"},
              std::tuple{"biz_card_assignments", "assignee_user_id", "member"},
              std::tuple{"biz_member_push_policy", "user_id", "member"},
              std::tuple{"biz_kiosks", "programmed_template_id", "template"},
              std::tuple{"biz_kiosks", "programmed_event_id", "event"},
              std::tuple{"biz_inbox_items", "contact_id", "contact"},
              std::tuple{"biz_meeting_requests", "contact_id", "contact"}})
            QTest::addRow("%s.%s", table, column)
                << QString::fromLatin1(table) << QString::fromLatin1(column) << QString::fromLatin1(target);
    }

    void referencesStayInTheOrganisation()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, target);
        // Sends the given id in the column under test, using the kind of request each table needs.
        // Everything else in the row is valid, so the outcome depends on that id.
        const auto write = [&](const QString &id) {
            const std::string value = id.toStdString();
            if (table == QLatin1String("biz_kiosks")) // an existing kiosk is programmed, not created
                return m_backend.request("PATCH",
                                         QStringLiteral("/rest/v1/biz_kiosks?id=eq.")
                                             + m_ids.value(QStringLiteral("ours.kiosk")),
                                         body(Json{{column.toStdString(), value}}), m_admin.token);
            Json row{{"org_id", m_org.toStdString()}, {column.toStdString(), value}};
            if (table == QLatin1String("biz_card_assignments")) {
                // emplace() adds a key only if it is absent, which protects the value under test.
                // For template_id this line does nothing and the assignee is filled in; for
                // kiosk_id both are. Plain assignment would overwrite the foreign id with a good
                // one.
                row.emplace("template_id", m_ids.value(QStringLiteral("ours.template")).toStdString());
                row.emplace("assignee_user_id", m_admin.userId.toStdString());
            }
            // Merging on organisation and user means that a policy the member already has is
            // updated and does not fail as a duplicate.
            if (table == QLatin1String("biz_member_push_policy")) // an upsert, as the console saves it
                return m_backend.request(
                    "POST", QStringLiteral("/rest/v1/biz_member_push_policy?on_conflict=org_id,user_id"),
                    body(row), m_admin.token,
                    {qMakePair(QByteArray("Prefer"), QByteArray("resolution=merge-duplicates"))});
            if (table == QLatin1String("biz_meeting_requests"))
                row["actor_user_id"] = m_admin.userId.toStdString();
            return m_backend.request("POST", QStringLiteral("/rest/v1/") + table, body(row), m_admin.token);
        };

        // The good id goes first to prove that the request itself is well formed; otherwise the
        // refusals below could have some other cause. A created row answers 201 and a patched
        // kiosk 204.
        auto accepted = write(m_ids.value(QStringLiteral("ours.") + target));
        QVERIFY2(accepted.status == 201 || accepted.status == 204, accepted.body.constData());

        const auto foreign = write(m_ids.value(QStringLiteral("theirs.") + target));
        // Has the form of a proper id, so it gets as far as the reference check. Text that is no
        // id would be refused earlier with a different code, as templateIdArrivesAsText() shows.
        const auto unknown = write(QStringLiteral("d0000000-0000-4000-8000-00000000ffff"));
        QCOMPARE(foreign.status, 409);
        QCOMPARE(text(foreign.json(), "code"), QStringLiteral("23503"));
        QCOMPARE(unknown.status, foreign.status);
        QCOMPARE(text(unknown.json(), "code"), text(foreign.json(), "code"));
        // Status, code and message must all agree, so the caller cannot tell an id of another
        // organisation from one that does not exist. It also means the message cannot quote the id
        // that was sent.
        QCOMPARE(text(unknown.json(), "message"), text(foreign.json(), "message"));
    }

    // The console sends an assignment's template id as JSON text; it is stored as the id it names
    // (so the reference above can check it), and text that is no id is refused.
    void templateIdArrivesAsText()
    {
        // The id is sent in upper case on purpose. PostgreSQL prints a uuid in lower case, so
        // getting the original spelling back shows that it was stored as an id and not as the text
        // received.
        Json row{{"org_id", m_org.toStdString()},
                 {"template_id", m_ids.value(QStringLiteral("ours.template")).toUpper().toStdString()},
                 {"assignee_user_id", m_admin.userId.toStdString()}};
        auto response = m_backend.request(
            "POST", QStringLiteral("/rest/v1/biz_card_assignments?select=template_id"), body(row),
            m_admin.token, {qMakePair(QByteArray("Prefer"), QByteArray("return=representation"))});
        QCOMPARE(response.status, 201);
        QCOMPARE(text(response.json()[0], "template_id"), m_ids.value(QStringLiteral("ours.template")));
        row["template_id"] = "Barista card";
        response = m_backend.request("POST", QStringLiteral("/rest/v1/biz_card_assignments"), body(row),
                                     m_admin.token);
        QCOMPARE(response.status, 400);
        // 22P02 is PostgreSQL's code for text that cannot be read as the column's type, so the
        // value fails before any reference is looked up.
        QCOMPARE(text(response.json(), "code"), QStringLiteral("22P02"));
    }

    // The references do not get in the way of removing an organisation: its rows go with it, and
    // its kiosks are released without what they showed.
    void deletingAnOrganisationStillWorks()
    {
        // Uses an organisation of its own, because the other tests still need the rows of the
        // shared ones.
        const QString org = m_backend.createOrg(QStringLiteral("References gone"));
        const Member member
            = makeMember(m_backend, org, QStringLiteral("employee"), QStringLiteral("ref-gone"));
        const std::string id = org.toStdString();
        const QString templateId = create(QStringLiteral("biz_card_templates"), {{"org_id", id}});
        const QString event = create(QStringLiteral("biz_event_cards"), {{"org_id", id}});
        // The kiosk points at the template and the event card, and the assignment below points at
        // the template, the member and the kiosk, so the delete has to get past references between
        // the organisation's own rows.
        const QString kiosk
            = create(QStringLiteral("biz_kiosks"),
                     {{"org_id", id},
                      {"claim_code", QString(QStringLiteral("GONE-") + org.left(13)).toStdString()},
                      {"programmed_template_id", templateId.toStdString()},
                      {"programmed_event_id", event.toStdString()}});
        create(QStringLiteral("biz_card_assignments"),
               {{"org_id", id},
                {"template_id", templateId.toStdString()},
                {"assignee_user_id", member.userId.toStdString()},
                {"kiosk_id", kiosk.toStdString()}});
        // Policies are keyed by organisation and user and have no id to return, so create() does
        // not fit here.
        m_backend.insert(QStringLiteral("biz_member_push_policy"),
                         {{"org_id", id}, {"user_id", member.userId.toStdString()}});

        m_backend.sql(QStringLiteral("delete from public.biz_organizations where id = '%1'").arg(org));
        // Each column that is null gives one dash, so "---" means that the kiosk still exists with
        // all three cleared. Had the kiosk been deleted too, the query would find no row and could
        // not return the dashes.
        QCOMPARE(m_backend.sql(
                     QStringLiteral(
                         "select coalesce(org_id::text, '-') || coalesce(programmed_template_id::text, '-') "
                         "|| coalesce(programmed_event_id::text, '-') from public.biz_kiosks where id = '%1'")
                         .arg(kiosk)),
                 QStringLiteral("---"));
        // Assignments, unlike kiosks, must disappear together with their organisation.
        QCOMPARE(m_backend.sql(
                     QStringLiteral("select count(*) from public.biz_card_assignments where org_id = '%1'")
                         .arg(org)),
                 QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(OrgReferencesTest)
#include "OrgReferencesTest.moc"
