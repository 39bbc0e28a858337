#include "core/services/AuditService.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/screens/CardsScreen.h"
#include "gui/screens/KioskScreen.h"
#include "gui/screens/PolicyScreen.h"
#include "gui/screens/RosterScreen.h"
#include "gui/screens/SignInScreen.h"
#include "gui/screens/WipeScreen.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TransientMessageBar.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/MemberPickerInput.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using supabase::Json;

Q_DECLARE_METATYPE(GatewayProxy::Fault)

namespace {

// One screen action as the table drives it: how to start it, how the screen shows that it runs
// and how it ended, and what the backend and the local log hold of it.
struct Probe
{
    std::unique_ptr<QWidget> screen;
    std::function<void()> trigger;
    std::function<bool()> busy;
    std::function<QString()> status;
    QString rowsQuery; // SQL counting the rows the action writes
    QString logMarker; // what the action's log line contains; empty: it logs nothing
    std::function<bool(const QString &)> succeeded; // the status of a write that went through
};

struct ActionRow
{
    const char *name;
    QByteArray method;
    QString path; // the request the fault is aimed at
};

const QList<ActionRow> &actionRows()
{
    static const QList<ActionRow> rows{
        {"claim", "POST", u"/rest/v1/rpc/biz_claim_kiosk"_s},
        {"program", "POST", u"/rest/v1/rpc/biz_program_kiosk"_s},
        {"template create", "POST", u"/rest/v1/biz_card_templates"_s},
        {"event card create", "POST", u"/rest/v1/biz_event_cards"_s},
        {"invite", "POST", u"/rest/v1/biz_invites"_s},
        {"terminate", "POST", u"/functions/v1/biz-terminate-member"_s},
        {"org policy save", "POST", u"/rest/v1/biz_org_publish_policy"_s},
    };
    return rows;
}

// The fleet's first row with this title, or -1.
int kioskRowTitled(const QWidget &screen, const QString &title)
{
    const auto *fleet = screen.findChild<TileList *>(u"fleetList"_s);
    if (!fleet || fleet->isHidden())
        return -1;
    for (int row = 0; row < fleet->tiles()->rowCount(); ++row) {
        if (fleet->tiles()->row(row).title == title)
            return row;
    }
    return -1;
}

bool enabled(const QWidget *screen, const QString &label)
{
    return find::button(screen, label)->isEnabled();
}

int logLines(const AppContext &context, const QString &marker)
{
    int lines = 0;
    for (const QString &line : context.audit->lines())
        lines += line.contains(marker) ? 1 : 0;
    return lines;
}

// An answer shown as it came: a gateway page's tag anywhere in the text, or the JSON
// parser's own words about a body it could not read.
bool looksLikeMarkup(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/!]"));
    return tag.match(text).hasMatch() || text.contains(u"json.exception"_s);
}

} // namespace

// Every fault the gateway knows against every screen action that writes: the screen ends the
// action (not busy, a plain status line), the backend holds the write once or not at all, the
// local log matches the backend, and a second try goes through.
class FaultTableTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
        TestContext::requestTimeout = std::chrono::seconds(2);
    }
    void screenSurvives_data();
    void screenSurvives();
    void signInSurvives_data();
    void signInSurvives();

private:
    Probe probeFor(const QString &action, TestContext &test);

    std::unique_ptr<LocalBackend> m_backend;
};

namespace {

const QList<std::pair<const char *, GatewayProxy::Fault>> &allFaults()
{
    static const QList<std::pair<const char *, GatewayProxy::Fault>> faults{
        {"dropped before forwarding", GatewayProxy::Fault::DropRequest},
        {"answer cut", GatewayProxy::Fault::DropAnswer},
        {"answer never comes", GatewayProxy::Fault::Stall},
        {"502", GatewayProxy::Fault::BadGateway},
        {"503", GatewayProxy::Fault::Unavailable},
        {"504", GatewayProxy::Fault::GatewayTimeout},
        {"body cut short", GatewayProxy::Fault::TruncatedBody},
        {"body not JSON", GatewayProxy::Fault::NotJson},
        {"byte by byte", GatewayProxy::Fault::Slow},
    };
    return faults;
}

} // namespace

void FaultTableTest::screenSurvives_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<GatewayProxy::Fault>("fault");
    for (int index = 0; index < actionRows().size(); ++index) {
        for (const auto &[faultName, fault] : allFaults())
            QTest::addRow("%s, %s", actionRows()[index].name, faultName) << index << fault;
    }
}

