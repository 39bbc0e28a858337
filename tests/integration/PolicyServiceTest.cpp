/*
 * Runs PolicyService against a local backend and checks a save from several sides: the message or
 * failure it returns, what the next load gives, and the row left in the table. Most tests sign in
 * a new member with an organisation of its own on one shared backend, so they find their rows by
 * org id and do not depend on each other's data. Service calls return tasks, and waitForTask turns
 * a task into its result before the next step runs. Direct SQL and inserts on the backend set up
 * states that the service itself would not write.
 */
#include "core/services/PolicyService.h"
#include "core/services/OrgService.h"
#include "core/support/StateError.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QDateTime>
#include <QTest>

#include <memory>

using supabase::Json;

namespace {

// An equality filter in PostgREST form: id "abc" gives "org_id=eq.abc". The shared tables can hold
// rows of other tests, so row counts mean something only through this filter.
QString orgQuery(const QString &orgId)
{
    return QStringLiteral("org_id=eq.") + orgId;
}

// A save's updated_at: UTC with "Z", close to now.
bool stampedNow(const Json &row)
{
    const QString stamp = memberText(row, "updated_at");
    const QDateTime when = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    // The window is 30 seconds back and 5 ahead: at 12:00:00 it accepts 11:59:30 to 12:00:05. Text
    // that does not parse gives an invalid QDateTime and is refused before the comparison.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return when.isValid() && when >= now.addSecs(-30) && when <= now.addSecs(5);
}

} // namespace

class PolicyServiceTest : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase has run, which Qt Test calls once before the first test.
    std::unique_ptr<LocalBackend> m_backend;

