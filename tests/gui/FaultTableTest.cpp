#include "core/services/AuditService.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/screens/AuditScreen.h"
#include "gui/screens/BillingScreen.h"
#include "gui/screens/CardsScreen.h"
#include "gui/screens/EmployeeSeatScreen.h"
#include "gui/screens/KioskScreen.h"
#include "gui/screens/PolicyScreen.h"
#include "gui/screens/RosterScreen.h"
#include "gui/screens/ScoreboardScreen.h"
#include "gui/screens/SegmentsScreen.h"
#include "gui/screens/SignInScreen.h"
#include "gui/screens/TopBar.h"
#include "gui/screens/WipeScreen.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TransientMessageBar.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/MemberPickerInput.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <algorithm>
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
    std::function<bool()> ready; // the screen shows what the action starts from; unset: at once
    std::function<void()> trigger;
    std::function<bool()> busy;
    // The screen has shown how the action ended; unset: once it is no longer busy.
    std::function<bool()> settled;
    std::function<QString()> status;
    std::function<int()> rows; // the rows (or files) the action writes
    int expectedRows = 1; // what a write that went through leaves: never a part, never more
    QString logMarker; // the log line of a write that went through; empty: it logs nothing
    std::function<bool(const QString &)> succeeded; // the screen shows the write went through
    bool silentFailure = false; // a failure ends without a message (the share-audit export)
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
        {"role change", "PATCH", u"/rest/v1/biz_memberships"_s},
        {"deactivate", "PATCH", u"/rest/v1/biz_memberships"_s},
        {"member policy save", "POST", u"/rest/v1/biz_member_push_policy"_s},
        {"assign", "POST", u"/rest/v1/biz_card_assignments"_s},
        {"ingest", "POST", u"/rest/v1/rpc/biz_write_kiosk_contacts"_s},
        {"import", "POST", u"/rest/v1/rpc/biz_crm_import_contacts"_s},
        {"checked import", "POST", u"/rest/v1/rpc/biz_crm_import_contacts"_s},
        {"drain", "PATCH", u"/rest/v1/biz_crm_outbox"_s},
        {"share audit export", "GET", u"/rest/v1/biz_share_audit"_s},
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

// The subtitle of the roster's row for `userId` ("role · status"); empty while it is not shown.
QString memberSubtitle(const QWidget &roster, const QString &userId)
{
    const auto *members = roster.findChild<TileList *>(u"memberList"_s);
    const int row = members ? members->tiles()->indexOfKey(userId) : -1;
    return row >= 0 ? members->tiles()->row(row).subtitle : QString();
}

// Opens the member's row menu with the menu key, as the user does, and chooses `entry`.
void chooseMemberAction(const QWidget &roster, const QString &userId, const QString &entry)
{
    auto *members = roster.findChild<TileList *>(u"memberList"_s);
    QVERIFY(members && members->selectKey(userId));
    QTest::keyClick(members, Qt::Key_Menu);
    for (QMenu *menu : roster.findChildren<QMenu *>(u"memberMenu"_s)) {
        if (!menu->isVisible())
            continue;
        for (QAction *action : menu->actions()) {
            if (action->text() == entry) {
                action->trigger();
                menu->close();
                return;
            }
        }
    }
    QFAIL(qPrintable(u"no member menu entry "_s + entry));
}

// Assigns the only template to the member through its row menu's member picker.
void assignTemplate(const QWidget &cards, const QString &email)
{
    auto *templates = cards.findChild<TileList *>(u"templateList"_s);
    QVERIFY(templates && templates->selectKey(templates->tiles()->row(0).key));
    QTest::keyClick(templates, Qt::Key_Menu);
    for (QMenu *menu : cards.findChildren<QMenu *>(u"rowMenu"_s)) {
        if (auto *members = menu->isVisible() ? menu->findChild<MemberPicker *>() : nullptr) {
            QVERIFY(picking::choose(members, email.section(u'@', 0, 0), u"Assign → "_s + email));
            return;
        }
    }
    QFAIL("no template menu with a member picker");
}

// The open check panel's "Import", once it can be pressed.
QPushButton *panelImportButton(const QWidget &segments)
{
    for (QPushButton *button : segments.findChildren<QPushButton *>()) {
        if (button->text() == u"Import"_s && button->isVisible() && button->isEnabled())
            return button;
    }
    return nullptr;
}

