/*
 * Runs nine kinds of write through a gateway that spoils one answer, then checks that the backend
 * holds the result once and the local log the expected number of lines. writtenOnce_data crosses
 * the actions() table with five faults. For each pair writtenOnce makes a gateway and a member,
 * prepares the rows the action needs, arms the fault, performs the action through its service and
 * counts rows with SQL. The backend is shared between the pairs, so counts are limited to that
 * member's organisation. Actions are told apart by name, so the table and the branches in
 * writtenOnce must agree.
 */
#include "core/models/KioskForm.h"
#include "core/services/AuditService.h"
#include "core/services/CardsService.h"
#include "core/services/KioskService.h"
#include "core/services/OrgService.h"
#include "core/services/PolicyService.h"
#include "core/services/TerminateService.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using supabase::Json;

// QTest::addColumn and QFETCH pass the fault through Qt's meta-type system, which has to know the
// enum.
Q_DECLARE_METATYPE(GatewayProxy::Fault)

namespace {

// One line of the test table. The path and method aim the fault, the name picks the branches in
// writtenOnce, and the last two fields say what outcome to expect.
struct Action
{
    const char *name;
    QByteArray method;
    QString path; // the request the fault is aimed at
    bool keyed; // carries a key: the service resends it and the first try succeeds
    // Compared with the whole size of the audit log, so a retry that logged again would fail the
    // test.
    int logLines; // what the local log records once the write is done
};

const QList<Action> &actions()
{
    // A new entry needs its own branch both in run() and in the row count below: a name matching
    // none of them falls through to the member policy.
    static const QList<Action> all{
        {"invite", "POST", u"/rest/v1/biz_invites"_s, true, 0},
        {"template", "POST", u"/rest/v1/biz_card_templates"_s, true, 1},
        {"event card", "POST", u"/rest/v1/biz_event_cards"_s, true, 1},
        {"assign", "POST", u"/rest/v1/biz_card_assignments"_s, true, 1},
        {"claim", "POST", u"/rest/v1/rpc/biz_claim_kiosk"_s, true, 1},
        {"program", "POST", u"/rest/v1/rpc/biz_program_kiosk"_s, true, 1},
        {"terminate", "POST", u"/functions/v1/biz-terminate-member"_s, true, 1},
        // Upserts on the organisation (or member): saving again is the second try.
        {"org policy", "POST", u"/rest/v1/biz_org_publish_policy"_s, false, 0},
        {"member policy", "POST", u"/rest/v1/biz_member_push_policy"_s, false, 0},
    };
    return all;
}

// std::get throws if _buildConfig returns another alternative than a KioskConfig, so values the
// form rejects stop the test here instead of reaching the service.
KioskConfig configFor(const QString &kioskId)
{
    KioskFormValues values;
    values.displayName = u"Front Desk"_s;
    values.selectedKioskId = kioskId;
    return std::get<KioskConfig>(KioskForm::_buildConfig(values));
}

// The answer stays text, which is why callers compare it with "1" or "0". Both arguments are
// pasted into the statement, the table name with its schema.
QString count(LocalBackend &backend, const QString &from, const QString &orgId)
{
    return backend.sql(u"select count(*) from %1 where org_id = '%2'"_s.arg(from, orgId));
}

// A gateway's page shown as it came: a tag anywhere in the text.
bool looksLikeMarkup(const QString &text)
{
    // Needs a letter, slash or exclamation mark right after the bracket: "<html>", "</p>" and
    // "<!DOCTYPE" match, while "2 < 3" does not.
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/!]"));
    return tag.match(text).hasMatch();
}

} // namespace

// Each create (and save) meets a fault after the backend may have acted on it: it is done once
// the service returns (the keyed ones resend with their key) or on a second try, and the
// backend holds its row exactly once.
class LostAnswersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
        // An answer that never comes ends only by timing out, so a short limit keeps those rows
        // from dominating the run.
        TestContext::requestTimeout = std::chrono::seconds(2);
    }
    void writtenOnce_data();
    void writtenOnce();

private:
    std::unique_ptr<LocalBackend> m_backend;
};

void LostAnswersTest::writtenOnce_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<GatewayProxy::Fault>("fault");
    const QList<std::pair<const char *, GatewayProxy::Fault>> faults{
        {"answer cut", GatewayProxy::Fault::DropAnswer},
        {"answer never comes", GatewayProxy::Fault::Stall},
        {"502 before forwarding", GatewayProxy::Fault::BadGateway},
        {"body cut short", GatewayProxy::Fault::TruncatedBody},
        {"body not JSON", GatewayProxy::Fault::NotJson},
    };
    // Nine actions times five faults give 45 rows, named like "invite, answer cut". The index is
    // passed rather than the Action, so Action needs no meta-type.
    for (int index = 0; index < actions().size(); ++index) {
        for (const auto &[faultName, fault] : faults)
            QTest::addRow("%s, %s", actions()[index].name, faultName) << index << fault;
    }
}

