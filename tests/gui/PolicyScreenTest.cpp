/*
 * Drives a PolicyScreen widget and checks both what it displays and what ends up stored in the
 * backend. Rows are written straight through LocalBackend, the screen is built on the AppContext
 * of a TestContext, and its controls are looked up by their visible names, so a reworded label
 * breaks the lookups. Tests about failure and order put a GatewayProxy between the console and the
 * backend to refuse, hold or reorder answers, while seeding and the final checks bypass it. QTRY
 * macros wait for what arrives with an answer; plain QCOMPARE and QVERIFY often assert that a
 * change happens at once.
 */
#include "gui/screens/PolicyScreen.h"
#include "core/services/OrgService.h"
#include "gui/widgets/Switch.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/MemberPickerInput.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>

using supabase::Json;

namespace {

// These texts are the keys by which the tests find the two save buttons, so they have to change
// together with the screen's wording.
const QString saveOrgLabel = QStringLiteral("Save org policy → Supabase");
const QString saveMemberLabel = QStringLiteral("Save member push policy");

// The screen must have a button with this label, because the lookup result is dereferenced at
// once.
bool enabled(const QWidget &screen, const QString &label)
{
    return find::button(&screen, label)->isEnabled();
}

// The name is the plain one, without the hours that the visible title carries: "Identity cooldown"
// finds the slider whose title reads "Identity cooldown: 72 h".
QSlider *slider(const QWidget &screen, const QString &name)
{
    return find::field<QSlider>(&screen, name);
}

// The entry title above a slider.
QString entryTitle(const QWidget &screen, const QString &name)
{
    // The title is recognised by its buddy link to the slider and not by its text, so a test can
    // read it whatever it currently says.
    for (QLabel *label : screen.findChildren<QLabel *>()) {
        if (label->buddy() == slider(screen, name))
            return label->text();
    }
    // An empty text means that no label is tied to the slider, which fails the comparison with an
    // expected title.
    return {};
}

// Gives null when the button with this text is not a Switch, since qobject_cast checks the type at
// run time.
Switch *toggle(const QWidget &screen, const QString &text)
{
    return qobject_cast<Switch *>(find::button(&screen, text));
}

// allow identity, offers, context as the switches show them.
QList<bool> switches(const QWidget &screen)
{
    // The expected lists in the tests rely on this order: {true, false, false} means that identity
    // pushes are allowed while offers and context are not.
    return {toggle(screen, QStringLiteral("Allow identity pushes"))->isChecked(),
            toggle(screen, QStringLiteral("Allow offer pushes"))->isChecked(),
            toggle(screen, QStringLiteral("Allow context pushes"))->isChecked()};
}

MemberPicker *members(const QWidget &screen)
{
    return picking::picker(&screen, QStringLiteral("Select teammate"));
}

// Chooses the entry as the user does: the start of the address typed, then Down and Enter.
void choose(MemberPicker *picker, const QString &entry)
{
    // Everything before the first @ is typed, so an entry of the form name@host (role) is searched
    // for by name. The generated addresses differ in that part, which is enough to single out one
    // member.
    const QString typed = entry.section(QLatin1Char('@'), 0, 0);
    // A failed check returns from this helper only. The test is marked as failed, but the caller's
    // next line still runs.
    QVERIFY2(picking::choose(picker, typed, entry), qPrintable(entry));
}

// True only when all three switches are enabled. The negated form in the tests is therefore
// satisfied as soon as one of them is disabled.
bool switchesEnabled(const QWidget &screen)
{
    return toggle(screen, QStringLiteral("Allow identity pushes"))->isEnabled()
        && toggle(screen, QStringLiteral("Allow offer pushes"))->isEnabled()
        && toggle(screen, QStringLiteral("Allow context pushes"))->isEnabled();
}

// Found by object name, and findChild also returns hidden widgets. A result says nothing about
// whether the error is showing, so the tests ask isVisible() separately.
QLabel *cooldownsError(const QWidget &screen)
{
    return screen.findChild<QLabel *>(QStringLiteral("cooldownsError"));
}

// A console that reaches the stand-in through `gateway`, signed in as a fresh owner of a fresh
// organisation whose stored cooldowns are 72 h and 12 h.
struct GatewaySession
{
    // Null when signing in failed. Each test that takes a session checks this before it uses the
    // context.
    std::unique_ptr<TestContext> test;
    QString userId;
    QString orgId;
};

// Seeding goes directly to the backend, while the console is configured with the gateway's
// address. Signing in already passes through the gateway, so it must be letting requests through
// when this is called; the tests make it fail or hold answers only afterwards.
GatewaySession ownerBehind(LocalBackend &backend, const GatewayProxy &gateway)
{
    GatewaySession session;
    session.test = TestContext::withConfig(
        KestrinSupabaseConfig::make(gateway.url().toString(), backend.anonKey(), TestContext::portalUrl));
    const QString email = LocalBackend::uniqueEmail(QStringLiteral("owner"));
    session.userId = backend.createUser(email);
    session.orgId = backend.createOrg(QStringLiteral("Stored cooldowns"));
    backend.addMember(session.orgId, session.userId, QStringLiteral("owner"));
    // Both values differ from the 168 h and 24 h that a screen without an organisation shows, so a
    // title of 72 h or 12 h can only come from this row.
    backend.insert(QStringLiteral("biz_org_publish_policy"),
                   Json{{"org_id", session.orgId.toStdString()},
                        {"identity_cooldown_hours", 72},
                        {"offers_cooldown_hours", 12}});
    // QVERIFY returns without a value and cannot be used in a function that returns one. Dropping
    // the context passes the failure on, and the caller's own QVERIFY ends the test.
    if (!session.test->signIn(email))
        session.test.reset();
    return session;
}

// identity/offers as stored for `orgId`.
QString storedCooldowns(LocalBackend &backend, const QString &orgId)
{
    // Both columns are joined into one text such as "72/12", so a single comparison covers them.
    // The query does not pass the gateway and works while that is failing or holding answers.
    return backend.sql(QStringLiteral("select identity_cooldown_hours || '/' || offers_cooldown_hours "
                                      "from public.biz_org_publish_policy where org_id = '%1'")
                           .arg(orgId));
}

// Returns the row only when exactly one matches. No row gives a null value, which the tests use to
// show that nothing was saved for a member.
Json pushPolicyRow(LocalBackend &backend, const QString &orgId, const QString &userId)
{
    const Json rows
        = backend.select(QStringLiteral("biz_member_push_policy"),
                         QStringLiteral("org_id=eq.") + orgId + QStringLiteral("&user_id=eq.") + userId);
    return rows.size() == 1 ? rows.at(0) : Json();
}

} // namespace