QString labelText(const QWidget &screen, const char *objectName)
{
    const auto *label = screen.findChild<QLabel *>(QLatin1String(objectName));
    return label ? label->text() : QString();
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

// The diagnostic lines written since the last clear(): a screen whose load failed says so only
// there (what it showed before stays).
namespace diagnostics {

QStringList lines;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    lines.append(message);
    if (previous)
        previous(type, context, message);
}

void start()
{
    previous = qInstallMessageHandler(capture);
}

bool seen(const QString &start)
{
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&start](const QString &line) { return line.startsWith(start); });
}

} // namespace diagnostics

// The text of every label the screen shows that reads like a raw answer; empty when none does.
QString markupShown(const QWidget &screen)
{
    for (const QLabel *label : screen.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&screen) && looksLikeMarkup(label->text()))
            return label->text();
    }
    return {};
}

} // namespace

// Every fault the gateway knows against every screen action that writes or exports: the screen
// ends the action (not busy, a plain status line), the backend holds the write in full or not at
// all, the local log matches the backend, and a second try goes through.
class FaultTableTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
        TestContext::requestTimeout = std::chrono::seconds(2);
        diagnostics::start();
    }
    void screenSurvives_data();
    void screenSurvives();
    void signInSurvives_data();
    void signInSurvives();
    void loadSurvives_data();
    void loadSurvives();
    void usbConfigSurvivesAnUnwritableTarget();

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
    LocalBackend *backend = m_backend.get();
    const auto counted = [backend](const QString &query) -> std::function<int()> {
        return [backend, query] { return backend->sql(query).toInt(); };
    };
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
            probe.rows = counted(
                u"select count(*) from public.biz_kiosks where claim_code = '%1' and org_id = '%2'"_s.arg(
                    code, orgId));
            probe.logMarker = u"Claimed kiosk "_s + code;
            probe.succeeded = [](const QString &status) { return status == u"Claimed"_s; };
        } else {
            FakeConfirmDialogs *confirm = test.confirmDialogs;
            probe.ready = [kioskScreen] { return kioskRowTitled(*kioskScreen, u"Bar"_s) >= 0; };
            probe.trigger = [kioskScreen, confirm] {
                confirm->nextAnswers = {true}; // the preview of what programming changes
                if (const int row = kioskRowTitled(*kioskScreen, u"Bar"_s); row >= 0) {
                    auto *fleet = kioskScreen->findChild<TileList *>(u"fleetList"_s);
                    fleet->setCurrentIndex(fleet->tiles()->index(row));
                    QTest::keyClick(fleet, Qt::Key_Return);
                }
                find::button(kioskScreen, u"Program selected kiosk (online)"_s)->click();
            };
            probe.rows = counted(u"select count(*) from public.biz_kiosks where claim_code = '%1' "
                                 "and status = 'programmed'"_s.arg(code));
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
        probe.rows = counted(u"select count(*) from public.%1 where org_id = '%2'"_s.arg(
            isTemplate ? u"biz_card_templates"_s : u"biz_event_cards"_s, orgId));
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
        probe.rows = counted(u"select count(*) from public.biz_invites where org_id = '%1'"_s.arg(orgId));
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
        probe.rows = counted(u"select count(*) from public.biz_memberships where org_id = '%1' "
                             "and user_id = '%2' and status = 'disabled'"_s.arg(orgId, target));
        probe.logMarker = u"TERMINATION: "_s;
        probe.succeeded = [email](const QString &status) { return status == u"Terminated "_s + email; };
        probe.screen = std::move(screen);
    } else if (action == u"org policy save"_s) {
        auto screen = std::make_unique<PolicyScreen>(context);
        PolicyScreen *policy = screen.get();
        probe.trigger = [policy] { find::button(policy, u"Save org policy → Supabase"_s)->click(); };
        probe.busy = [policy] { return policy->isBusy(); };
        probe.status = [policy] { return policy->status(); };
        probe.rows
            = counted(u"select count(*) from public.biz_org_publish_policy where org_id = '%1'"_s.arg(orgId));
        probe.succeeded = [](const QString &status) { return status.startsWith(u"Saved org policy ("_s); };
        probe.screen = std::move(screen);
    } else if (action == u"role change"_s || action == u"deactivate"_s) {
        const QString target = m_backend->createUser(LocalBackend::uniqueEmail(u"fault-member"_s));
        m_backend->addMember(orgId, target, u"employee"_s);
        auto screen = std::make_unique<RosterScreen>(context);
        RosterScreen *roster = screen.get();
        const bool role = action == u"role change"_s;
        probe.ready = [roster, target] { return !memberSubtitle(*roster, target).isEmpty(); };
        probe.trigger = [roster, target, role] {
            chooseMemberAction(*roster, target, role ? u"Make admin"_s : u"Deactivate"_s);
        };
        probe.busy = [roster] { return roster->isBusy(); };
        probe.status = [roster] { return roster->messageBar()->text(); };
        probe.rows = counted(u"select count(*) from public.biz_memberships where org_id = '%1' "
                             "and user_id = '%2' and %3"_s.arg(
                                 orgId, target, role ? u"role = 'admin'"_s : u"status = 'disabled'"_s));
        // A change that went through shows in its row (the roster reloads after it); it logs nothing.
        const QString changed = role ? u"admin · active"_s : u"employee · disabled"_s;
        probe.succeeded = [roster, target, changed](const QString &) {
            return memberSubtitle(*roster, target) == changed;
        };
        probe.settled = [roster, target, changed] {
            return !roster->messageBar()->text().isEmpty() || memberSubtitle(*roster, target) == changed;
        };
        probe.screen = std::move(screen);
    } else if (action == u"member policy save"_s) {
        const QString email = LocalBackend::uniqueEmail(u"fault-pushes"_s);
        const QString target = m_backend->createUser(email);
        m_backend->addMember(orgId, target, u"employee"_s);
        waitForTask(context.org->refreshRoster());
        auto screen = std::make_unique<PolicyScreen>(context);
        PolicyScreen *policy = screen.get();
        const QString saveLabel = u"Save member push policy"_s;
        probe.ready = [policy, saveLabel] { return enabled(policy, saveLabel); };
        probe.trigger = [policy, saveLabel] {
            qobject_cast<QAbstractButton *>(find::button(policy, u"Allow context pushes"_s))
                ->setChecked(false);
            find::button(policy, saveLabel)->click();
        };
        probe.busy = [policy] { return policy->isBusy(); };
        probe.status = [policy] { return policy->status(); };
        probe.rows = counted(u"select count(*) from public.biz_member_push_policy where org_id = '%1' "
                             "and user_id = '%2' and not allow_context"_s.arg(orgId, target));
        probe.succeeded
            = [email](const QString &status) { return status == u"Saved member push policy for "_s + email; };
        probe.screen = std::move(screen);
        // The member is chosen once, as the user does; the switches then follow their policy.
        MemberPicker *members = picking::picker(policy, u"Select teammate"_s);
        if (!members || !picking::choose(members, email.section(u'@', 0, 0), email + u" (employee)"_s))
            probe.ready = [] { return false; };
    } else if (action == u"assign"_s) {
        const QString email = LocalBackend::uniqueEmail(u"fault-assignee"_s);
        const QString target = m_backend->createUser(email);
        m_backend->addMember(orgId, target, u"employee"_s);
        m_backend->insert(
            u"biz_card_templates"_s,
            Json{{"org_id", orgId.toStdString()}, {"title", "Faulted"}, {"card_kind", "event"}});
        const QString templateId
            = m_backend->sql(u"select id from public.biz_card_templates where org_id = '%1'"_s.arg(orgId));
        waitForTask(context.org->refreshRoster());
        auto screen = std::make_unique<CardsScreen>(context);
        CardsScreen *cards = screen.get();
        probe.ready = [cards] {
            const auto *templates = cards->findChild<TileList *>(u"templateList"_s);
            return templates && templates->tiles()->rowCount() == 1;
        };
        // Assignments may overlap, so they hold no busy flag: the action has ended once its
        // outcome replaced the status shown before it.
        auto before = std::make_shared<std::optional<std::optional<QString>>>();
        probe.trigger = [cards, email, before] {
            *before = cards->status();
            assignTemplate(*cards, email);
        };
        probe.busy = [cards, before] { return before->has_value() && cards->status() == **before; };
        probe.status = [cards] { return cards->status().value_or(QString()); };
        probe.rows
            = counted(u"select count(*) from public.biz_card_assignments where org_id = '%1' "
                      "and template_id = '%2' and assignee_user_id = '%3'"_s.arg(orgId, templateId, target));
        probe.logMarker = u"Assigned template "_s + templateId;
        probe.succeeded = [](const QString &status) { return status == u"Assigned"_s; };
        probe.screen = std::move(screen);
    } else if (action == u"ingest"_s || action == u"import"_s || action == u"checked import"_s
               || action == u"drain"_s) {
        auto screen = std::make_unique<SegmentsScreen>(context);
        SegmentsScreen *segments = screen.get();
        FakeFileDialogs *dialogs = test.fileDialogs;
        probe.busy = [segments] { return segments->isBusy(); };
        probe.status = [segments] { return segments->statusText(); };
        if (action == u"ingest"_s) {
            // Lines without a visitor's key: each is a new contact, so a batch written twice
            // would show as more contacts.
            const QByteArray bins = "{\"kiosk_id\":\"k\",\"answer\":{\"id\":\"q1\"}}\n"
                                    "{\"kiosk_id\":\"k\",\"answer\":{\"id\":\"q2\"}}\n"
                                    "{\"kiosk_id\":\"k\",\"answer\":{\"id\":\"q3\"}}\n";
            probe.trigger = [segments, dialogs, bins] {
                dialogs->nextFiles.append(QList<PickedFile>{{u"bins.jsonl"_s, bins}});
                find::button(segments, u"Ingest bin JSONL files"_s)->click();
            };
            probe.rows
                = counted(u"select count(*) from public.biz_contacts where org_id = '%1'"_s.arg(orgId));
            probe.expectedRows = 3;
            probe.logMarker = u"Ingested 3 row(s), skipped 0"_s;
            probe.succeeded
                = [](const QString &status) { return status == u"Ingested 3 row(s), skipped 0"_s; };
        } else if (action == u"import"_s) {
            probe.trigger = [segments, dialogs] {
                dialogs->nextFiles.append(QList<PickedFile>{{u"people.csv"_s, "name\nAda\nBea\nCyd\n"}});
                find::button(segments, u"Import contacts CSV"_s)->click();
            };
            probe.rows
                = counted(u"select count(*) from public.biz_contacts where org_id = '%1'"_s.arg(orgId));
            probe.expectedRows = 3;
            probe.logMarker = u"CSV import 3 contacts"_s;
            probe.succeeded = [](const QString &status) { return status == u"CSV imported"_s; };
        } else if (action == u"checked import"_s) {
            // Semicolons: the check panel shows the reading first, and its "Import" writes.
            probe.trigger = [segments, dialogs] {
                dialogs->nextFiles.append(QList<PickedFile>{
                    {u"people.csv"_s, "name;phone\nAda;+4930111\nBea;+4930222\nCyd;+4930333\n"}});
                find::button(segments, u"Import contacts CSV"_s)->click();
                QPushButton *import = nullptr;
                // No button within the wait: the row fails on its status.
                if (QTest::qWaitFor([segments, &import] { return (import = panelImportButton(*segments)); },
                                    10000))
                    import->click();
            };
            probe.rows
                = counted(u"select count(*) from public.biz_contacts where org_id = '%1'"_s.arg(orgId));
            probe.expectedRows = 3;
            probe.logMarker = u"CSV import 3 contacts"_s;
            probe.succeeded = [](const QString &status) { return status == u"CSV imported"_s; };
        } else {
            m_backend->insert(
                u"biz_crm_outbox"_s,
                Json{{"org_id", orgId.toStdString()}, {"status", "pending"}, {"destination", "kestrin"}});
            probe.trigger = [segments] { find::button(segments, u"Drain outbox"_s)->click(); };
            probe.rows = counted(u"select count(*) from public.biz_crm_outbox where org_id = '%1' "
                                 "and status = 'exported'"_s.arg(orgId));
            probe.logMarker = u"Drained 1 CRM outbox rows"_s;
            probe.succeeded = [](const QString &status) { return status == u"Drained 1"_s; };
            probe.ready
                = [segments] { return labelText(*segments, "pendingText") == u"CRM outbox pending: 1"_s; };
        }
        probe.screen = std::move(screen);
    } else if (action == u"share audit export"_s) {
        m_backend->insert(u"biz_share_audit"_s,
                          Json{{"org_id", orgId.toStdString()},
                               {"actor_user_id", test.userId.toStdString()},
                               {"direction", "out"},
                               {"share_mode", "qr"}});
        auto screen = std::make_unique<AuditScreen>(context);
        AuditScreen *audit = screen.get();
        const QString path = test.folder.filePath(u"share_audit.csv"_s);
        probe.ready = [audit] { return audit->serverRows().size() == 1; };
        probe.trigger = [audit, dialogs = test.fileDialogs, path] {
            dialogs->nextSavePaths.append(path);
            find::button(audit, u"Export share audit CSV"_s)->click();
        };
        probe.busy = [audit] { return audit->isExporting(); };
        probe.status = [audit] { return audit->messageBar()->text(); };
        probe.rows = [path] { return QFileInfo::exists(path) ? 1 : 0; };
        // A read that failed ends the export before the dialog, with no message.
        probe.silentFailure = true;
        probe.succeeded = [path](const QString &status) {
            return status == u"Exported 1 newest share-audit rows to "_s + path;
        };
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
    // A byte at a time either way; the pace only sets how long each such row takes.
    gateway.setSlowPace(std::chrono::milliseconds(1));
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url());
    QVERIFY(test->signIn());
    Probe probe = probeFor(name, *test);
    QVERIFY(probe.screen);
    probe.screen->resize(900, 700);
    probe.screen->show();
    QTRY_VERIFY(!probe.busy());
    if (probe.ready)
        QTRY_VERIFY(probe.ready());

    gateway.inject(fault, row.method, row.path);
    probe.trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.busy(), 20000);
    if (probe.settled)
        QTRY_VERIFY(probe.settled());
    QCOMPARE(gateway.firedFaults(), 1);
    const QString status = probe.status();
    QVERIFY2(!looksLikeMarkup(status), qPrintable(status));

    // All or nothing, and the local log says what happened.
    const int rows = probe.rows();
    QVERIFY2(rows == 0 || rows == probe.expectedRows, qPrintable(QString::number(rows)));
    const int logged = rows == probe.expectedRows ? 1 : 0;
    if (!probe.logMarker.isEmpty())
        QCOMPARE(logLines(*test->context, probe.logMarker), logged);
    if (probe.succeeded(status)) {
        QCOMPARE(rows, probe.expectedRows);
        return;
    }
    // A failure says so in a line of its own.
    QVERIFY2(probe.silentFailure || !status.isEmpty(), "no status line after a failure");

    // A second try goes through, and writes nothing twice.
    probe.trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.busy(), 20000);
    QTRY_VERIFY2(probe.succeeded(probe.status()), qPrintable(probe.status()));
    QCOMPARE(probe.rows(), probe.expectedRows);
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

