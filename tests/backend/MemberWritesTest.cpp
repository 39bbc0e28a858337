/*
 * Writes rows with members' own tokens and then looks at what was really stored by running SQL
 * through the backend helper, since an accepted request may still have had some of its values
 * replaced. initTestCase() sets up two organisations, with an administrator and an employee in the
 * first and an outsider in the second. Tests that count rows per member create a member of their
 * own, so that rows left by other tests do not disturb the totals.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// What a member's own session writes: the backend stamps history rows, checks their values,
// budgets how many one member adds an hour, keeps follow-up owners inside the organisation and
// keeps the fields that are its own (who started a job, when a kiosk was seen).
class MemberWritesTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    QString m_org;
    QString m_otherOrg;
    Member m_admin;
    Member m_employee;
    Member m_outsider; // member of the other organisation only

    // Takes a single object or an array; an array goes out as one request, which the budget test
    // relies on. No representation is asked for, so callers look at the status and, after a
    // refusal, at the error body.
    LocalBackend::Response post(const QString &table, const Json &rows, const QString &bearer) const
    {
        return m_backend.request("POST", QStringLiteral("/rest/v1/") + table, body(rows), bearer);
    }
    // Works for tables that have an actor_user_id column and counts across all organisations. The
    // result is text, so callers compare it with "0" or "500", not with a number.
    QString count(const QString &table, const QString &actor)
    {
        return m_backend.sql(
            QStringLiteral("select count(*) from public.%1 where actor_user_id = '%2'").arg(table, actor));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Member Writes"));
        m_otherOrg = m_backend.createOrg(QStringLiteral("Member Writes Other"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("mw-admin"));
        m_employee = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("mw-employee"));
        m_outsider
            = makeMember(m_backend, m_otherOrg, QStringLiteral("employee"), QStringLiteral("mw-outsider"));
    }

    // A meeting request is the caller's, made now, and starts as "requested".
    void meetingRequestsAreStamped()
    {
        // The status and the creation time are values the backend has to replace: "confirmed" must
        // become "requested", and the year 2001 must become now.
        const Json row{{"org_id", m_org.toStdString()},
                       {"actor_user_id", m_employee.userId.toStdString()},
                       {"status", "confirmed"},
                       {"note", "stamped"},
                       {"created_at", "2001-01-01T00:00:00Z"}};
        QCOMPARE(post(QStringLiteral("biz_meeting_requests"), row, m_employee.token).status, 201);
        // With no actor named, the backend has to fill in the caller.
        Json unnamed = row;
        unnamed.erase("actor_user_id");
        QCOMPARE(post(QStringLiteral("biz_meeting_requests"), unnamed, m_employee.token).status, 201);
        // Folds both rows into one string of actor/status/recent, where the last part is true if
        // created_at lies within 60 seconds of now. The rows should come out identical, so their
        // order does not matter. A row stored without an actor would turn into null and be skipped
        // by string_agg, leaving one entry where two are expected.
        QCOMPARE(
            m_backend.sql(QStringLiteral("select string_agg(actor_user_id || '/' || status || '/' || "
                                         "(abs(extract(epoch from now() - created_at)) < 60)::text, ',') "
                                         "from public.biz_meeting_requests where org_id = '%1' and note = "
                                         "'stamped'")
                              .arg(m_org)),
            m_employee.userId + QStringLiteral("/requested/true,") + m_employee.userId
                + QStringLiteral("/requested/true"));
    }

    // Each row sets one column of one table and gives the HTTP status expected for it, 201 for
    // stored and 400 for refused.
    void valuesAreChecked_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        const QString shares = QStringLiteral("biz_share_audit");
        const QString meetings = QStringLiteral("biz_meeting_requests");
        QTest::newRow("outbound") << shares << QStringLiteral("direction") << QStringLiteral("outbound")
                                  << 201;
        QTest::newRow("inbound") << shares << QStringLiteral("direction") << QStringLiteral("inbound") << 201;
        QTest::newRow("unknown direction")
            << shares << QStringLiteral("direction") << QStringLiteral("sideways") << 400;
        QTest::newRow("one mode") << shares << QStringLiteral("share_mode") << QStringLiteral("link") << 201;
        // Several modes may share the column, separated by commas, and a space after the comma is
        // accepted.
        QTest::newRow("two modes") << shares << QStringLiteral("share_mode") << QStringLiteral("qr, printed")
                                   << 201;
        QTest::newRow("unknown mode")
            << shares << QStringLiteral("share_mode") << QStringLiteral("nfc, telepathy") << 400;
        QTest::newRow("empty mode") << shares << QStringLiteral("share_mode") << QString() << 400;
        // 80 times "qr," plus a final "qr" makes 242 characters. Every part is a mode accepted
        // above, so the refusal cannot come from an unknown word.
        QTest::newRow("long mode") << shares << QStringLiteral("share_mode")
                                   << QStringLiteral("qr,").repeated(80) + QStringLiteral("qr") << 400;
        // This row and the next pin the limit from both sides: 2000 characters is the longest note
        // accepted.
        QTest::newRow("note of 2000")
            << meetings << QStringLiteral("note") << QString(2000, QLatin1Char('n')) << 201;
        QTest::newRow("note of 2001")
            << meetings << QStringLiteral("note") << QString(2001, QLatin1Char('n')) << 400;
    }

    void valuesAreChecked()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(int, status);
        // The count at the end expects exactly one row or none, so each data row needs a member
        // who has not written to the table before.
        const Member member
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("mw-values"));
        const Json row{{"org_id", m_org.toStdString()},
                       {"actor_user_id", member.userId.toStdString()},
                       {column.toStdString(), value.toStdString()}};
        const auto response = post(table, row, member.token);
        QCOMPARE(response.status, status);
        // Checks the table as well as the status: a refused value must leave no row behind, and an
        // accepted one exactly one.
        QCOMPARE(count(table, member.userId), status == 201 ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // 2,000 rows in one request are refused as a whole; a day's worth of offline shares is not.
    void insertsAreBudgeted_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("shares") << QStringLiteral("biz_share_audit");
        QTest::newRow("meeting requests") << QStringLiteral("biz_meeting_requests");
    }

    void insertsAreBudgeted()
    {
        QFETCH(QString, table);
        const Member member
            = makeMember(m_backend, m_org, QStringLiteral("employee"), QStringLiteral("mw-budget"));
        // Builds n minimal rows for this member as one array, so that a call to post() sends them
        // together.
        const auto rows = [&](int n) {
            Json list = Json::array();
            for (int i = 0; i < n; ++i)
                list.push_back(
                    Json{{"org_id", m_org.toStdString()}, {"actor_user_id", member.userId.toStdString()}});
            return list;
        };
        auto response = post(table, rows(2000), member.token);
        QCOMPARE(response.status, 429);
        QCOMPARE(text(response.json(), "message"),
                 QStringLiteral("Too many rows recorded in the last hour; try again later"));
        // The request is refused whole. The backend must not keep the first rows up to the limit
        // and drop the rest.
        QCOMPARE(count(table, member.userId), QStringLiteral("0"));

        // 300 and 200 add up to exactly 500, the whole budget. Sending them as two requests shows
        // that earlier requests count too, and that reaching the limit is still allowed.
        QCOMPARE(post(table, rows(300), member.token).status, 201);
        QCOMPARE(post(table, rows(200), member.token).status, 201);
        // The hour's budget is spent: one more row is refused, another member's is not.
        QCOMPARE(post(table, rows(1), member.token).status, 429);
        QCOMPARE(count(table, member.userId), QStringLiteral("500"));
        QCOMPARE(
            post(table,
                 Json{{"org_id", m_org.toStdString()}, {"actor_user_id", m_employee.userId.toStdString()}},
                 m_employee.token)
                .status,
            201);
        // Rows older than an hour no longer count.
        m_backend.sql(QStringLiteral("update public.%1 set created_at = now() - interval '61 minutes' "
                                     "where actor_user_id = '%2'")
                          .arg(table, member.userId));
        // Moving created_at back by 61 minutes puts all 500 rows just outside the window without
        // waiting for it, so this row is the first of a new budget.
        QCOMPARE(post(table, rows(1), member.token).status, 201);
    }

    // A follow-up belongs to a member of its organisation.
    void inboxOwnersAreMembers()
    {
        // The administrator's session does the writing in each case, so the owner is the one thing
        // that differs between the accepted and the refused insert.
        const auto write = [&](const Member &owner) {
            return post(QStringLiteral("biz_inbox_items"),
                        Json{{"org_id", m_org.toStdString()},
                             {"owner_user_id", owner.userId.toStdString()},
                             {"subject", "owned"}},
                        m_admin.token);
        };
        QCOMPARE(write(m_employee).status, 201);
        const auto foreign = write(m_outsider);
        QCOMPARE(foreign.status, 409);
        // 23503 is PostgreSQL's code for a foreign key violation, so the refusal comes from the
        // reference check and not from access rules.
        QCOMPARE(text(foreign.json(), "code"), QStringLiteral("23503"));
        QCOMPARE(m_backend.sql(
                     QStringLiteral("select count(*) from public.biz_inbox_items where owner_user_id = '%1'")
                         .arg(m_outsider.userId)),
                 QStringLiteral("0"));
        // Nor can an existing follow-up be handed over to them.
        const auto moved = m_backend.request("PATCH",
                                             QStringLiteral("/rest/v1/biz_inbox_items?owner_user_id=eq.")
                                                 + m_employee.userId + QStringLiteral("&org_id=eq.") + m_org,
                                             body(Json{{"owner_user_id", m_outsider.userId.toStdString()}}),
                                             m_admin.token);
        // This depends on the follow-up inserted for the employee above: with no row matching the
        // filter, nothing would be updated and no owner would be checked.
        QCOMPARE(moved.status, 409);
    }

    // A CRM job was started by whoever inserted it, and stays so.
    void crmJobsRecordTheirStarter()
    {
        // The body names the employee as starter while the administrator's token sends it, so the
        // stored value shows which of the two the backend believes.
        const auto response = m_backend.request(
            "POST", QStringLiteral("/rest/v1/biz_crm_jobs?select=id"),
            body(Json{{"org_id", m_org.toStdString()},
                      {"job_kind", "export"},
                      {"status", "running"},
                      {"started_by", m_employee.userId.toStdString()}}),
            m_admin.token, {qMakePair(QByteArray("Prefer"), QByteArray("return=representation"))});
        QCOMPARE(response.status, 201);
        const QString id = text(response.json()[0], "id");
        // Tries to change the starter again together with a legitimate change of status. The
        // request is expected to succeed with 204, the status being taken and the starter quietly
        // kept.
        QCOMPARE(m_backend
                     .request("PATCH", QStringLiteral("/rest/v1/biz_crm_jobs?id=eq.") + id,
                              body(Json{{"status", "done"}, {"started_by", m_employee.userId.toStdString()}}),
                              m_admin.token)
                     .status,
                 204);
        QCOMPARE(
            m_backend.sql(
                QStringLiteral("select started_by || '/' || status from public.biz_crm_jobs where id = '%1'")
                    .arg(id)),
            m_admin.userId + QStringLiteral("/done"));
    }

    // A kiosk's check-in time is the kiosk's: a session only marks it seen by programming it, at
    // the backend's time; its status is what claiming and programming set.
    void kioskCheckInIsTheKiosks()
    {
        const QString code = QStringLiteral("MW-") + m_org.left(8);
        // No last_seen_at is given, so the kiosk starts out as never seen.
        m_backend.insert(
            QStringLiteral("biz_kiosks"),
            Json{{"org_id", m_org.toStdString()}, {"claim_code", code.toStdString()}, {"status", "claimed"}});
        const QString path = QStringLiteral("/rest/v1/biz_kiosks?claim_code=eq.") + code;
        const auto patch = [&](const Json &values) {
            return m_backend.request("PATCH", path, body(values), m_admin.token).status;
        };
        // Gives status and check-in as one text: "claimed/never" when last_seen_at is null,
        // "/true" when it is within 60 seconds of now, "/false" otherwise. Without the coalesce a
        // null time would make the whole text null. Had the year 2999 been stored, this would read
        // "claimed/false".
        const auto stored = [&] {
            return m_backend.sql(
                QStringLiteral("select status || '/' || coalesce((abs(extract(epoch from now() - "
                               "last_seen_at)) < 60)::text, 'never') from public.biz_kiosks "
                               "where claim_code = '%1'")
                    .arg(code));
        };
        // The steps from here build on one another, since they all patch the same kiosk. A
        // check-in time sent alone is not an error: the answer is 204 and the value is dropped.
        QCOMPARE(patch(Json{{"last_seen_at", "2999-01-01T00:00:00Z"}}), 204);
        QCOMPARE(stored(), QStringLiteral("claimed/never"));
        // A session may set neither of these statuses directly, and unlike the time above they are
        // refused, not ignored.
        QCOMPARE(patch(Json{{"status", "online"}}), 400);
        QCOMPARE(patch(Json{{"status", "unclaimed"}}), 400);
        QCOMPARE(stored(), QStringLiteral("claimed/never"));
        // Programming (as the console does it) marks it seen now, not when the request says.
        QCOMPARE(patch(Json{{"status", "programmed"}, {"last_seen_at", "2999-01-01T00:00:00Z"}}), 204);
        QCOMPARE(stored(), QStringLiteral("programmed/true"));
    }
};

QTEST_GUILESS_MAIN(MemberWritesTest)
#include "MemberWritesTest.moc"
