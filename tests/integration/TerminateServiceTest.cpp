#include "core/services/TerminateService.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using supabase::Json;

namespace {

// A member of `orgId` with `role`, not signed in anywhere.
struct Target
{
    QString email;
    QString userId;
};

Target addTarget(LocalBackend &backend, const QString &orgId, const QString &role = u"employee"_s)
{
    Target target{LocalBackend::uniqueEmail(u"target"_s), {}};
    target.userId = backend.createUser(target.email);
    backend.addMember(orgId, target.userId, role);
    return target;
}

QString rosterStatus(const OrgService &org, const QString &userId)
{
    for (const RosterMember &member : org.roster()) {
        if (member.userId == userId)
            return member.status;
    }
    return u"(absent)"_s;
}

} // namespace

class TerminateServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }
    void refusedBeforeTheCall_data();
    void refusedBeforeTheCall();
    void terminatesThenLogsAndReloads();
    void failuresLeaveLogAndRosterAlone_data();
    void failuresLeaveLogAndRosterAlone();

private:
    std::unique_ptr<LocalBackend> m_backend;
};

void TerminateServiceTest::refusedBeforeTheCall_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("error");
    QTest::newRow("backend not configured") << u"unconfigured"_s << u"Bad state: No org session"_s;
    QTest::newRow("no organisation") << u"no membership"_s << u"Bad state: No org session"_s;
    QTest::newRow("employee") << u"employee"_s << u"Bad state: Admin required"_s;
}

void TerminateServiceTest::refusedBeforeTheCall()
{
    QFETCH(QString, who);
    QFETCH(QString, error);
    const QString orgId = m_backend->createOrg(u"Refusals"_s);
    const Target target = addTarget(*m_backend, orgId);
    std::unique_ptr<TestContext> test;
    if (who == u"unconfigured"_s) {
        test = TestContext::withConfig(KestrinSupabaseConfig{});
    } else if (who == u"no membership"_s) {
        test = TestContext::forBackend(*m_backend);
        const QString email = LocalBackend::uniqueEmail(u"loner"_s);
        m_backend->createUser(email);
        QVERIFY(test->signIn(email));
    } else {
        test = TestContext::forNewMember(*m_backend, who);
        QVERIFY(test->signIn());
    }
    QCOMPARE(waitForTask(test->context->terminate->terminateMember(target.email, target.userId)),
             Result<QString>::failed(FailureKind::NotPermitted, error));
    QVERIFY(test->context->audit->lines().isEmpty());
    const Json membership = m_backend->select(u"biz_memberships"_s, u"user_id=eq."_s + target.userId)[0];
    QCOMPARE(membership.at("status").get<std::string>(), "active");
}

void TerminateServiceTest::terminatesThenLogsAndReloads()
{
    const auto test = TestContext::forNewMember(*m_backend, u"admin"_s);
    QVERIFY(test->signIn());
    const Target target = addTarget(*m_backend, test->orgId);
    waitForTask(test->context->org->refreshRoster());
    QCOMPARE(rosterStatus(*test->context->org, target.userId), u"active"_s);

    const Result<QString> confirmation
        = waitForTask(test->context->terminate->terminateMember(target.email, target.userId));
    QCOMPARE(confirmation.value(), u"Terminated "_s + target.email);
    // By the time the confirmation arrives the roster has been reloaded.
    QCOMPARE(rosterStatus(*test->context->org, target.userId), u"disabled"_s);
    const QStringList log = test->context->audit->lines();
    QCOMPARE(log.size(), 1);
    QCOMPARE(
        log.first().section(u" · "_s, 1),
        u"TERMINATION: disable + force logout + wipe vault for %1 (%2)"_s.arg(target.email, target.userId));
}

void TerminateServiceTest::failuresLeaveLogAndRosterAlone_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error"); // what the error text starts with
    QTest::addColumn<FailureKind>("kind");
    QTest::newRow("function refuses (4xx)")
        << u"already terminated"_s << u"Bad state: terminate 409: "_s << FailureKind::Conflict;
    QTest::newRow("gateway fails (5xx)")
        << u"502"_s << u"Bad state: terminate 502: "_s << FailureKind::Network;
    QTest::newRow("no connection") << u"unreachable"_s << QString() << FailureKind::Network;
}

void TerminateServiceTest::failuresLeaveLogAndRosterAlone()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    QFETCH(FailureKind, kind);
    auto gateway = std::make_unique<GatewayProxy>(m_backend->url());
    const auto test = TestContext::withConfig(
        KestrinSupabaseConfig::make(gateway->url().toString(), m_backend->anonKey(), TestContext::portalUrl));
    const QString email = LocalBackend::uniqueEmail(u"owner"_s);
    const QString orgId = m_backend->createOrg(u"Failures"_s);
    m_backend->addMember(orgId, m_backend->createUser(email), u"owner"_s);
    QVERIFY(test->signIn(email));
    const Target target = addTarget(*m_backend, orgId);
    if (failure == u"already terminated"_s)
        m_backend->sql(u"update public.biz_memberships set status = 'disabled' where user_id = '%1'"_s.arg(
            target.userId));
    waitForTask(test->context->org->refreshRoster());
    const QString statusBefore = rosterStatus(*test->context->org, target.userId);

    if (failure == u"502"_s)
        gateway->setFailure(502);
    else if (failure == u"unreachable"_s)
        gateway.reset();
    QSignalSpy rosterChanges(test->context->org.get(), &OrgService::changed);

    const Result<QString> result
        = waitForTask(test->context->terminate->terminateMember(target.email, target.userId));
    QVERIFY(result.isFailed());
    QCOMPARE(result.kind(), kind);
    const QString text = result.message();
    if (error.isEmpty()) {
        // Without an answer the client's own error comes through unchanged.
        QVERIFY2(!text.isEmpty() && !text.startsWith(u"Bad state: "_s), qPrintable(text));
    } else {
        QVERIFY2(text.startsWith(error), qPrintable(text));
        if (failure == u"already terminated"_s)
            QVERIFY2(text.contains(u"Member already terminated"_s), qPrintable(text));
    }
    QVERIFY(test->context->audit->lines().isEmpty());
    QCOMPARE(rosterChanges.count(), 0);
    QCOMPARE(rosterStatus(*test->context->org, target.userId), statusBefore);
}

QTEST_MAIN(TerminateServiceTest)
#include "TerminateServiceTest.moc"