namespace {

// One tab's first load as the table drives it: the request it starts with, what the tab shows
// once the rows are in, the diagnostic line of a failed load, and how the user asks again.
struct LoadProbe
{
    std::unique_ptr<QWidget> screen;
    QByteArray method;
    QString path;
    // A table the load reads (GET) when its first request fails, faulted alike; empty: none.
    QString fallbackPath;
    std::function<bool()> shows;
    QString diagnostic; // empty: a failed load writes none
    std::function<void()> again;
    // Starts the load once the fault is aimed; unset: showing the screen starts it.
    std::function<void()> start;
    std::function<bool()> ready; // what `start` starts from is shown; unset: at once
    // The screen says that the load failed, rather than showing what it holds as the answer;
    // unset: the diagnostic alone tells.
    std::function<bool()> showsFailure;
    std::function<bool()> busy; // unset: the screen shows no busy state of its own
};

const QStringList &loadTabs()
{
    static const QStringList tabs{u"fleet"_s,  u"roster"_s,      u"cards"_s,      u"segments"_s,
                                  u"policy"_s, u"share audit"_s, u"scoreboard"_s, u"billing"_s,
                                  u"seat"_s,   u"segment rows"_s};
    return tabs;
}

// The billing tab and the seat page load nothing themselves: they show the organisation data
// that the sign-in loads, so their first load is that one.
bool loadsAtSignIn(const QString &tab)
{
    return tab == u"billing"_s || tab == u"seat"_s;
}

// Signs the account in without loading its organisation data, as the sign-in screen does
// before the root gate starts that load.
bool signInOnly(TestContext &test)
{
    AuthService &auth = *test.context->auth;
    if (!auth.ready())
        waitForTask(auth.init());
    const Result<> result = waitForTask(auth.signInWithPassword(test.email, TestContext::password));
    return !result.isFailed();
}

// The value shown under `caption` on the billing page.
QString billingFact(const QWidget &billing, const QString &caption)
{
    for (const QLabel *label : billing.findChildren<QLabel *>()) {
        if (label->accessibleName() == caption)
            return label->text();
    }
    return {};
}

QPushButton *segmentLine(const QWidget &segments, const QString &name)
{
    for (QPushButton *line : segments.findChildren<QPushButton *>(u"segmentLine"_s)) {
        if (line->accessibleName() == name)
            return line;
    }
    return nullptr;
}

// The title of the segment panel the screen shows; empty while none is open.
QString segmentPanelTitle(const QWidget &segments)
{
    for (const QLabel *title : segments.findChildren<QLabel *>(u"segmentPanelTitle"_s)) {
        if (title->isVisible())
            return title->text();
    }
    return {};
}

bool visibleLabel(const QWidget &screen, const char *objectName)
{
    const auto *label = screen.findChild<QLabel *>(QLatin1String(objectName));
    return label && label->isVisibleTo(&screen) && !label->text().isEmpty();
}

// A read has nothing to double: the faults that differ for it are no connection, no answer
// in time, a gateway's page, and a body that cannot be read.
const QList<std::pair<const char *, GatewayProxy::Fault>> &readFaults()
{
    static const QList<std::pair<const char *, GatewayProxy::Fault>> faults{
        {"dropped before forwarding", GatewayProxy::Fault::DropRequest},
        {"answer never comes", GatewayProxy::Fault::Stall},
        {"503", GatewayProxy::Fault::Unavailable},
        {"body cut short", GatewayProxy::Fault::TruncatedBody},
        {"body not JSON", GatewayProxy::Fault::NotJson},
    };
    return faults;
}

LoadProbe loadProbeFor(const QString &tab, LocalBackend &backend, TestContext &test)
{
    AppContext &context = *test.context;
    const std::string orgId = test.orgId.toStdString();
    LoadProbe probe;
    probe.method = "GET";
    if (tab == u"fleet"_s) {
        backend.insert(u"biz_kiosks"_s,
                       Json{{"org_id", orgId},
                            {"claim_code", QUuid::createUuid().toString().toStdString()},
                            {"label", "Bar"},
                            {"status", "claimed"}});
        auto screen = std::make_unique<KioskScreen>(context);
        KioskScreen *kiosk = screen.get();
        // The fleet is read a page at a time through its procedure.
        probe.method = "POST";
        probe.path = u"/rest/v1/rpc/biz_fleet_page"_s;
        probe.shows = [kiosk] { return kioskRowTitled(*kiosk, u"Bar"_s) >= 0; };
        probe.diagnostic = u"[Kiosk] fleet:"_s;
        probe.again = [kiosk] { kiosk->reload(); };
        probe.screen = std::move(screen);
    } else if (tab == u"roster"_s) {
        auto screen = std::make_unique<RosterScreen>(context);
        RosterScreen *roster = screen.get();
        // The page procedure first; the membership table when it fails.
        probe.method = {};
        probe.path = u"/rest/v1/rpc/biz_org_roster"_s;
        probe.shows = [roster, userId = test.userId] { return !memberSubtitle(*roster, userId).isEmpty(); };
        probe.diagnostic = u"[Roster] members: "_s;
        probe.again = [roster] { roster->reload(); };
        probe.screen = std::move(screen);
    } else if (tab == u"cards"_s) {
        backend.insert(u"biz_card_templates"_s, Json{{"org_id", orgId}, {"title", "Loaded"}});
        auto screen = std::make_unique<CardsScreen>(context);
        CardsScreen *cards = screen.get();
        probe.path = u"/rest/v1/biz_card_templates"_s;
        probe.shows
            = [cards] { return cards->findChild<TileList *>(u"templateList"_s)->tiles()->rowCount() == 1; };
        probe.diagnostic = u"[Cards] load: "_s;
        probe.again = [cards] { cards->reload(); };
        probe.screen = std::move(screen);
    } else if (tab == u"segments"_s) {
        backend.insert(u"biz_contacts"_s, Json{{"org_id", orgId}, {"source", "csv_import"}});
        auto screen = std::make_unique<SegmentsScreen>(context);
        SegmentsScreen *segments = screen.get();
        probe.method = "POST";
        probe.path = u"/rest/v1/rpc/biz_crm_segment_counts"_s;
        probe.shows = [segments] { return !labelText(*segments, "countBasis").isEmpty(); };
        probe.diagnostic = u"[Crm] load: "_s;
        probe.again = [segments] { segments->reload(); };
        probe.screen = std::move(screen);
    } else if (tab == u"policy"_s) {
        backend.insert(u"biz_org_publish_policy"_s,
                       Json{{"org_id", orgId}, {"identity_cooldown_hours", 7}, {"offers_cooldown_hours", 9}});
        auto screen = std::make_unique<PolicyScreen>(context);
        PolicyScreen *policy = screen.get();
        probe.path = u"/rest/v1/biz_org_publish_policy"_s;
        probe.shows = [policy] { return enabled(policy, u"Save org policy → Supabase"_s); };
        probe.diagnostic = u"[Policy] load: "_s;
        probe.again = [policy] { find::button(policy, u"Retry"_s)->click(); };
        probe.screen = std::move(screen);
    } else if (tab == u"share audit"_s) {
        backend.insert(u"biz_share_audit"_s,
                       Json{{"org_id", orgId}, {"share_mode", "qr"}, {"direction", "out"}});
        auto screen = std::make_unique<AuditScreen>(context);
        AuditScreen *audit = screen.get();
        probe.path = u"/rest/v1/biz_share_audit"_s;
        probe.shows = [audit] { return audit->serverRows().size() == 1; };
        probe.diagnostic = u"[Audit] share audit: "_s;
        probe.again = [audit] { audit->reload(); };
        probe.screen = std::move(screen);
    } else if (tab == u"scoreboard"_s) {
        backend.insert(u"biz_share_audit"_s,
                       Json{{"org_id", orgId},
                            {"actor_user_id", test.userId.toStdString()},
                            {"share_mode", "qr"},
                            {"direction", "out"}});
        auto screen = std::make_unique<ScoreboardScreen>(context);
        ScoreboardScreen *scoreboard = screen.get();
        // Counted by the backend's procedure.
        probe.method = "POST";
        probe.path = u"/rest/v1/rpc/biz_scoreboard_counts"_s;
        probe.shows = [scoreboard, email = test.email] {
            return !scoreboard->isLoading() && scoreboard->rows() == QList<ScoreboardRow>{{email, 1, 0}}
            && !visibleLabel(*scoreboard, "loadError");
        };
        probe.diagnostic = u"[Scoreboard] load: "_s;
        probe.again = [scoreboard] { find::button(scoreboard, u"Refresh"_s)->click(); };
        // Not "No share audit rows yet.": that is an answer, which the failed load did not get.
        probe.showsFailure = [scoreboard] {
            return visibleLabel(*scoreboard, "loadError") && !visibleLabel(*scoreboard, "emptyNote");
        };
        probe.busy = [scoreboard] { return scoreboard->isLoading(); };
        probe.screen = std::move(screen);
    } else if (tab == u"billing"_s) {
        auto screen = std::make_unique<BillingScreen>(context);
        BillingScreen *billing = screen.get();
        // The seats used are the roster's: its procedure, then the membership table.
        probe.method = "POST";
        probe.path = u"/rest/v1/rpc/biz_org_roster"_s;
        probe.fallbackPath = u"/rest/v1/biz_memberships?select=user_id"_s;
        probe.start = [org = context.org.get()] { org->refresh(); };
        probe.shows = [billing, name = QString(u"Org of "_s + test.email)] {
            return billingFact(*billing, u"Organization"_s) == name
                && billingFact(*billing, u"Seats used"_s).startsWith(u"1 / "_s)
                && !visibleLabel(*billing, "loadError");
        };
        // Its F5, as the tabs that load their own data have.
        probe.again = [billing] { billing->reload(); };
        // Not "0 / …" seats alone, as if the organisation had no active member.
        probe.showsFailure = [billing] { return visibleLabel(*billing, "loadError"); };
        probe.screen = std::move(screen);
    } else if (tab == u"seat"_s) {
        auto screen = std::make_unique<EmployeeSeatScreen>(context);
        EmployeeSeatScreen *seat = screen.get();
        probe.path = u"/rest/v1/biz_memberships?select=org_id"_s;
        probe.start = [org = context.org.get()] { org->refresh(); };
        probe.shows = [seat, name = QString(u"Org of "_s + test.email)] {
            return seat->seatText().contains(u"\nOrganization: "_s + name + u"\nRole: employee\n"_s)
                && !visibleLabel(*seat, "loadError");
        };
        probe.diagnostic = u"[OrgService] refresh: "_s;
        // The seat page offers sign-out alone: signing in again loads the organisation data.
        probe.again = [seat, &test] {
            seat->findChild<TopBar *>()->signOutButton()->click();
            QTRY_VERIFY(!test.context->auth->isSignedIn());
            QVERIFY(test.signIn());
        };
        // Not "Organization: —", as if the employee belonged to none.
        probe.showsFailure = [seat] { return visibleLabel(*seat, "loadError"); };
        probe.screen = std::move(screen);
    } else {
        backend.insert(u"biz_contacts"_s,
                       Json::array({Json{{"org_id", orgId}, {"source", "kiosk"}},
                                    Json{{"org_id", orgId}, {"source", "kiosk"}}}));
        auto screen = std::make_unique<SegmentsScreen>(context);
        SegmentsScreen *segments = screen.get();
        probe.path = u"/rest/v1/biz_contacts"_s;
        // The counts come first; the panel opens from the segment's line.
        probe.ready = [segments] { return segmentLine(*segments, u"Kiosk walk-ins"_s) != nullptr; };
        const auto open = [segments] { segmentLine(*segments, u"Kiosk walk-ins"_s)->click(); };
        probe.start = open;
        probe.shows = [segments] {
            return segmentPanelTitle(*segments) == u"Kiosk walk-ins (2)"_s
                && segments->statusText().isEmpty();
        };
        probe.diagnostic = u"[Crm] segment rows: "_s;
        probe.again = open;
        probe.showsFailure = [segments] {
            return segmentPanelTitle(*segments).isEmpty() && !segments->statusText().isEmpty();
        };
        probe.busy = [segments] { return segments->isBusy(); };
        probe.screen = std::move(screen);
    }
    return probe;
}

} // namespace