Probe FaultTableTest::probeFor(const QString &action, TestContext &test)
{
    AppContext &context = *test.context;
    const QString orgId = test.orgId;
    Probe probe;
    if (action == u"claim"_s || action == u"program"_s) {
        const QString code = u"FAULT-"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
        Json kiosk{{"claim_code", code.toStdString()}, {"label", "Bar"}};
        if (action == u"program"_s) {
            kiosk["org_id"] = orgId.toStdString();
            kiosk["status"] = "claimed";
        }
        m_backend->insert(u"biz_kiosks"_s, kiosk);
        auto screen = std::make_unique<KioskScreen>(context);
        KioskScreen *kioskScreen = screen.get();
        probe.busy = [kioskScreen] { return kioskScreen->isBusy(); };
        probe.status = [kioskScreen] { return kioskScreen->status(); };
        if (action == u"claim"_s) {
            probe.trigger = [kioskScreen, code] {
                find::field<QLineEdit>(kioskScreen, u"Claim code"_s)->setText(code);
                find::button(kioskScreen, u"Claim unit"_s)->click();
            };
            probe.rowsQuery
                = u"select count(*) from public.biz_kiosks where claim_code = '%1' and org_id = '%2'"_s.arg(
                    code, orgId);
            probe.logMarker = u"Claimed kiosk "_s + code;
            probe.succeeded = [](const QString &status) { return status == u"Claimed"_s; };
        } else {
            FakeConfirmDialogs *confirm = test.confirmDialogs;
            probe.trigger = [kioskScreen, confirm] {
                confirm->nextAnswers = {true}; // the preview of what programming changes
                if (const int row = kioskRowTitled(*kioskScreen, u"Bar"_s); row >= 0) {
                    auto *fleet = kioskScreen->findChild<TileList *>(u"fleetList"_s);
                    fleet->setCurrentIndex(fleet->tiles()->index(row));
                    QTest::keyClick(fleet, Qt::Key_Return);
                }
                find::button(kioskScreen, u"Program selected kiosk (online)"_s)->click();
            };
            probe.rowsQuery = u"select count(*) from public.biz_kiosks where claim_code = '%1' "
                              "and status = 'programmed'"_s.arg(code);
            probe.logMarker = u"Programmed kiosk "_s;
            probe.succeeded
                = [](const QString &status) { return status == u"Programmed online playlist_json"_s; };
        }
        probe.screen = std::move(screen);
    } else if (action == u"template create"_s || action == u"event card create"_s) {
        auto screen = std::make_unique<CardsScreen>(context);
        CardsScreen *cards = screen.get();
        const bool isTemplate = action == u"template create"_s;
        const QString field = isTemplate ? u"Template title"_s : u"Event card title"_s;
        const QString button = isTemplate ? u"Create template"_s : u"Create event card"_s;
        probe.trigger = [cards, field, button] {
            find::field<QLineEdit>(cards, field)->setText(u"Faulted"_s);
            find::button(cards, button)->click();
        };
        probe.busy = [cards, button] { return !enabled(cards, button); };
        probe.status = [cards] { return cards->status().value_or(QString()); };
        probe.rowsQuery = u"select count(*) from public.%1 where org_id = '%2'"_s.arg(
            isTemplate ? u"biz_card_templates"_s : u"biz_event_cards"_s, orgId);
        probe.logMarker = isTemplate ? u"Created card template"_s : u"Created event card"_s;
        const QString success = isTemplate ? u"Created"_s : u"Event created"_s;
        probe.succeeded = [success](const QString &status) { return status == success; };
        probe.screen = std::move(screen);
    } else if (action == u"invite"_s) {
        m_backend->sql(u"update public.biz_organizations set seat_limit = 5 where id = '%1'"_s.arg(orgId));
        waitForTask(context.org->refresh());
        auto screen = std::make_unique<RosterScreen>(context);
        RosterScreen *roster = screen.get();
        probe.trigger = [roster] {
            find::field<QLineEdit>(roster, u"Invite email"_s)->setText(u"faulted@example.test"_s);
            find::button(roster, u"Invite seat"_s)->click();
        };
        probe.busy = [roster] { return roster->isBusy(); };
        probe.status = [roster] { return roster->messageBar()->text(); };
        probe.rowsQuery = u"select count(*) from public.biz_invites where org_id = '%1'"_s.arg(orgId);
        probe.logMarker = u" · Invite faulted@example.test"_s;
        probe.succeeded = [](const QString &status) { return status == u"Invite link copied"_s; };
        probe.screen = std::move(screen);
    } else if (action == u"terminate"_s) {
        const QString email = LocalBackend::uniqueEmail(u"fault-target"_s);
        const QString target = m_backend->createUser(email);
        m_backend->addMember(orgId, target, u"employee"_s);
        waitForTask(context.org->refreshRoster());
        auto screen = std::make_unique<WipeScreen>(context);
        WipeScreen *wipe = screen.get();
        FakeConfirmDialogs *confirm = test.confirmDialogs;
        probe.trigger = [wipe, confirm, email] {
            if (MemberPicker *members = picking::picker(wipe, u"Member to wipe"_s))
                (void)picking::choose(members, email.section(u'@', 0, 0), email);
            confirm->nextAnswers.append(true);
            find::button(wipe, u"Disable · logout · wipe vault"_s)->click();
        };
        probe.busy = [wipe] { return wipe->isBusy(); };
        probe.status = [wipe] { return wipe->statusText(); };
        probe.rowsQuery = u"select count(*) from public.biz_memberships where org_id = '%1' "
                          "and user_id = '%2' and status = 'disabled'"_s.arg(orgId, target);
        probe.logMarker = u"TERMINATION: "_s;
        probe.succeeded = [email](const QString &status) { return status == u"Terminated "_s + email; };
        probe.screen = std::move(screen);
    } else {
        auto screen = std::make_unique<PolicyScreen>(context);
        PolicyScreen *policy = screen.get();
        probe.trigger = [policy] { find::button(policy, u"Save org policy → Supabase"_s)->click(); };
        probe.busy = [policy] { return policy->isBusy(); };
        probe.status = [policy] { return policy->status(); };
        probe.rowsQuery
            = u"select count(*) from public.biz_org_publish_policy where org_id = '%1'"_s.arg(orgId);
        probe.succeeded = [](const QString &status) { return status.startsWith(u"Saved org policy ("_s); };
        probe.screen = std::move(screen);
    }
    return probe;
}

