/*
 * Sends HTTP requests to a local backend under different members' tokens and checks what table
 * rules, column grants and stored procedures let through. Setup creates two organisations and
 * their members once; the tests then run in declaration order against that shared data, so a test
 * that changes a shared member has to put it back. Requests under test carry a member's token or
 * the anonymous key, while fixtures and read-backs go through the backend helper without a
 * member's token and so see both organisations. A forbidden change shows up in one of two ways: an
 * error status, or a successful answer that matched no row, which is why many checks read the
 * stored row afterwards.
 */
#include "BackendTestHelpers.h"

#include <QRandomGenerator>
#include <QTest>

using namespace backendtest;

// Row-level security and grants, as the console's users meet them: two organisations, an owner,
// an admin and an employee in the first, an admin in the second.
class SecurityTest : public QObject
{
    Q_OBJECT

private:
    // Besides sending the members' requests, this inserts fixtures and reads results back, so a
    // check on stored data does not depend on what the tested member may see.
    LocalBackend m_backend = LocalBackend::shared();
    QString m_org;
    QString m_otherOrg;
    Member m_owner;
    Member m_admin;
    Member m_employee;
    Member m_otherAdmin;
    QString m_otherKiosk;

    // Sends a request with the member's token. A null json means an empty body, as GET and DELETE
    // need, whereas an empty object would still be sent as a body. With representation set, the
    // answer carries the affected rows, so a change that matched nothing comes back as an empty
    // array; without it, a successful PATCH or DELETE gives a bare 204 whether or not a row
    // matched.
    LocalBackend::Response as(const Member &member, const QByteArray &method, const QString &pathAndQuery,
                              const Json &json = nullptr, bool representation = false)
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (representation)
            headers.append(qMakePair(QByteArray("Prefer"), QByteArray("return=representation")));
        return m_backend.request(method, pathAndQuery, json.is_null() ? QByteArray() : body(json),
                                 member.token, headers);
    }

    // Reads one column of a user's membership in the first organisation, past the rules that apply
    // to members. The row must exist, because the first result is taken without a check.
    QString membership(const QString &userId, const char *column)
    {
        const Json rows = m_backend.select(QStringLiteral("biz_memberships"),
                                           QStringLiteral("org_id=eq.") + m_org
                                               + QStringLiteral("&user_id=eq.") + userId);
        return text(rows.at(0), column);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The organisations come first because the members, the kiosk and the contacts below are
        // all tied to their ids.
        m_org = m_backend.createOrg(QStringLiteral("Security A"));
        m_otherOrg = m_backend.createOrg(QStringLiteral("Security B"));
        m_owner = makeMember(m_backend, m_org, QStringLiteral("owner"), QStringLiteral("sec-owner"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("sec-admin"));
        m_employee = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("sec-employee"));
        m_otherAdmin
            = makeMember(m_backend, m_otherOrg, QStringLiteral("admin"), QStringLiteral("sec-other"));
        // The claim code takes the first eight characters of the organisation's id instead of a
        // fixed text, which keeps kiosks of different organisations apart.
        m_backend.insert(
            QStringLiteral("biz_kiosks"),
            Json{{"org_id", m_otherOrg.toStdString()},
                 {"claim_code", QString(QStringLiteral("SEC-") + m_otherOrg.left(8)).toStdString()},
                 {"label", "Theirs"}});
        // The id is read back by organisation, which works because this is the one kiosk the tests
        // give to the second organisation.
        m_otherKiosk = text(
            m_backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("org_id=eq.") + m_otherOrg)[0],
            "id");
        // One contact on each side gives the access tests something to find: without "Theirs" an
        // empty answer to the first organisation's admin would prove nothing, and without "Ours"
        // the disabled member would have had nothing to lose.
        m_backend.insert(
            QStringLiteral("biz_contacts"),
            Json::array({Json{{"org_id", m_org.toStdString()}, {"display_name", "Ours"}},
                         Json{{"org_id", m_otherOrg.toStdString()}, {"display_name", "Theirs"}}}));
    }

    void employeeCannotChangeRoles()
    {
        // An update kept out by the row rules is no error: it answers 200 with the rows it
        // changed, here none. Asking for the representation makes that visible, and the stored
        // role confirms it.
        auto response = as(m_employee, "PATCH",
                           QStringLiteral("/rest/v1/biz_memberships?org_id=eq.") + m_org
                               + QStringLiteral("&user_id=eq.") + m_employee.userId,
                           Json{{"role", "owner"}}, true);
        QCOMPARE(response.status, 200);
        QVERIFY(response.json() == Json::array()); // the row is not the employee's to write
        QCOMPARE(membership(m_employee.userId, "role"), QStringLiteral("employee"));

        // The same attempt on somebody else's row. The stored status decides the outcome here,
        // since a bare success status would not tell a change from a miss.
        response = as(m_employee, "PATCH",
                      QStringLiteral("/rest/v1/biz_memberships?org_id=eq.") + m_org
                          + QStringLiteral("&user_id=eq.") + m_admin.userId,
                      Json{{"status", "disabled"}});
        QCOMPARE(membership(m_admin.userId, "status"), QStringLiteral("active"));
    }

    void employeeCannotReadTheRoster()
    {
        auto response = as(m_employee, "POST", QStringLiteral("/rest/v1/rpc/biz_org_roster"),
                           Json{{"p_org", m_org.toStdString()}});
        QCOMPARE(response.status, 403);
        // 42501 is PostgreSQL's code for insufficient privilege, so this checks that the call
        // failed on rights and not for some other reason.
        QCOMPARE(text(response.json(), "code"), QStringLiteral("42501"));

        // Nor through the table: an employee sees their own membership only.
        response = as(m_employee, "GET",
                      QStringLiteral("/rest/v1/biz_memberships?select=user_id&org_id=eq.") + m_org);
        QCOMPARE(response.status, 200);
        // The organisation has an owner, an admin and this employee, so a size of 1 shows that the
        // other rows were filtered out of an otherwise permitted read.
        QCOMPARE(response.json().size(), size_t(1));
        QCOMPARE(text(response.json()[0], "user_id"), m_employee.userId);
    }

    // Only owners and admins write the organisation's rows; the console shows the refusal.
    void onlyAdministratorsWrite_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("who");
        const auto rows = {"biz_contacts",         "biz_card_templates",     "biz_event_cards",
                           "biz_card_assignments", "biz_org_publish_policy", "biz_member_push_policy"};
        // Two callers and six tables give twelve rows. The order matters: the admin's
        // biz_card_templates row creates the template that the later biz_card_assignments rows
        // look up, so an assignment row run on its own stops at the check for an empty template
        // list.
        for (const char *who : {"admin", "employee"})
            for (const char *table : rows)
                QTest::addRow("%s by %s", table, who)
                    << QString::fromLatin1(table) << QString::fromLatin1(who);
    }

    void onlyAdministratorsWrite()
    {
        QFETCH(QString, table);
        QFETCH(QString, who);
        const Member &member = who == QLatin1String("admin") ? m_admin : m_employee;
        Json row{{"org_id", m_org.toStdString()}};
        QString query;
        // An assignment has to point at an existing template, so one is looked up first; which one
        // does not matter.
        if (table == QLatin1String("biz_card_assignments")) {
            const Json templates = m_backend.select(QStringLiteral("biz_card_templates"),
                                                    QStringLiteral("select=id&org_id=eq.") + m_org);
            QVERIFY(!templates.empty());
            row["template_id"] = templates[0].at("id");
            row["assignee_user_id"] = m_employee.userId.toStdString();
        } else if (table == QLatin1String("biz_org_publish_policy")) {
            // The conflict column lets the request succeed whether or not the organisation already
            // has a policy row, so the admin's case does not depend on what was saved before.
            query = QStringLiteral("?on_conflict=org_id"); // saved as an upsert
            row["identity_cooldown_hours"] = 10;
        } else if (table == QLatin1String("biz_member_push_policy")) {
            query = QStringLiteral("?on_conflict=org_id,user_id");
            row["user_id"] = m_employee.userId.toStdString(); // even their own row
            row["allow_offers"] = false;
        } else {
            row["title"] = "By " + who.toStdString();
        }
        // Contacts have display_name where the cards have title. The row is rebuilt from scratch
        // because the last branch above has already put a title into it.
        if (table == QLatin1String("biz_contacts"))
            row = Json{{"org_id", m_org.toStdString()}, {"display_name", "By " + who.toStdString()}};
        // This bypasses as() because the Prefer header has to ask for merging duplicates, while
        // as() can only ask for the representation.
        const auto response
            = m_backend.request("POST", QStringLiteral("/rest/v1/") + table + query, body(row), member.token,
                                {qMakePair(QByteArray("Prefer"), QByteArray("resolution=merge-duplicates"))});
        if (who == QLatin1String("admin")) {
            // An upsert may insert a row or update an existing one, so 201 and 200 both count as
            // success; the body is printed on failure.
            QVERIFY2(response.status == 201 || response.status == 200, response.body.constData());
        } else {
            // Unlike an update that matches no row, a refused insert is reported as an error, so
            // the status and code can be checked directly.
            QCOMPARE(response.status, 403);
            QCOMPARE(text(response.json(), "code"), QStringLiteral("42501"));
        }
    }

    // Renaming and deleting cards are the owners' and admins' alone: an employee's request
    // matches no row, and a deleted template takes its assignments with it.
    void onlyAdministratorsChangeCards_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("who");
        // Three tables with two methods make six cases, less the skipped edit of assignments: five
        // for each caller, ten in all.
        for (const char *who : {"admin", "employee"})
            for (const char *table : {"biz_card_templates", "biz_event_cards", "biz_card_assignments"})
                for (const char *method : {"PATCH", "DELETE"}) {
                    // The loop variables are plain char pointers, for which == would compare
                    // addresses; wrapping them in QByteArray compares the text.
                    if (QByteArray(table) == "biz_card_assignments" && QByteArray(method) == "PATCH")
                        continue; // assignments are removed, not edited
                    QTest::addRow("%s %s by %s", method, table, who)
                        << QString::fromLatin1(table) << QByteArray(method) << QString::fromLatin1(who);
                }
    }

    void onlyAdministratorsChangeCards()
    {
        QFETCH(QString, table);
        QFETCH(QByteArray, method);
        QFETCH(QString, who);
        const Member &member = who == QLatin1String("admin") ? m_admin : m_employee;
        // Each data row creates its own cards, and earlier rows leave some behind. The random
        // number lets the title filter below find just the cards made in this run.
        const std::string title
            = "Change " + QString::number(QRandomGenerator::global()->generate()).toStdString();
        m_backend.insert(QStringLiteral("biz_card_templates"),
                         Json{{"org_id", m_org.toStdString()}, {"title", title}});
        // The title contains a space, as in "Change 42", so it has to be encoded before it goes
        // into the query string.
        const QString templateId
            = text(m_backend.select(QStringLiteral("biz_card_templates"),
                                    QStringLiteral("title=eq.") + encode(QString::fromStdString(title)))[0],
                   "id");
        // Assigning the template to the employee lets them see both rows. A later change that
        // matches nothing then points to the write rule and not to a hidden row.
        m_backend.insert(
            QStringLiteral("biz_card_assignments"),
            Json{{"org_id", m_org.toStdString()},
                 {"template_id", templateId.toStdString()},
                 {"assignee_user_id", m_employee.userId.toStdString()}}); // the employee reads both
        m_backend.insert(QStringLiteral("biz_event_cards"),
                         Json{{"org_id", m_org.toStdString()}, {"title", title}});
        // Templates and event cards are found by their title; an assignment has none and is found
        // through its template.
        const QString target = table == QLatin1String("biz_card_assignments")
            ? QStringLiteral("template_id=eq.") + templateId
            : QStringLiteral("title=eq.") + encode(QString::fromStdString(title));

        // Confirms that the employee really can read the template or assignment before trying to
        // change it. Without this, the empty result further down could simply mean that the row
        // was invisible.
        if (who == QLatin1String("employee")
            && table != QLatin1String("biz_event_cards")) // read, not written
            QCOMPARE(as(member, "GET", QStringLiteral("/rest/v1/") + table + QLatin1Char('?') + target)
                         .json()
                         .size(),
                     size_t(1));
        // A null value makes as() send the DELETE without a body.
        const Json changes = method == "PATCH" ? Json{{"title", "Renamed"}} : Json(nullptr);
        const auto response = as(
            member, method, QStringLiteral("/rest/v1/") + table + QLatin1Char('?') + target, changes, true);
        // The employee gets 200 as well, because matching no row is not an error. With the
        // representation requested, DELETE also answers 200 with the removed rows instead of 204.
        QVERIFY2(response.status == 200, response.body.constData());
        const bool admin = who == QLatin1String("admin");
        QCOMPARE(response.json().size(), size_t(admin ? 1 : 0));
        // The lookup repeats the original filter. After an admin's PATCH the title is "Renamed",
        // so the old title finds 0 rows, just as after a DELETE; after an employee's attempt it
        // still finds 1.
        QCOMPARE(m_backend.select(table, target).size(), size_t(admin ? 0 : 1)); // renamed or gone
        const size_t assignments = m_backend
                                       .select(QStringLiteral("biz_card_assignments"),
                                               QStringLiteral("template_id=eq.") + templateId)
                                       .size();
        // The assignment disappears when an admin deletes it directly or deletes its template.
        // Renaming the template or touching the event card, which shares only the title, leaves it
        // in place, so 1 is expected there.
        const bool assignmentGoes = admin && method == "DELETE" && table != QLatin1String("biz_event_cards");
        QCOMPARE(assignments, size_t(assignmentGoes ? 0 : 1));
    }

    // When a kiosk was programmed is the backend's to say: a session cannot write it, and
    // programming stamps it.
    void programmingStampsTheKiosk()
    {
        const QString code = QStringLiteral("PRG-") + m_org.left(8);
        m_backend.insert(
            QStringLiteral("biz_kiosks"),
            Json{{"org_id", m_org.toStdString()}, {"claim_code", code.toStdString()}, {"status", "claimed"}});
        const QString path = QStringLiteral("/rest/v1/biz_kiosks?claim_code=eq.") + code;
        // Naming programmed_at in the request is enough to have it refused with 403, even for an
        // admin who may change other columns of the same kiosk. The null check that follows
        // confirms that nothing was written.
        QCOMPARE(as(m_admin, "PATCH", path, Json{{"programmed_at", "2020-01-01T00:00:00Z"}}).status, 403);
        QVERIFY(m_backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + code)[0]
                    .at("programmed_at")
                    .is_null());

        // The request does not mention programmed_at, so the value in the returned row must come
        // from the backend.
        const auto programmed = as(m_admin, "PATCH", path,
                                   Json{{"playlist_json", Json::object()}, {"status", "programmed"}}, true);
        QVERIFY2(programmed.status == 200, programmed.body.constData());
        const QDateTime stamped
            = QDateTime::fromString(text(programmed.json()[0], "programmed_at"), Qt::ISODateWithMs);
        // This has to come before the comparison: secsTo() returns 0 for an invalid date, so an
        // unreadable stamp would otherwise pass as being current.
        QVERIFY(stamped.isValid());
        // The absolute difference allows for the backend's clock running slightly ahead of the
        // test's or behind it.
        QVERIFY(qAbs(stamped.secsTo(QDateTime::currentDateTimeUtc())) < 60);

        // Relabelling a programmed kiosk is no programming.
        const auto relabelled = as(m_admin, "PATCH", path, Json{{"label", "Front"}}, true);
        // Compares the two returned texts as they are, so even a stamp renewed moments later would
        // be noticed.
        QCOMPARE(text(relabelled.json()[0], "programmed_at"), text(programmed.json()[0], "programmed_at"));
    }

    // A member's share is recorded as theirs, at the time it reaches the backend: the scoreboard
    // cannot be fed backdated rows or rows in another member's name.
    void shareAuditIsStampedByTheBackend()
    {
        // The select limits the returned row to the two columns that the backend is expected to
        // set itself.
        const QString path = QStringLiteral("/rest/v1/biz_share_audit?select=actor_user_id,created_at");
        // The backdated created_at does not cause a refusal, unlike programmed_at on a kiosk: the
        // row is accepted with 201 and the time is replaced.
        const auto response = as(m_employee, "POST", path,
                                 Json{{"org_id", m_org.toStdString()},
                                      {"actor_user_id", m_employee.userId.toStdString()},
                                      {"share_mode", "nfc"},
                                      {"created_at", "2001-01-01T00:00:00Z"}},
                                 true);
        QCOMPARE(response.status, 201);
        const Json row = response.json()[0];
        QCOMPARE(text(row, "actor_user_id"), m_employee.userId);
        const QDateTime created = QDateTime::fromString(text(row, "created_at"), Qt::ISODateWithMs);
        // A kept 2001 date would miss the five-minute window by years, while small clock
        // differences still pass.
        QVERIFY2(qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < 300,
                 qPrintable(text(row, "created_at")));

        // A row in another member's name is recorded as the caller's.
        const auto impersonated = as(
            m_employee, "POST", path,
            Json{{"org_id", m_org.toStdString()}, {"actor_user_id", m_admin.userId.toStdString()}}, true);
        // The false name is not refused either; the row is stored with the caller's id in its
        // place.
        QCOMPARE(impersonated.status, 201);
        QCOMPARE(text(impersonated.json()[0], "actor_user_id"), m_employee.userId);
        // Counts in the database itself, in case the answer differs from what was stored. Zero is
        // right because no test records a share as the admin. The helper's result is compared as
        // text.
        QCOMPARE(
            m_backend.sql(QStringLiteral("select count(*) from public.biz_share_audit where org_id = '%1' "
                                         "and actor_user_id = '%2'")
                              .arg(m_org, m_admin.userId)),
            QStringLiteral("0"));
    }

    void adminChangesRolesWithinLimits()
    {
        // The path ends in an open user_id filter, so each request below completes it with the id
        // of the member it targets.
        const QString path
            = QStringLiteral("/rest/v1/biz_memberships?org_id=eq.") + m_org + QStringLiteral("&user_id=eq.");
        auto response = as(m_admin, "PATCH", path + m_employee.userId, Json{{"role", "admin"}});
        QCOMPARE(response.status, 204);
        QCOMPARE(membership(m_employee.userId, "role"), QStringLiteral("admin"));
        // Puts the role back: the tests further down use this same member as an employee and
        // expect refusals.
        QCOMPARE(as(m_admin, "PATCH", path + m_employee.userId, Json{{"role", "employee"}}).status, 204);

        // Only an owner makes or unmakes an owner.
        response = as(m_admin, "PATCH", path + m_admin.userId, Json{{"role", "owner"}});
        QCOMPARE(response.status, 403);
        // Disabling the owner would remove an owner just as a demotion does, so status is covered
        // by the same limit as role.
        response = as(m_admin, "PATCH", path + m_owner.userId, Json{{"status", "disabled"}});
        QCOMPARE(response.status, 403);
        QCOMPARE(membership(m_owner.userId, "status"), QStringLiteral("active"));

        // An organisation keeps an active owner.
        response = as(m_owner, "PATCH", path + m_owner.userId, Json{{"role", "admin"}});
        // The owner has the right to change roles, so this is a conflict (409) and not a lack of
        // rights (403). It depends on the first organisation having a single owner.
        QCOMPARE(response.status, 409);
        QCOMPARE(membership(m_owner.userId, "role"), QStringLiteral("owner"));

        // Other columns are not for the API at all.
        response = as(m_admin, "PATCH", path + m_employee.userId, Json{{"org_id", m_otherOrg.toStdString()}});
        QCOMPARE(response.status, 403);
    }

    void adminCannotReachAnotherOrganisation()
    {
        // Read: the other organisation's rows are simply not there.
        auto response
            = as(m_admin, "GET",
                 QStringLiteral("/rest/v1/biz_contacts?select=display_name&org_id=eq.") + m_otherOrg);
        QCOMPARE(response.status, 200);
        QVERIFY(response.json() == Json::array());
        // Filtering by id alone, without naming an organisation, leaves it to the row rules to
        // hide the kiosk.
        response = as(m_admin, "GET", QStringLiteral("/rest/v1/biz_kiosks?id=eq.") + m_otherKiosk);
        QVERIFY(response.json() == Json::array());
        response = as(m_admin, "GET", QStringLiteral("/rest/v1/biz_organizations?select=id"));
        // The request has no filter, yet one organisation comes back although at least two exist:
        // the one the admin belongs to.
        QCOMPARE(response.json().size(), size_t(1));
        QCOMPARE(text(response.json()[0], "id"), m_org);

        // Write: inserting into it is refused, updating it changes nothing.
        response = as(m_admin, "POST", QStringLiteral("/rest/v1/biz_contacts"),
                      Json{{"org_id", m_otherOrg.toStdString()}, {"display_name", "Planted"}});
        QCOMPARE(response.status, 403);
        // The update tries both to relabel the kiosk and to pull it into the admin's own
        // organisation. The row is invisible to the caller, so nothing matches, and the read-back
        // confirms the old label.
        response = as(m_admin, "PATCH", QStringLiteral("/rest/v1/biz_kiosks?id=eq.") + m_otherKiosk,
                      Json{{"label", "Mine now"}, {"org_id", m_org.toStdString()}}, true);
        QVERIFY(response.json() == Json::array());
        QCOMPARE(
            text(m_backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("id=eq.") + m_otherKiosk)[0],
                 "label"),
            QStringLiteral("Theirs"));

        // Moving one's own row into the other organisation is refused as well.
        const Json ours = as(m_admin, "POST", QStringLiteral("/rest/v1/biz_event_cards?select=id"),
                             Json{{"org_id", m_org.toStdString()}, {"title", "Ours"}}, true)
                              .json();
        // Here the row is the admin's own and would match, so the attempt ends in a refusal
        // instead of an empty result.
        response
            = as(m_admin, "PATCH", QStringLiteral("/rest/v1/biz_event_cards?id=eq.") + text(ours[0], "id"),
                 Json{{"org_id", m_otherOrg.toStdString()}});
        QCOMPARE(response.status, 403);

        // The procedure takes the organisation as an argument, so being an admin somewhere must
        // not be enough; the rights have to be in the organisation asked for.
        response = as(m_admin, "POST", QStringLiteral("/rest/v1/rpc/biz_org_roster"),
                      Json{{"p_org", m_otherOrg.toStdString()}});
        QCOMPARE(response.status, 403);
    }

    void anonReadsNothing_data()
    {
        QTest::addColumn<QString>("table");
        for (const char *table :
             {"biz_organizations", "biz_memberships", "biz_invites", "biz_kiosks", "biz_contacts",
              "biz_inbox_items", "biz_crm_outbox", "biz_crm_jobs", "biz_card_templates", "biz_event_cards",
              "biz_card_assignments", "biz_org_publish_policy", "biz_member_push_policy", "biz_share_audit",
              "biz_meeting_requests"})
            QTest::newRow(table) << QString::fromLatin1(table);
    }

    void anonReadsNothing()
    {
        QFETCH(QString, table);
        auto response
            = m_backend.request("GET", QStringLiteral("/rest/v1/") + table, {}, m_backend.anonKey());
        // The table is closed to the anonymous key altogether: an error comes back, not an empty
        // list. The same 42501 that gives signed-in members a 403 gives the anonymous caller a
        // 401.
        QCOMPARE(response.status, 401);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("42501"));
        response = m_backend.request("POST", QStringLiteral("/rest/v1/") + table, "{}", m_backend.anonKey());
        QCOMPARE(response.status, 401);
    }

    void anonCallsNoProcedure()
    {
        // The organisation named here exists, so the refusal does not come from a made-up id.
        const auto response = m_backend.request("POST", QStringLiteral("/rest/v1/rpc/biz_claim_kiosk"),
                                                body(Json{{"p_claim_code", "ANON"},
                                                          {"p_org", m_org.toStdString()},
                                                          {"p_label", ""},
                                                          {"p_unit_type", "pad"}}),
                                                m_backend.anonKey());
        QCOMPARE(response.status, 401);
    }

    void invitationsAreForAdministrators()
    {
        const Json invite{{"org_id", m_org.toStdString()},
                          {"email", "new@kestrin.test"},
                          {"token", QString(QStringLiteral("tok") + m_org).toStdString()},
                          {"role", "employee"},
                          {"expires_at", "2030-01-01T00:00:00.000Z"}};
        // The employee goes first with the same invitation. Being refused, it leaves no row
        // behind, and the admin can then store that very token.
        QCOMPARE(as(m_employee, "POST", QStringLiteral("/rest/v1/biz_invites"), invite).status, 403);
        QCOMPARE(as(m_admin, "POST", QStringLiteral("/rest/v1/biz_invites"), invite).status, 201);
        // The copy gets its own token, so that the role is what separates the admin's 403 from the
        // owner's 201. An invitation thus cannot get round the rule that only owners make owners.
        Json ownerInvite = invite;
        ownerInvite["token"] = QString(QStringLiteral("owner") + m_org).toStdString();
        ownerInvite["role"] = "owner";
        QCOMPARE(as(m_admin, "POST", QStringLiteral("/rest/v1/biz_invites"), ownerInvite).status, 403);
        QCOMPARE(as(m_owner, "POST", QStringLiteral("/rest/v1/biz_invites"), ownerInvite).status, 201);
    }

    // Revoking takes back a pending invitation; an accepted or expired one is history and stays.
    void revokingInvitations_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("remains");
        QTest::newRow("pending, by an admin")
            << QStringLiteral("pending") << QStringLiteral("admin") << 204 << false;
        // The employee sees the same 204 as the admin, because the delete matched no row and no
        // representation was asked for. The remains column is what tells the two cases apart.
        QTest::newRow("pending, by an employee")
            << QStringLiteral("pending") << QStringLiteral("employee") << 204 << true;
        QTest::newRow("accepted") << QStringLiteral("accepted") << QStringLiteral("admin") << 409 << true;
        QTest::newRow("expired") << QStringLiteral("expired") << QStringLiteral("admin") << 409 << true;
    }

    void revokingInvitations()
    {
        QFETCH(QString, state);
        QFETCH(QString, who);
        QFETCH(int, status);
        QFETCH(bool, remains);
        // A random token gives each data row its own invitation and lets the filters below find
        // exactly that one.
        const QString token = QStringLiteral("revoke-%1").arg(QRandomGenerator::global()->generate64());
        // The accepted case keeps the far-off expiry and the expired case has no accepted_at, so
        // each 409 has a single cause.
        Json invite{{"org_id", m_org.toStdString()},
                    {"email", "invitee@kestrin.test"},
                    {"token", token.toStdString()},
                    {"expires_at",
                     state == QLatin1String("expired") ? "2020-01-01T00:00:00Z" : "2999-01-01T00:00:00Z"}};
        if (state == QLatin1String("accepted"))
            invite["accepted_at"] = "2026-01-01T00:00:00Z";
        m_backend.insert(QStringLiteral("biz_invites"), invite);

        const auto response = as(who == QLatin1String("admin") ? m_admin : m_employee, "DELETE",
                                 QStringLiteral("/rest/v1/biz_invites?token=eq.") + token);
        QCOMPARE(response.status, status);
        QCOMPARE(m_backend.select(QStringLiteral("biz_invites"), QStringLiteral("token=eq.") + token).size(),
                 size_t(remains ? 1 : 0));

        // Nor can an invitation be edited into a revocable one.
        const auto edit = as(m_admin, "PATCH", QStringLiteral("/rest/v1/biz_invites?token=eq.") + token,
                             Json{{"expires_at", "2999-01-01T00:00:00Z"}});
        QCOMPARE(edit.status, 403);
    }

    // Two owners demoting each other at the same moment: the second waits for the first and is
    // then no longer an owner, so the organisation keeps one.
    void ownersDemotingEachOtherAtOnceKeepOne()
    {
        // A separate organisation, since the demotion must not touch the owner that the other
        // tests share.
        const QString org = m_backend.createOrg(QStringLiteral("Security owners"));
        const Member first = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("sec-o1"));
        const Member second = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("sec-o2"));
        // Acts in the database as the first owner: the role and the claims are set for this
        // transaction only, with the first owner's id as the subject, and the update demotes the
        // second. The request below then has the second owner demote the first while this change
        // is still open.
        HeldTransaction held(m_backend,
                             QStringLiteral("set local role authenticated; "
                                            "select set_config('request.jwt.claims', "
                                            "'{\"sub\":\"%1\",\"role\":\"authenticated\"}', true); "
                                            "update public.biz_memberships set role = 'admin' "
                                            "where org_id = '%2' and user_id = '%3'")
                                 .arg(first.userId, org, second.userId));
        const auto response
            = as(second, "PATCH",
                 QStringLiteral("/rest/v1/biz_memberships?org_id=eq.%1&user_id=eq.%2").arg(org, first.userId),
                 Json{{"role", "admin"}});
        // Without a committed first demotion, the answer below would say nothing about two owners
        // competing.
        QVERIFY(held.committed());
        // Once the first change is in, the second caller is an admin trying to demote an owner,
        // which gives 403; the 409 for a last owner would mean that they still counted as one.
        QCOMPARE(response.status, 403);
        // Joining the ids shows the whole outcome at once: two remaining owners would give two ids
        // with a comma between them, and none would give no id, so equality means that exactly the
        // first is left.
        QCOMPARE(
            m_backend.sql(QStringLiteral("select string_agg(user_id::text, ',') from public.biz_memberships "
                                         "where org_id = '%1' and role = 'owner' and status = 'active'")
                              .arg(org)),
            first.userId);
    }

    void outboxDrainTouchesOnlyItsColumns()
    {
        m_backend.insert(
            QStringLiteral("biz_crm_outbox"),
            Json{{"org_id", m_org.toStdString()}, {"destination", "kestrin"}, {"status", "pending"}});
        // Taking the first row works because this is the only outbox entry the tests create for
        // the organisation.
        const QString id = text(
            m_backend.select(QStringLiteral("biz_crm_outbox"), QStringLiteral("org_id=eq.") + m_org)[0],
            "id");
        // An admin may set the export state and its time, while the destination of the same row
        // stays closed to them.
        auto response = as(m_admin, "PATCH", QStringLiteral("/rest/v1/biz_crm_outbox?id=eq.") + id,
                           Json{{"status", "exported"}, {"exported_at", "2026-12-15T10:00:00.000Z"}});
        QCOMPARE(response.status, 204);
        response = as(m_admin, "PATCH", QStringLiteral("/rest/v1/biz_crm_outbox?id=eq.") + id,
                      Json{{"destination", "elsewhere"}});
        QCOMPARE(response.status, 403);
        // The employee tries to set the exported row back to pending, which would undo the change
        // above. The stored status is what gets checked.
        response = as(m_employee, "PATCH", QStringLiteral("/rest/v1/biz_crm_outbox?id=eq.") + id,
                      Json{{"status", "pending"}});
        QCOMPARE(text(m_backend.select(QStringLiteral("biz_crm_outbox"), QStringLiteral("id=eq.") + id)[0],
                      "status"),
                 QStringLiteral("exported"));
    }

    void disabledMemberLosesAccess()
    {
        // Uses a member of its own, so that the shared admin stays active.
        const Member member
            = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("sec-disabled"));
        // Shows that access existed beforehand; otherwise the empty answer after disabling would
        // prove nothing.
        QVERIFY(
            !as(member, "GET", QStringLiteral("/rest/v1/biz_contacts?org_id=eq.") + m_org).json().empty());
        // Only the membership row changes, and the member goes on using the same token. The loss
        // of access therefore has to come from the current membership and not from anything issued
        // at sign-in.
        m_backend.sql(
            QStringLiteral("update public.biz_memberships set status = 'disabled' where user_id = '%1'")
                .arg(member.userId));
        QVERIFY(as(member, "GET", QStringLiteral("/rest/v1/biz_contacts?org_id=eq.") + m_org).json()
                == Json::array());
        // Tables answer a disabled member with an empty list, whereas the procedure refuses
        // outright.
        QCOMPARE(as(member, "POST", QStringLiteral("/rest/v1/rpc/biz_org_roster"),
                    Json{{"p_org", m_org.toStdString()}})
                     .status,
                 403);
    }
};

// The tests need an event loop but no windows, so the guiless main is enough. The class is
// declared in this source file, which is why the generated moc file has to be included after it.
QTEST_GUILESS_MAIN(SecurityTest)
#include "SecurityTest.moc"