void FaultTableTest::loadSurvives_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<GatewayProxy::Fault>("fault");
    for (const QString &tab : loadTabs()) {
        for (const auto &[faultName, fault] : readFaults())
            QTest::addRow("%s, %s", qPrintable(tab), faultName) << tab << fault;
    }
}

// A tab (or the seat page, or a segment's panel) opens while its first read meets the fault: it
// ends the load with its rows or with the failed load's diagnostic, is no longer busy, says that
// the load failed where it has a line for it, and shows nothing of the raw answer; asking again
// (its reload, Retry, or signing in anew) shows the rows.
void FaultTableTest::loadSurvives()
{
    QFETCH(QString, tab);
    QFETCH(GatewayProxy::Fault, fault);
    GatewayProxy gateway(m_backend->url());
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url(),
                                                       tab == u"seat"_s ? u"employee"_s : u"owner"_s);
    QVERIFY(loadsAtSignIn(tab) ? signInOnly(*test) : test->signIn());
    LoadProbe probe = loadProbeFor(tab, *m_backend, *test);
    diagnostics::lines.clear();

    if (!probe.start)
        gateway.inject(fault, probe.method, probe.path);
    probe.screen->resize(900, 700);
    probe.screen->show();
    if (probe.start) {
        if (probe.ready)
            QTRY_VERIFY(probe.ready());
        gateway.inject(fault, probe.method, probe.path);
        if (!probe.fallbackPath.isEmpty())
            gateway.inject(fault, "GET", probe.fallbackPath);
        probe.start();
    }
    const auto ended = [&probe] {
        return probe.shows() || (!probe.diagnostic.isEmpty() && diagnostics::seen(probe.diagnostic))
            || (probe.showsFailure && probe.showsFailure());
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 20000);
    if (probe.busy)
        QTRY_VERIFY(!probe.busy());
    QVERIFY(gateway.firedFaults() >= 1);
    const QString markup = markupShown(*probe.screen);
    QVERIFY2(markup.isEmpty(), qPrintable(markup));
    if (probe.shows())
        return;
    QCOMPARE(gateway.firedFaults(), probe.fallbackPath.isEmpty() ? 1 : 2);
    if (probe.showsFailure)
        QTRY_VERIFY2(probe.showsFailure(), "a failed load shown as an answer");

    probe.again();
    QTRY_VERIFY_WITH_TIMEOUT(probe.shows(), 20000);
    QVERIFY(markupShown(*probe.screen).isEmpty());
}