private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    // Without a row the defaults apply; a save creates the row, and a stored value beyond what
    // the screen's slider reaches comes back and goes out unchanged.
    void orgPolicyRoundTrip()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        // The reference reaches into the session's context, so the session must stay in scope for
        // as long as policy is used.
        PolicyService &policy = *session->context->policy;
        QCOMPARE(waitForTask(policy.loadOrgPolicy()), (OrgPolicy{168, 24}));

        QCOMPARE(waitForTask(policy.upsertOrgPolicy(1000, 24)).value(),
                 QStringLiteral("Saved org policy (identity 1000h, offers 24h)"));
        QCOMPARE(waitForTask(policy.loadOrgPolicy()), (OrgPolicy{1000, 24}));
        QCOMPARE(waitForTask(policy.upsertOrgPolicy(1000, 6)).value(),
                 QStringLiteral("Saved org policy (identity 1000h, offers 6h)"));
        const Json rows
            = m_backend->select(QStringLiteral("biz_org_publish_policy"), orgQuery(session->orgId));
        // Two saves have run by now, so a single row shows that the second replaced the first
        // instead of adding to it.
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.at(0).at("identity_cooldown_hours").get<int>(), 1000);
        QCOMPARE(rows.at(0).at("offers_cooldown_hours").get<int>(), 6);
        QVERIFY2(stampedNow(rows.at(0)), rows.at(0).dump().c_str());

        // A null column is unset.
        m_backend->sql(QStringLiteral("update public.biz_org_publish_policy set offers_cooldown_hours = null "
                                      "where org_id = '%1'")
                           .arg(session->orgId));
        // The fallback works per column: the offers value goes from 6 to its default 24, while the
        // stored 1000 stays.
        QCOMPARE(waitForTask(policy.loadOrgPolicy()), (OrgPolicy{1000, 24}));
    }

    // A hosted project whose cooldown columns hold fractions sends them as JSON numbers with a
    // fraction: they are shown and saved as whole hours.
    void fractionsAreCutToWholeHours()
    {
        // Changing column types on the shared backend would alter the table under the other tests.
        // The backend is declared before the session, so it is destroyed after it.
        std::unique_ptr<LocalBackend> backend = LocalBackend::startPrivate();
        backend->sql(QStringLiteral("alter table public.biz_org_publish_policy "
                                    "alter column identity_cooldown_hours type numeric, "
                                    "alter column offers_cooldown_hours type numeric"));
        const auto session = TestContext::forNewMember(*backend);
        QVERIFY(session->signIn());
        backend->insert(QStringLiteral("biz_org_publish_policy"),
                        Json{{"org_id", session->orgId.toStdString()},
                             {"identity_cooldown_hours", 36.9},
                             {"offers_cooldown_hours", 0.5}});
        PolicyService &policy = *session->context->policy;
        const OrgPolicy loaded = waitForTask(policy.loadOrgPolicy());
        // Fractions are dropped, not rounded: 36.9 gives 36, where rounding would give 37. The 0
        // that comes from 0.5 counts as a stored value and does not fall back to 24.
        QCOMPARE(loaded, (OrgPolicy{36, 0}));
        QVERIFY(waitForTask(policy.upsertOrgPolicy(loaded.identityHours, loaded.offersHours)).isDone());
        // Postgres builds this text from the numeric columns, so a fraction left in either one
        // would show up in it.
        QCOMPARE(backend->sql(QStringLiteral("select identity_cooldown_hours || '/' || offers_cooldown_hours "
                                             "from public.biz_org_publish_policy where org_id = '%1'")
                                  .arg(session->orgId)),
                 QStringLiteral("36/0"));
    }

    // Values that cannot be hours fail the load (the screen then keeps what it shows) instead
    // of turning into some number.
    void valuesThatCannotBeHoursFailTheLoad_data()
    {
        // Each row is a piece of JSON source, so the inner quotes make the first a string, not a
        // number. The second is a valid number but far above the int limit of 2147483647.
        QTest::addColumn<QString>("stored");
        QTest::newRow("text") << QStringLiteral("\"36\"");
        QTest::newRow("beyond int") << QStringLiteral("1e12");
    }

    void valuesThatCannotBeHoursFailTheLoad()
    {
        QFETCH(QString, stored);
        const RowMap row
            = Json::parse(QStringLiteral("{\"identity_cooldown_hours\": %1}").arg(stored).toStdString());
        // Calls the conversion directly, without a backend. Returning the 168 passed in would fail
        // the test too: a bad value must not be treated like an unset one.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 PolicyService::hoursFrom(row, "identity_cooldown_hours", 168));
    }

    void memberPolicyIsOneRowPerMember()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        const QString member = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("pusher")));
        // The membership has to exist before the save; refusals() shows a foreign key error for a
        // user outside the organisation.
        m_backend->addMember(session->orgId, member, QStringLiteral("employee"));
        PolicyService &policy = *session->context->policy;

        const std::optional<RowMap> none = waitForTask(policy.loadMemberPolicy(member));
        // Unlike the org policy, a missing row loads as an empty optional, and fromRow turns that
        // into full permission.
        QVERIFY(!none);
        QCOMPARE(MemberPermissions::fromRow(none), (MemberPermissions{true, true, true}));

        // The id is stored trimmed and confirmed as passed.
        const QString padded = QStringLiteral(" ") + member + QStringLiteral(" ");
        QCOMPARE(waitForTask(policy.upsertMemberPolicy(false, true, false, padded)).value(),
                 QStringLiteral("Saved member push policy for ") + padded);
        // Loading by the unpadded id finds the row only if the save trimmed it.
        std::optional<RowMap> row = waitForTask(policy.loadMemberPolicy(member));
        QVERIFY(row);
        // The upsert arguments and the MemberPermissions fields do not match by position: saving
        // (false, true, false) reads back as {true, false, false}.
        QCOMPARE(MemberPermissions::fromRow(row), (MemberPermissions{true, false, false}));
        QVERIFY2(stampedNow(*row), row->dump().c_str());

        // Flips all three flags of the first save, so one left at its old value would show.
        QCOMPARE(waitForTask(policy.upsertMemberPolicy(true, false, true, member)).value(),
                 QStringLiteral("Saved member push policy for ") + member);
        const Json rows
            = m_backend->select(QStringLiteral("biz_member_push_policy"), orgQuery(session->orgId));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(MemberPermissions::fromRow(rows.at(0)), (MemberPermissions{false, true, true}));

        // A null column grants.
        m_backend->sql(QStringLiteral("update public.biz_member_push_policy set allow_offers = null "
                                      "where org_id = '%1'")
                           .arg(session->orgId));
        row = waitForTask(policy.loadMemberPolicy(member));
        QCOMPARE(MemberPermissions::fromRow(row), (MemberPermissions{false, true, true}));
    }

    void refusals()
    {
        const auto unconfigured = TestContext::withConfig(KestrinSupabaseConfig{});
        PolicyService &offline = *unconfigured->context->policy;
        // Without a configuration, loads still succeed with the defaults or an empty result; only
        // the saves are refused.
        QCOMPARE(waitForTask(offline.loadOrgPolicy()), (OrgPolicy{168, 24}));
        QVERIFY(!waitForTask(offline.loadMemberPolicy(QStringLiteral("someone"))));
        QCOMPARE(waitForTask(offline.upsertOrgPolicy(1, 1)),
                 Result<QString>::failed(FailureKind::NotPermitted,
                                         QStringLiteral("Bad state: Sign in and select an org first.")));
        QCOMPARE(waitForTask(offline.upsertMemberPolicy(true, true, true, QStringLiteral("someone"))),
                 Result<QString>::failed(FailureKind::NotPermitted,
                                         QStringLiteral("Bad state: Org and member required.")));

        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        PolicyService &policy = *session->context->policy;
        // Same message as the offline case but a different kind: here an org is selected and the
        // member id is blank once trimmed.
        QCOMPARE(waitForTask(policy.upsertMemberPolicy(true, true, true, QStringLiteral(" \t"))),
                 Result<QString>::failed(FailureKind::InvalidInput,
                                         QStringLiteral("Bad state: Org and member required.")));

        // A user of another organisation has no push policy here.
        const auto stranger = TestContext::forNewMember(*m_backend);
        // The stranger never signs in; only its user id is needed, as a user who exists but
        // belongs elsewhere.
        const QString refused
            = waitForTask(policy.upsertMemberPolicy(true, true, true, stranger->userId)).message();
        QVERIFY2(refused.contains(QStringLiteral("foreign key")), qPrintable(refused));
        QVERIFY(
            m_backend->select(QStringLiteral("biz_member_push_policy"), orgQuery(session->orgId)).empty());
    }

    // The backend lets owners and admins write; an employee reads the cooldowns but saves
    // nothing, and the backend's own text is what the screen shows.
    void employeesCannotSave()
    {
        const auto session = TestContext::forNewMember(*m_backend, QStringLiteral("employee"));
        QVERIFY(session->signIn());
        // Written through the backend because the employee could not save this row. The values
        // differ from the defaults 168 and 24, so the load below proves that the row was read.
        m_backend->insert(QStringLiteral("biz_org_publish_policy"),
                          Json{{"org_id", session->orgId.toStdString()},
                               {"identity_cooldown_hours", 48},
                               {"offers_cooldown_hours", 12}});
        PolicyService &policy = *session->context->policy;
        QCOMPARE(waitForTask(policy.loadOrgPolicy()), (OrgPolicy{48, 12}));

        const Result<QString> orgSave = waitForTask(policy.upsertOrgPolicy(1, 1));
        const Result<QString> memberSave
            = waitForTask(policy.upsertMemberPolicy(false, false, false, session->userId));
        for (const Result<QString> &refused : {orgSave, memberSave}) {
            // The backend's 403.
            QCOMPARE(refused.kind(), FailureKind::NotPermitted);
            QVERIFY2(refused.message().contains(QStringLiteral("row-level security")),
                     qPrintable(refused.message()));
        }
        // The refused save asked for 1 and 1, so the old values show that nothing was written.
        QCOMPARE(waitForTask(policy.loadOrgPolicy()), (OrgPolicy{48, 12}));
        QVERIFY(
            m_backend->select(QStringLiteral("biz_member_push_policy"), orgQuery(session->orgId)).empty());
    }
};

// Supplies main(), which runs the private slots as tests. The moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PolicyServiceTest)
#include "PolicyServiceTest.moc"
