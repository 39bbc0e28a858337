/*
 * Calls terminateMember against a local backend and checks that four things agree: the returned
 * Result, the roster held by OrgService, the audit lines and the membership row itself. The usual
 * path is to sign in a console user, add a target member, load the roster, set up any fault, make
 * the call and compare. Where answers must fail or get lost, the client talks to the backend
 * through a GatewayProxy, while the test's own helpers go to the backend directly and so still see
 * the true state. serverMessage is tested apart from this, on plain text.
 */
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

// Lets Loss be a test data column for addColumn and QFETCH. The macro specialises a Qt template,
// so it has to stand outside the anonymous namespace and before the first use.
Q_DECLARE_METATYPE(GatewayProxy::Loss)

namespace {

// A member of `orgId` with `role`, not signed in anywhere.
struct Target
{
    QString email;
    QString userId;
};

// The user has to exist before the membership, which needs the id that createUser returns.
Target addTarget(LocalBackend &backend, const QString &orgId, const QString &role = u"employee"_s)
{
    Target target{LocalBackend::uniqueEmail(u"target"_s), {}};
    target.userId = backend.createUser(target.email);
    backend.addMember(orgId, target.userId, role);
    return target;
}

// Asks the backend directly, so it works even when the console's gateway is failing or gone. The
// membership must exist, as at(0) throws on an empty result.
QString membershipStatus(LocalBackend &backend, const QString &orgId, const QString &userId)
{
    const Json rows
        = backend.select(u"biz_memberships"_s, u"org_id=eq.%1&user_id=eq.%2"_s.arg(orgId, userId));
    return QString::fromStdString(rows.at(0).at("status").get<std::string>());
}

// Reads the roster as the console holds it, which may lag behind membershipStatus; comparing the
// two shows whether a reload took place. A missing member gives "(absent)", which equals none of
// the expected statuses and reads clearly in a failure.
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
    // Qt Test calls a slot's _data partner first, then runs the slot once for each row it added.
    void refusedBeforeTheCall_data();
    void refusedBeforeTheCall();
    void terminatesThenLogsAndReloads();
    void failuresLeaveLogAndRosterAlone_data();
    void failuresLeaveLogAndRosterAlone();
    void alreadyTerminatedReloadsTheRoster();
    void lostAnswerAfterTheBackendActed_data();
    void lostAnswerAfterTheBackendActed();
    void serverMessage_data();
    void serverMessage();

private:
    // A pointer, so that the shared backend is fetched in initTestCase and not while the test
    // object is built.
    std::unique_ptr<LocalBackend> m_backend;
};

void TerminateServiceTest::refusedBeforeTheCall_data()
{
    // The value picks the setup in refusedBeforeTheCall: two special words, and anything else is
    // taken as the role of a new member.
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
    // Compares the whole Result, so both the kind and the exact text have to match.
    QCOMPARE(waitForTask(test->context->terminate->terminateMember(target.email, target.userId)),
             Result<QString>::failed(FailureKind::NotPermitted, error));
    QVERIFY(test->context->audit->lines().isEmpty());
    // The target was created above with a single membership, so filtering by user is enough and
    // the first row is the right one. Still "active" means that the refusal changed nothing.
    const Json membership = m_backend->select(u"biz_memberships"_s, u"user_id=eq."_s + target.userId)[0];
    QCOMPARE(membership.at("status").get<std::string>(), "active");
}

void TerminateServiceTest::terminatesThenLogsAndReloads()
{
    const auto test = TestContext::forNewMember(*m_backend, u"admin"_s);
    QVERIFY(test->signIn());
    const Target target = addTarget(*m_backend, test->orgId);
    // Loaded before the call so that the roster holds "active". The "disabled" seen afterwards can
    // then only come from a reload during terminateMember, since the test itself does not refresh
    // again.
    waitForTask(test->context->org->refreshRoster());
    QCOMPARE(rosterStatus(*test->context->org, target.userId), u"active"_s);

    const Result<QString> confirmation
        = waitForTask(test->context->terminate->terminateMember(target.email, target.userId));
    QCOMPARE(confirmation.value(), u"Terminated "_s + target.email);
    // By the time the confirmation arrives the roster has been reloaded.
    QCOMPARE(rosterStatus(*test->context->org, target.userId), u"disabled"_s);
    const QStringList log = test->context->audit->lines();
    QCOMPARE(log.size(), 1);
    // section with start 1 drops everything before the first " · " and keeps the rest, so the
    // leading part of the line is left unchecked.
    QCOMPARE(
        log.first().section(u" · "_s, 1),
        u"TERMINATION: disable + force logout + wipe vault for %1 (%2)"_s.arg(target.email, target.userId));
}