// Writing the kiosk configuration sends nothing, so its fault is local: the file's place on the
// drive is taken (by a folder of that name). The screen says so, leaves no partial file and logs
// nothing; the same write to another drive goes through.
void FaultTableTest::usbConfigSurvivesAnUnwritableTarget()
{
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    const QString blocked = test->folder.filePath(u"blocked-stick"_s);
    QVERIFY(QDir().mkpath(blocked + u"/Lorvix/kiosk_config.json"_s));
    test->removableDrives->roots = {blocked};
    KioskScreen screen(*test->context);
    screen.resize(900, 700);
    screen.show();

    find::button(&screen, u"Write USB config"_s)->click();
    QTRY_VERIFY(!screen.isBusy());
    QVERIFY2(screen.status().startsWith(u"Write failed: "_s), qPrintable(screen.status()));
    QVERIFY(!looksLikeMarkup(screen.status()));
    QCOMPARE(QDir(blocked + u"/Lorvix"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{u"kiosk_config.json"_s});
    QVERIFY(QFileInfo(blocked + u"/Lorvix/kiosk_config.json"_s).isDir());
    QCOMPARE(logLines(*test->context, u"USB kiosk_config → "_s), 0);

    const QString free = test->folder.filePath(u"free-stick"_s);
    QVERIFY(QDir().mkpath(free));
    test->removableDrives->roots = {free};
    find::button(&screen, u"Write USB config"_s)->click();
    QTRY_VERIFY(!screen.isBusy());
    const QString written = QDir::toNativeSeparators(free + u"/Lorvix/kiosk_config.json"_s);
    QCOMPARE(screen.status(), u"Wrote "_s + written);
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(Json::accept(file.readAll().toStdString()));
    QCOMPARE(logLines(*test->context, u"USB kiosk_config → "_s + written), 1);
}

QTEST_MAIN(FaultTableTest)
#include "FaultTableTest.moc"