void FaultTableTest::screenSurvives()
{
    QFETCH(int, action);
    QFETCH(GatewayProxy::Fault, fault);
    const ActionRow &row = actionRows()[action];
    const QString name = QString::fromLatin1(row.name);
    GatewayProxy gateway(m_backend->url());
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url());
    QVERIFY(test->signIn());
    Probe probe = probeFor(name, *test);
    probe.screen->resize(900, 700);
    probe.screen->show();
    QTRY_VERIFY(!probe.busy());
    if (name == u"program"_s)
        QTRY_VERIFY(kioskRowTitled(*probe.screen, u"Bar"_s) >= 0);

    gateway.inject(fault, row.method, row.path);
    probe.trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.busy(), 20000);
    QCOMPARE(gateway.firedFaults(), 1);
    const QString status = probe.status();
    QVERIFY2(!status.isEmpty() && !looksLikeMarkup(status), qPrintable(status));

    // Once or not at all, and the local log says what happened.
    const int rows = m_backend->sql(probe.rowsQuery).toInt();
    QVERIFY2(rows == 0 || rows == 1, qPrintable(QString::number(rows)));
    if (!probe.logMarker.isEmpty())
        QCOMPARE(logLines(*test->context, probe.logMarker), rows);
    if (probe.succeeded(status)) {
        QCOMPARE(rows, 1);
        return;
    }

    // A second try goes through.
    probe.trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.busy(), 20000);
    QVERIFY2(probe.succeeded(probe.status()), qPrintable(probe.status()));
    QCOMPARE(m_backend->sql(probe.rowsQuery).toInt(), 1);
    if (!probe.logMarker.isEmpty())
        QCOMPARE(logLines(*test->context, probe.logMarker), 1);
}

void FaultTableTest::signInSurvives_data()
{
    QTest::addColumn<GatewayProxy::Fault>("fault");
    for (const auto &[faultName, fault] : allFaults())
        QTest::newRow(faultName) << fault;
}

// A password sign-in meets the fault: the screen ends it with a plain error line (or signed in),
// and pressing the button again signs in.
void FaultTableTest::signInSurvives()
{
    QFETCH(GatewayProxy::Fault, fault);
    GatewayProxy gateway(m_backend->url());
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url());
    AuthService &auth = *test->context->auth;
    waitForTask(auth.init());
    SignInScreen screen(*test->context);
    screen.resize(900, 600);
    screen.show();
    find::field(&screen, u"Email"_s)->setText(test->email);
    find::field(&screen, u"Password"_s)->setText(TestContext::password);
    QAbstractButton *signIn = find::button(&screen, u"Sign in"_s);

    gateway.inject(fault, "POST", u"/auth/v1/token"_s);
    signIn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isBusy(), 20000);
    QCOMPARE(gateway.firedFaults(), 1);
    if (auth.isSignedIn())
        return;
    const auto *error = screen.findChild<QLabel *>(u"errorText"_s);
    QVERIFY(error && error->isVisible());
    QVERIFY2(!error->text().isEmpty() && !looksLikeMarkup(error->text()), qPrintable(error->text()));
    signIn->click();
    QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
}

QTEST_MAIN(FaultTableTest)
#include "FaultTableTest.moc"