class PolicyScreenTest : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase, which Qt Test runs before the first test, and shared by the tests
    // after that. They stay apart by working on organisations and addresses of their own.
    std::unique_ptr<LocalBackend> m_backend;

private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    // Without an organisation: both saves are refused by the service, the member save is not
    // offered before a member is chosen.
    void enablingRulesWithoutAnOrganisation()
    {
        // With an empty configuration and no sign-in there is nothing to load, so the titles and
        // switches below are the screen's starting values.
        const auto session = TestContext::withConfig(KestrinSupabaseConfig{});
        PolicyScreen screen(*session->context);
        QCOMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                 QStringLiteral("Identity cooldown: 168 h"));
        QCOMPARE(entryTitle(screen, QStringLiteral("Offers cooldown")),
                 QStringLiteral("Offers cooldown: 24 h"));
        QCOMPARE(switches(screen), (QList<bool>{true, true, true}));
        QVERIFY(enabled(screen, saveOrgLabel));
        QVERIFY(!enabled(screen, saveMemberLabel));
        QVERIFY(picking::entries(members(screen)).isEmpty());

        find::button(&screen, saveOrgLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Bad state: Sign in and select an org first."));
        // A refused save has to release the busy flag as well, or the button would stay disabled
        // after the first refusal.
        QVERIFY(!screen.isBusy() && enabled(screen, saveOrgLabel));
    }

    // A stored 1000 h shows as 1000 with the slider at its end and is saved back as it is;
    // one step of the slider makes it 719.
    void storedValueBeyondTheSlider()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        // The row has to exist before the screen is opened, because opening it is what reads the
        // cooldowns.
        m_backend->insert(QStringLiteral("biz_org_publish_policy"),
                          Json{{"org_id", session->orgId.toStdString()},
                               {"identity_cooldown_hours", 1000},
                               {"offers_cooldown_hours", 12}});
        PolicyScreen screen(*session->context);
        screen.show();
        QTRY_COMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                     QStringLiteral("Identity cooldown: 1000 h"));
        // QSlider clamps to its maximum, so it stands at 720 while the title says 1000. The loaded
        // hours must be kept apart from the slider's position: saving the position instead would
        // cut the stored 1000 to 720 although nobody touched it.
        QCOMPARE(slider(screen, QStringLiteral("Identity cooldown"))->value(), 720);
        QCOMPARE(entryTitle(screen, QStringLiteral("Offers cooldown")),
                 QStringLiteral("Offers cooldown: 12 h"));

        find::button(&screen, saveOrgLabel)->click();
        // Compared without waiting: the status and the disabled button must be in place when
        // click() returns, before any answer can arrive.
        QCOMPARE(screen.status(), QStringLiteral("Saving…"));
        QVERIFY(!enabled(screen, saveOrgLabel));
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved org policy (identity 1000h, offers 12h)"));
        QVERIFY(enabled(screen, saveOrgLabel));

        // Left lowers the slider by one single step, 720 - 1 = 719. From here on the slider's
        // value replaces the loaded 1000 in the title and in the next save.
        QTest::keyClick(slider(screen, QStringLiteral("Identity cooldown")), Qt::Key_Left);
        QCOMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                 QStringLiteral("Identity cooldown: 719 h"));
        find::button(&screen, saveOrgLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved org policy (identity 719h, offers 12h)"));
        // The status line only repeats what the screen meant to save, so the stored row is read as
        // well.
        const Json row = m_backend
                             ->select(QStringLiteral("biz_org_publish_policy"),
                                      QStringLiteral("org_id=eq.") + session->orgId)
                             .at(0);
        QCOMPARE(row.at("identity_cooldown_hours").get<int>(), 719);
    }

    // The drop-down lists the roster; choosing a member shows their permissions when their row
    // arrives, all on without one. One busy flag covers both saves.
    void memberPushPolicy()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const QString withRowEmail = LocalBackend::uniqueEmail(QStringLiteral("limited"));
        const QString withRow = m_backend->createUser(withRowEmail);
        m_backend->addMember(session->orgId, withRow, QStringLiteral("admin"));
        const QString withoutRowEmail = LocalBackend::uniqueEmail(QStringLiteral("fresh"));
        const QString withoutRow = m_backend->createUser(withoutRowEmail);
        // This member is added with an extra "disabled" argument and gets no push policy row. They
        // must still be listed, and a policy must still be saved for them.
        m_backend->addMember(session->orgId, withoutRow, QStringLiteral("employee"),
                             QStringLiteral("disabled"));
        // The values are mixed on purpose: {true, false, false} cannot be confused with the all-on
        // state of a member without a row.
        m_backend->insert(QStringLiteral("biz_member_push_policy"),
                          Json{{"org_id", session->orgId.toStdString()},
                               {"user_id", withRow.toStdString()},
                               {"allow_identity", true},
                               {"allow_offers", false},
                               {"allow_context", false}});
        QVERIFY(session->signIn());

        PolicyScreen screen(*session->context);
        screen.show();
        // Not waited for: the roster is already loaded, so the entries have to be there as soon as
        // the screen is shown. The role follows the address in brackets.
        QCOMPARE(picking::entries(members(screen)),
                 (QStringList{session->email + QStringLiteral(" (owner)"),
                              withRowEmail + QStringLiteral(" (admin)"),
                              withoutRowEmail + QStringLiteral(" (employee)")}));

        QVERIFY(!switchesEnabled(screen));
        choose(members(screen), withRowEmail + QStringLiteral(" (admin)"));
        // The selection changes at once, whereas the switches follow only when the member's row
        // has been read. That is why the next comparison retries and this one does not.
        QCOMPARE(screen.selectedMember(), withRow);
        QTRY_COMPARE(switches(screen), (QList<bool>{true, false, false}));
        QVERIFY(enabled(screen, saveMemberLabel) && switchesEnabled(screen));

        choose(members(screen), withoutRowEmail + QStringLiteral(" (employee)"));
        // Going from {true, false, false} to all on shows that the previous member's values do not
        // linger when the newly chosen one has no row.
        QTRY_COMPARE(switches(screen), (QList<bool>{true, true, true}));
        // Space toggles the switch as a click would. One value now differs from the defaults, so
        // the stored row can be told from one written with all three on.
        QTest::keyClick(toggle(screen, QStringLiteral("Allow context pushes")), Qt::Key_Space);
        QCOMPARE(switches(screen), (QList<bool>{true, true, false}));

        find::button(&screen, saveMemberLabel)->click();
        QCOMPARE(screen.status(), QStringLiteral("Saving member…"));
        QVERIFY(!enabled(screen, saveMemberLabel) && !enabled(screen, saveOrgLabel));
        // Named by e-mail, the id in the tooltip.
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved member push policy for ") + withoutRowEmail);
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("statusLine"))->toolTip(), withoutRow);
        QVERIFY(enabled(screen, saveMemberLabel) && enabled(screen, saveOrgLabel));
        const Json saved = pushPolicyRow(*m_backend, session->orgId, withoutRow);
        // Each fallback is the opposite of the expected value, so a column missing from the row
        // fails the comparison and does not pass by accident.
        QCOMPARE(saved.value("allow_identity", false), true);
        QCOMPARE(saved.value("allow_offers", false), true);
        QCOMPARE(saved.value("allow_context", true), false);

        // The drop-down follows the roster; the chosen member stays chosen.
        const QString laterEmail = LocalBackend::uniqueEmail(QStringLiteral("later"));
        m_backend->addMember(session->orgId, m_backend->createUser(laterEmail), QStringLiteral("employee"));
        waitForTask(session->context->org->refreshRoster());
        // The owner, the admin and two employees make four. The new entry has to appear through
        // the roster change alone, without the screen being reopened.
        QCOMPARE(picking::entries(members(screen)).size(), 4);
        QCOMPARE(members(screen)->field()->text(), withoutRowEmail);
    }

    // The teammate list holds the members whose address contains what was typed, whatever its
    // case; with none it says so. Editing the chosen address away leaves nothing to save.
    void teammatesFilterAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        // Holds short names, because the addresses are made only when the test runs; the test maps
        // each name to its address. "ILTE" lies inside "filter" and is in capitals, so its row
        // covers both a match in the middle and the ignored case.
        QTest::addColumn<QStringList>("shown");
        // "TAG" stands for the part both test addresses share, typed in capitals.
        QTest::newRow("middle of the address") << "ILTE" << QStringList{QStringLiteral("filter")};
        QTest::newRow("part of two") << "TAG"
                                     << QStringList{QStringLiteral("filter"), QStringLiteral("other")};
        QTest::newRow("nothing matches") << "nobody" << QStringList{};
    }

    void teammatesFilterAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        const auto session = TestContext::forNewMember(*m_backend);
        // The part before the @ of a generated address goes into both new addresses, after
        // "filter-" and "other-". Typing it therefore matches these two members and leaves out the
        // session's own.
        const QString tag = LocalBackend::uniqueEmail(QStringLiteral("tag")).section(QLatin1Char('@'), 0, 0);
        QMap<QString, QString> emails;
        for (const QString &name : {QStringLiteral("filter"), QStringLiteral("other")}) {
            emails[name] = name + QLatin1Char('-') + tag + QStringLiteral("@kestrin.test");
            m_backend->addMember(session->orgId, m_backend->createUser(emails[name]),
                                 QStringLiteral("employee"));
        }
        QVERIFY(session->signIn());
        PolicyScreen screen(*session->context);
        screen.show();
        MemberPicker *picker = members(screen);
        // Three entries: the two members added above and the session's own. Typing starts only
        // when all are listed, so a short result comes from the filter and not from a roster still
        // loading.
        QTRY_COMPARE(picking::entries(picker).size(), 3);

        // The placeholder can be replaced only here, because the tag does not exist yet when the
        // data rows are declared. Capitals make this row depend on the ignored case too.
        if (typed == u"TAG")
            typed = tag.toUpper();
        QTest::keyClicks(picker->field(), typed);
        // Built in the order of `shown`, so the comparison also fixes the order of the entries:
        // "filter" comes before "other".
        QStringList expected;
        for (const QString &name : std::as_const(shown))
            expected.append(emails[name] + QStringLiteral(" (employee)"));
        QTRY_COMPARE(picking::shown(picker), expected);
        QCOMPARE(picker->saysNoMatch(), shown.isEmpty());
        QCOMPARE(picker->completer()->popup()->isVisible(), !shown.isEmpty());
        // Typing alone must not choose anyone, not even when a single entry is left, as with
        // "ILTE".
        QVERIFY(!screen.selectedMember());

        if (shown.isEmpty())
            return;
        QVERIFY(picking::choose(picker, typed, expected.first()));
        QVERIFY(screen.selectedMember());
        QCOMPARE(picker->model()->member(*screen.selectedMember())->email, emails[shown.first()]);
        // After a choice the field holds the bare address, without the " (employee)" of the list
        // entry.
        QCOMPARE(picker->field()->text(), emails[shown.first()]);
        // Saving opens only once the chosen member's row has been read, hence the retry.
        QTRY_VERIFY(enabled(screen, saveMemberLabel));
        // One character less and the text no longer names the chosen member. The selection must go
        // with it at once, or Save would still act on somebody the field does not show.
        QTest::keyClick(picker->field(), Qt::Key_Backspace);
        QVERIFY(!screen.selectedMember());
        QVERIFY(!enabled(screen, saveMemberLabel) && !switchesEnabled(screen));
    }

    // Until the cooldowns have loaded nothing can be saved, and nothing passes for stored: the
    // first load holds the screen busy, a failed one says so and offers a retry, and what was
    // stored is still stored after a click on Save.
    void cooldownsThatDidNotLoadAreNotSaved_data()
    {
        // Selects how the gateway fails: "unreachable" cuts the connection, and the other value
        // makes it answer with status 502.
        QTest::addColumn<QString>("failure");
        QTest::newRow("backend unreachable") << QStringLiteral("unreachable");
        QTest::newRow("gateway error page") << QStringLiteral("502");
    }

    void cooldownsThatDidNotLoadAreNotSaved()
    {
        QFETCH(QString, failure);
        GatewayProxy gateway(m_backend->url());
        const GatewaySession session = ownerBehind(*m_backend, gateway);
        QVERIFY(session.test);
        // The failure starts only after the session has been signed in through this gateway and
        // before the screen exists, so the screen's very first load is the request that fails.
        if (failure == QStringLiteral("unreachable"))
            gateway.setReachable(false);
        else
            gateway.setFailure(502);

        PolicyScreen screen(*session.test->context);
        screen.show();
        // Checked directly after show(): there must be no moment in which the screen is idle with
        // cooldowns that were never loaded.
        QVERIFY(screen.isBusy());
        QVERIFY(!enabled(screen, saveOrgLabel));
        QTRY_VERIFY(!screen.isBusy());
        const QString error = cooldownsError(screen)->text();
        QVERIFY2(error.startsWith(QStringLiteral("Could not load the cooldowns: ")), qPrintable(error));
        // An error answer can carry a whole HTML page. The message must not show its markup to the
        // user.
        QVERIFY2(!error.contains(QStringLiteral("<html")), qPrintable(error));
        QVERIFY(cooldownsError(screen)->isVisible());
        QVERIFY(find::button(&screen, QStringLiteral("Retry"))->isVisible());
        // The title drops the hours altogether. Showing the starting 168 h here could pass for a
        // stored value.
        QCOMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                 QStringLiteral("Identity cooldown"));
        QCOMPARE(entryTitle(screen, QStringLiteral("Offers cooldown")), QStringLiteral("Offers cooldown"));
        QVERIFY(!slider(screen, QStringLiteral("Identity cooldown"))->isEnabled());
        QVERIFY(!enabled(screen, saveOrgLabel));
        // QAbstractButton::click() does nothing on a disabled button, and the empty status
        // confirms that no save was started.
        find::button(&screen, saveOrgLabel)->click();
        QCOMPARE(screen.status(), QString());

        // The backend is back: the retry shows what is stored, which the failure left alone.
        if (failure == QStringLiteral("unreachable"))
            gateway.setReachable(true);
        else
            gateway.setFailure(0);
        // 72/12 is what ownerBehind stored. Had the click written the starting values, this would
        // read 168/24.
        QCOMPARE(storedCooldowns(*m_backend, session.orgId), QStringLiteral("72/12"));
        find::button(&screen, QStringLiteral("Retry"))->click();
        QTRY_COMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                     QStringLiteral("Identity cooldown: 72 h"));
        QCOMPARE(entryTitle(screen, QStringLiteral("Offers cooldown")),
                 QStringLiteral("Offers cooldown: 12 h"));
        QVERIFY(!cooldownsError(screen)->isVisible());
        QVERIFY(enabled(screen, saveOrgLabel));
    }

    // A Save pressed before the first load lands does nothing; the load then shows the stored
    // values and Save writes them back unchanged.
    void saveWaitsForTheFirstLoad()
    {
        GatewayProxy gateway(m_backend->url());
        const GatewaySession session = ownerBehind(*m_backend, gateway);
        QVERIFY(session.test);
        // Held only after signing in, so the count below starts with the screen's own first
        // request.
        gateway.holdAnswers();
        PolicyScreen screen(*session.test->context);
        screen.show();
        // One held answer means that the cooldown request has reached the gateway. The load is
        // then certainly under way when Save is pressed.
        QTRY_COMPARE(gateway.heldAnswerCount(), 1);
        QVERIFY(screen.isBusy());
        QVERIFY(!enabled(screen, saveOrgLabel));
        find::button(&screen, saveOrgLabel)->click();
        QCOMPARE(screen.status(), QString());

        gateway.releaseAnswers();
        QTRY_COMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                     QStringLiteral("Identity cooldown: 72 h"));
        QVERIFY(!screen.isBusy() && enabled(screen, saveOrgLabel));
        find::button(&screen, saveOrgLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved org policy (identity 72h, offers 12h)"));
        QCOMPARE(storedCooldowns(*m_backend, session.orgId), QStringLiteral("72/12"));
    }

    // Another organisation becoming active starts the screen over: the chosen member of the
    // previous one is dropped, its cooldowns are loaded and only then can be saved, and the
    // previous organisation's answers landing last are dropped.
    void aSwitchOfOrganisationLoadsItsOwnCooldowns()
    {
        GatewayProxy gateway(m_backend->url());
        const GatewaySession session = ownerBehind(*m_backend, gateway);
        QVERIFY(session.test);
        AppContext &context = *session.test->context;
        const QString teammateEmail = LocalBackend::uniqueEmail(QStringLiteral("first-only"));
        const QString teammate = m_backend->createUser(teammateEmail);
        m_backend->addMember(session.orgId, teammate, QStringLiteral("employee"));
        const QString secondOrg = m_backend->createOrg(QStringLiteral("Second org"));
        m_backend->addMember(secondOrg, session.userId, QStringLiteral("admin"));
        m_backend->insert(QStringLiteral("biz_org_publish_policy"),
                          Json{{"org_id", secondOrg.toStdString()},
                               {"identity_cooldown_hours", 48},
                               {"offers_cooldown_hours", 6}});
        // The second membership was added after signing in, so the console has to reload its
        // organisations before it can switch to the second one. The reload must leave the first
        // one active.
        waitForTask(context.org->refresh());
        QCOMPARE(context.org->activeOrgId(), std::optional<QString>(session.orgId));

        // The first organisation's cooldowns and the teammate's row are still on their way when
        // the switch comes.
        gateway.holdAnswers();
        PolicyScreen screen(context);
        screen.show();
        choose(members(screen), teammateEmail + QStringLiteral(" (employee)"));
        QTRY_COMPARE(gateway.heldAnswerCount(), 2);
        // The checks that follow do not wait: the choice, the typed address and both saves have to
        // be reset within this call, before any answer for the new organisation.
        context.org->setActiveOrg(secondOrg);
        QVERIFY(!screen.selectedMember());
        QVERIFY(members(screen)->field()->text().isEmpty());
        QVERIFY(screen.isBusy());
        QVERIFY(!enabled(screen, saveOrgLabel) && !enabled(screen, saveMemberLabel));
        // The second organisation's cooldowns and roster.
        QTRY_COMPARE(gateway.heldAnswerCount(), 4);
        // The two answers for the second organisation go out first and the two older ones last. A
        // screen that accepted whatever lands last would end up at 72 h and 12 h.
        gateway.releaseAnswersNewestFirst();

        QTRY_COMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                     QStringLiteral("Identity cooldown: 48 h"));
        QTRY_COMPARE(context.org->roster().size(), 1);
        // A dropped answer leaves no trace to wait for, so a fixed pause gives the late ones time
        // to land before the titles are compared once more.
        QTest::qWait(300);
        QCOMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                 QStringLiteral("Identity cooldown: 48 h"));
        QCOMPARE(entryTitle(screen, QStringLiteral("Offers cooldown")),
                 QStringLiteral("Offers cooldown: 6 h"));
        QVERIFY(!screen.selectedMember());
        QVERIFY(!switchesEnabled(screen) && !enabled(screen, saveMemberLabel));

        find::button(&screen, saveOrgLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved org policy (identity 48h, offers 6h)"));
        // Both organisations are read: 48/6 and 72/12 together show that the save neither carried
        // the first one's values over nor wrote to the first one.
        QCOMPARE(storedCooldowns(*m_backend, secondOrg), QStringLiteral("48/6"));
        QCOMPARE(storedCooldowns(*m_backend, session.orgId), QStringLiteral("72/12"));
        QVERIFY(pushPolicyRow(*m_backend, secondOrg, teammate).is_null());
    }

    // A member's switches and Save wait for that member's row: another member's values are never
    // saved for them, a failed read says so, and an earlier choice's row landing last is dropped.
    void memberSwitchesWaitForTheirRow()
    {
        GatewayProxy gateway(m_backend->url());
        const GatewaySession session = ownerBehind(*m_backend, gateway);
        QVERIFY(session.test);
        const QString limitedEmail = LocalBackend::uniqueEmail(QStringLiteral("limited"));
        const QString limited = m_backend->createUser(limitedEmail);
        m_backend->addMember(session.orgId, limited, QStringLiteral("employee"));
        m_backend->insert(QStringLiteral("biz_member_push_policy"),
                          Json{{"org_id", session.orgId.toStdString()},
                               {"user_id", limited.toStdString()},
                               {"allow_identity", true},
                               {"allow_offers", false},
                               {"allow_context", false}});
        const QString freshEmail = LocalBackend::uniqueEmail(QStringLiteral("fresh"));
        const QString fresh = m_backend->createUser(freshEmail);
        m_backend->addMember(session.orgId, fresh, QStringLiteral("employee"));
        // Both members were added after signing in, so without this reload the picker would not
        // list them.
        waitForTask(session.test->context->org->refreshRoster());
        const QString limitedEntry = limitedEmail + QStringLiteral(" (employee)");
        const QString freshEntry = freshEmail + QStringLiteral(" (employee)");

        PolicyScreen screen(*session.test->context);
        screen.show();
        // The cooldowns have to be loaded before answers are held further down, or their request
        // would be counted among the held ones.
        QTRY_VERIFY(!screen.isBusy());
        choose(members(screen), limitedEntry);
        QTRY_COMPARE(switches(screen), (QList<bool>{true, false, false}));
        QVERIFY(switchesEnabled(screen) && enabled(screen, saveMemberLabel));

        // The fresh member's row is on its way: the limited member's values cannot be saved
        // for them.
        gateway.holdAnswers();
        choose(members(screen), freshEntry);
        QTRY_COMPARE(gateway.heldAnswerCount(), 1);
        QVERIFY(!switchesEnabled(screen) && !enabled(screen, saveMemberLabel));
        find::button(&screen, saveMemberLabel)->click();
        QCOMPARE(screen.status(), QString());
        // Back to the limited member. The answers arrive the other way round: the fresh
        // member's row, landing last, is dropped.
        choose(members(screen), limitedEntry);
        // Going back to a member seen before sends a new request, which makes the second held
        // answer. The earlier reading is not reused.
        QTRY_COMPARE(gateway.heldAnswerCount(), 2);
        // The limited member's row now arrives before the fresh member's. If the later one were
        // applied, the switches would turn all on while the limited member is selected, and Save
        // would store that for them.
        gateway.releaseAnswersNewestFirst();
        QTRY_VERIFY(switchesEnabled(screen));
        QTest::qWait(300);
        QCOMPARE(switches(screen), (QList<bool>{true, false, false}));
        QCOMPARE(screen.selectedMember(), limited);
        QVERIFY(enabled(screen, saveMemberLabel));

        // A failed read leaves nothing to save.
        gateway.setFailure(502);
        choose(members(screen), freshEntry);
        QTRY_VERIFY2(screen.status().startsWith(QStringLiteral("Could not load the member's push policy: ")),
                     qPrintable(screen.status()));
        QVERIFY(!switchesEnabled(screen) && !enabled(screen, saveMemberLabel));
        // A failed read keeps the choice and blocks only the switches and Save, so the field and
        // the error message refer to the same member.
        QCOMPARE(screen.selectedMember(), fresh);
        QVERIFY(pushPolicyRow(*m_backend, session.orgId, fresh).is_null());

        // Choosing again reads again.
        gateway.setFailure(0);
        // Choosing the same entry a second time must not be ignored as no change. It clears the
        // error at once and sends a new request.
        choose(members(screen), freshEntry);
        QCOMPARE(screen.status(), QString());
        QTRY_VERIFY(switchesEnabled(screen) && enabled(screen, saveMemberLabel));
        // All on is right this time, because the read succeeded and found no row. After the failed
        // read the same values would have been a guess, which is why the switches stayed disabled
        // then.
        QCOMPARE(switches(screen), (QList<bool>{true, true, true}));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
QTEST_MAIN(PolicyScreenTest)
#include "PolicyScreenTest.moc"