void TerminateServiceTest::failuresLeaveLogAndRosterAlone_data()
{
    // "self" leaves the gateway working and makes the owner the target, so the refusal is the
    // function's own. The other two values break the gateway.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error"); // the whole text; empty: the client's own
    QTest::addColumn<FailureKind>("kind");
    QTest::newRow("function refuses (4xx)")
        << u"self"_s << u"Bad state: terminate 400: You cannot terminate yourself"_s
        << FailureKind::InvalidInput;
    // The membership cannot be read through the failing gateway either.
    QTest::newRow("gateway fails (5xx)")
        << u"502"_s << u"Bad state: terminate 502: no readable answer from the backend"_s
        << FailureKind::Network;
    QTest::newRow("no connection") << u"unreachable"_s << QString() << FailureKind::Network;
}

void TerminateServiceTest::failuresLeaveLogAndRosterAlone()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    QFETCH(FailureKind, kind);
    // Held by pointer because the "unreachable" case destroys it in the middle of the test.
    auto gateway = std::make_unique<GatewayProxy>(m_backend->url());
    const auto test = TestContext::withConfig(
        KestrinSupabaseConfig::make(gateway->url().toString(), m_backend->anonKey(), TestContext::portalUrl));
    const QString email = LocalBackend::uniqueEmail(u"owner"_s);
    const QString orgId = m_backend->createOrg(u"Failures"_s);
    const QString ownerId = m_backend->createUser(email);
    m_backend->addMember(orgId, ownerId, u"owner"_s);
    QVERIFY(test->signIn(email));
    // The signed-in owner serves as the target in the "self" case; the other cases get a fresh
    // employee.
    const Target target = failure == u"self"_s ? Target{email, ownerId} : addTarget(*m_backend, orgId);
    waitForTask(test->context->org->refreshRoster());
    const QString statusBefore = rosterStatus(*test->context->org, target.userId);

    // The fault is set only now because signing in and loading the roster go through the same
    // gateway and need it working. Destroying the proxy leaves the client with an address that
    // nobody answers.
    if (failure == u"502"_s)
        gateway->setFailure(502);
    else if (failure == u"unreachable"_s)
        gateway.reset();
    // Created after refreshRoster, so that first load is not counted and a count of 0 means the
    // failed call announced no roster change.
    QSignalSpy rosterChanges(test->context->org.get(), &OrgService::changed);

    const Result<QString> result
        = waitForTask(test->context->terminate->terminateMember(target.email, target.userId));
    QVERIFY(result.isFailed());
    QCOMPARE(result.kind(), kind);
    const QString &text = result.message();
    if (error.isEmpty()) {
        // Without an answer the client's own error comes through unchanged.
        QVERIFY2(!text.isEmpty() && !text.startsWith(u"Bad state: "_s), qPrintable(text));
    } else {
        QCOMPARE(text, error);
    }
    QVERIFY(test->context->audit->lines().isEmpty());
    QCOMPARE(rosterChanges.count(), 0);
    QCOMPARE(rosterStatus(*test->context->org, target.userId), statusBefore);
    // Read past the broken gateway, this shows that the member really is still active and not
    // merely that the roster is stale.
    QCOMPARE(membershipStatus(*m_backend, orgId, target.userId), u"active"_s);
}

// Terminated elsewhere meanwhile: the function's 409 reads as such and the roster catches up;
// this console did nothing, so nothing is logged.
void TerminateServiceTest::alreadyTerminatedReloadsTheRoster()
{
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    const Target target = addTarget(*m_backend, test->orgId);
    waitForTask(test->context->org->refreshRoster());
    QCOMPARE(rosterStatus(*test->context->org, target.userId), u"active"_s);
    // Changes the row behind the console's back, after the roster was loaded, so the console still
    // believes the member is active when it makes the call.
    m_backend->sql(
        u"update public.biz_memberships set status = 'disabled' where user_id = '%1'"_s.arg(target.userId));

    const Result<QString> result
        = waitForTask(test->context->terminate->terminateMember(target.email, target.userId));
    // The outcome is done and not failed, with a text of its own, since the member is in the
    // wanted state.
    QCOMPARE(result, Result<QString>::done(target.email + u" was already terminated"_s));
    QCOMPARE(rosterStatus(*test->context->org, target.userId), u"disabled"_s);
    QVERIFY(test->context->audit->lines().isEmpty());
}