void LostAnswersTest::writtenOnce()
{
    QFETCH(int, action);
    QFETCH(GatewayProxy::Fault, fault);
    const Action &what = actions()[action];
    const QString name = QString::fromLatin1(what.name);
    GatewayProxy gateway(m_backend->url());
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url());
    QVERIFY(test->signIn());
    AppContext &context = *test->context;
    const QString orgId = test->orgId;

    // What the action needs before it runs.
    const QString code = u"LOST-"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
    QString kioskId;
    QString templateId;
    QString target;
    // A claim starts from a kiosk without an organisation. Programming starts from one the
    // organisation already holds as "claimed", so the later count of "programmed" rows can only
    // come from the action itself.
    if (name == u"claim"_s || name == u"program"_s) {
        Json kiosk{{"claim_code", code.toStdString()}};
        if (name == u"program"_s) {
            kiosk["org_id"] = orgId.toStdString();
            kiosk["status"] = "claimed";
        }
        m_backend->insert(u"biz_kiosks"_s, kiosk);
        // The insert leaves the id to the backend, so it is read back through the claim code,
        // whose ten random hex digits keep it apart from other rows' kiosks.
        kioskId = m_backend->sql(u"select id from public.biz_kiosks where claim_code = '%1'"_s.arg(code));
    } else if (name == u"assign"_s) {
        templateId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_backend->insert(
            u"biz_card_templates"_s,
            Json{{"id", templateId.toStdString()}, {"org_id", orgId.toStdString()}, {"title", "Assigned"}});
    } else if (name == u"terminate"_s) {
        // Termination needs somebody else who is already a member; the check afterwards looks for
        // this same user with the status "disabled".
        target = m_backend->createUser(LocalBackend::uniqueEmail(u"lost-target"_s));
        m_backend->addMember(orgId, target, u"employee"_s);
    }

    // Performs the action once and returns an empty string when it is done, otherwise the message.
    // The arguments are the same at every call, so calling it again is a true second try.
    const auto run = [&]() -> QString {
        const auto failure
            = [](const auto &result) { return result.isDone() ? QString() : result.message(); };
        if (name == u"invite"_s)
            return failure(waitForTask(context.org->createInvite(u"guest@example.test"_s, u"employee"_s)));
        if (name == u"template"_s)
            return failure(waitForTask(context.cards->createTemplate(u"company"_s, u"Lost"_s)));
        if (name == u"event card"_s)
            return failure(waitForTask(context.cards->createEventCard(u"Lost"_s)));
        if (name == u"assign"_s)
            return failure(waitForTask(context.cards->assignCard(test->userId, templateId)));
        if (name == u"claim"_s)
            return failure(waitForTask(context.kiosk->claimKiosk(code, u"Lobby"_s)));
        if (name == u"program"_s)
            return failure(waitForTask(context.kiosk->programKiosk(configFor(kioskId), kioskId)));
        if (name == u"terminate"_s)
            return failure(waitForTask(context.terminate->terminateMember(u"target@example.test"_s, target)));
        if (name == u"org policy"_s)
            return failure(waitForTask(context.policy->upsertOrgPolicy(48, 12)));
        return failure(waitForTask(context.policy->upsertMemberPolicy(true, false, true, test->userId)));
    };

    // Armed only after sign-in and preparation, and limited to one method and path, so that no
    // earlier request uses the fault up.
    gateway.inject(fault, what.method, what.path);
    const QString first = run();
    // Shows that the fault really hit the request. Without this a path that no longer matched
    // would let the test pass with nothing having gone wrong.
    QCOMPARE(gateway.firedFaults(), 1);
    // A keyed action must succeed at the first call, because its resend happens inside the
    // service. The others may report a failure, but then the message must hold no markup and the
    // second call must succeed.
    if (what.keyed) {
        QVERIFY2(first.isEmpty(), qPrintable(first));
    } else if (!first.isEmpty()) {
        QVERIFY2(!looksLikeMarkup(first), qPrintable(first));
        const QString second = run();
        QVERIFY2(second.isEmpty(), qPrintable(second));
    }

    // Exactly once in the backend.
    QString rows;
    // Where an action changes an existing row, the count also asks for the new status, so the
    // prepared row alone does not satisfy it. The template count asks for the title given in
    // run().
    if (name == u"invite"_s)
        rows = count(*m_backend, u"public.biz_invites"_s, orgId);
    else if (name == u"template"_s)
        rows = m_backend->sql(u"select count(*) from public.biz_card_templates where org_id = '%1' "
                              "and title = 'Lost'"_s.arg(orgId));
    else if (name == u"event card"_s)
        rows = count(*m_backend, u"public.biz_event_cards"_s, orgId);
    else if (name == u"assign"_s)
        rows = count(*m_backend, u"public.biz_card_assignments"_s, orgId);
    else if (name == u"claim"_s)
        rows = m_backend->sql(u"select count(*) from public.biz_kiosks where org_id = '%1' "
                              "and status = 'claimed'"_s.arg(orgId));
    else if (name == u"program"_s)
        rows = m_backend->sql(u"select count(*) from public.biz_kiosks where org_id = '%1' "
                              "and status = 'programmed'"_s.arg(orgId));
    else if (name == u"terminate"_s)
        rows = m_backend->sql(u"select count(*) from public.biz_memberships where org_id = '%1' "
                              "and user_id = '%2' and status = 'disabled'"_s.arg(orgId, target));
    else if (name == u"org policy"_s)
        rows = count(*m_backend, u"public.biz_org_publish_policy"_s, orgId);
    else
        rows = count(*m_backend, u"public.biz_member_push_policy"_s, orgId);
    // "0" would mean the write was lost, "2" that the second try wrote again.
    QCOMPARE(rows, u"1"_s);
    // A resent claim meets a kiosk that the first try may already have taken; that must not be
    // recorded as a failed claim.
    if (name == u"claim"_s)
        QCOMPARE(count(*m_backend, u"biz_private.claim_failures"_s, orgId), u"0"_s);
    // The local log records the write once.
    QCOMPARE(context.audit->lines().size(), what.logLines);
}

QTEST_MAIN(LostAnswersTest)
#include "LostAnswersTest.moc"