void TerminateServiceTest::lostAnswerAfterTheBackendActed_data()
{
    QTest::addColumn<GatewayProxy::Loss>("loss");
    QTest::addColumn<QString>("outcome"); // "%1" stands for the e-mail
    QTest::addColumn<bool>("logged");
    // The service sends the call again with its key after the timeout.
    QTest::newRow("answer never comes (timeout)")
        << GatewayProxy::Loss::Swallow << u"Terminated %1"_s << true;
    // Qt sends a request once more when its connection closes while it waits for the answer
    // (even a POST); with the same key that second call gets the first one's answer rather than
    // "already terminated".
    QTest::newRow("connection cut, call sent again") << GatewayProxy::Loss::Cut << u"Terminated %1"_s << true;
}

// The function terminated the member but its answer was lost: the membership tells, so the
// outcome is not reported as a failure and the roster shows it.
void TerminateServiceTest::lostAnswerAfterTheBackendActed()
{
    QFETCH(GatewayProxy::Loss, loss);
    QFETCH(QString, outcome);
    QFETCH(bool, logged);
    GatewayProxy gateway(m_backend->url());
    const auto test = TestContext::withConfig(
        KestrinSupabaseConfig::make(gateway.url().toString(), m_backend->anonKey(), TestContext::portalUrl));
    const QString email = LocalBackend::uniqueEmail(u"owner"_s);
    const QString orgId = m_backend->createOrg(u"Lost answers"_s);
    m_backend->addMember(orgId, m_backend->createUser(email), u"owner"_s);
    QVERIFY(test->signIn(email));
    const Target target = addTarget(*m_backend, orgId);
    waitForTask(test->context->org->refreshRoster());

    // Set right before the call because it hits the next answer through the proxy. Any earlier,
    // and the sign-in or the roster load would lose its answer instead.
    gateway.loseNextAnswer(loss);
    const Result<QString> result
        = waitForTask(test->context->terminate->terminateMember(target.email, target.userId));
    QVERIFY2(result.isDone(), qPrintable(result.message()));
    // The plain "Terminated" text shows that the repeated call was taken as the same one. Treated
    // as a new call, it would have read "was already terminated", as in
    // alreadyTerminatedReloadsTheRoster.
    QCOMPARE(result.value(), outcome.arg(target.email));
    QCOMPARE(membershipStatus(*m_backend, orgId, target.userId), u"disabled"_s);
    QCOMPARE(rosterStatus(*test->context->org, target.userId), u"disabled"_s);
    const QStringList log = test->context->audit->lines();
    // One line is expected even where the request went out twice: the log follows the outcome, not
    // the number of attempts.
    QCOMPARE(log.size(), logged ? 1 : 0);
    if (logged)
        QCOMPARE(log.first().section(u" · "_s, 1),
                 u"TERMINATION: disable + force logout + wipe vault for %1 (%2)"_s.arg(target.email,
                                                                                       target.userId));
}

void TerminateServiceTest::serverMessage_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("message");
    // The text comes from "error"; the "code" beside it does not appear in the result.
    QTest::newRow("function's error")
        << uR"({"error": "Member already terminated", "code": "PT409"})"_s << u"Member already terminated"_s;
    QTest::newRow("gateway's message") << uR"({"message": "no Route matched"})"_s << u"no Route matched"_s;
    QTest::newRow("relay's msg") << uR"({"msg": "The function is not running"})"_s
                                 << u"The function is not running"_s;
    // A body that is not JSON gives an empty message, so markup or proxy text never reaches the
    // user as if it were the backend's wording.
    QTest::newRow("HTML page") << u"<html><body><h1>502 Bad Gateway</h1></body></html>"_s << QString();
    QTest::newRow("plain text") << u"upstream connect error"_s << QString();
    // A number under "error" is not turned into text and counts as no message.
    QTest::newRow("JSON without a message") << uR"({"error": 42})"_s << QString();
    const QString longText = QString(250, u'x');
    // 250 characters are cut to the first 200 and an ellipsis is added, so the result is 201
    // characters long.
    QTest::newRow("long message") << uR"({"error": "%1"})"_s.arg(longText) << QString(200, u'x') + u"…"_s;
    // In the raw string \n stays a JSON escape. It becomes a line break only when the body is
    // parsed, and the message then has a space in its place.
    QTest::newRow("multi-line message") << uR"({"error": "first\nsecond"})"_s << u"first second"_s;
}

void TerminateServiceTest::serverMessage()
{
    QFETCH(QString, body);
    QFETCH(QString, message);
    // Called on the class itself, so these rows need no sign-in and no backend data.
    QCOMPARE(TerminateService::serverMessage(body), message);
}

QTEST_MAIN(TerminateServiceTest)
#include "TerminateServiceTest.moc"
