#include "gui/screens/PolicyScreen.h"
#include "core/services/OrgService.h"
#include "gui/widgets/Switch.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>

using supabase::Json;

namespace {

const QString saveOrgLabel = QStringLiteral("Save org policy → Supabase");
const QString saveMemberLabel = QStringLiteral("Save member push policy");

bool enabled(const QWidget &screen, const QString &label)
{
    return find::button(&screen, label)->isEnabled();
}

QSlider *slider(const QWidget &screen, const QString &name)
{
    return find::field<QSlider>(&screen, name);
}

// The entry title above a slider.
QString entryTitle(const QWidget &screen, const QString &name)
{
    for (QLabel *label : screen.findChildren<QLabel *>()) {
        if (label->buddy() == slider(screen, name))
            return label->text();
    }
    return {};
}

Switch *toggle(const QWidget &screen, const QString &text)
{
    return qobject_cast<Switch *>(find::button(&screen, text));
}

// allow identity, offers, context as the switches show them.
QList<bool> switches(const QWidget &screen)
{
    return {toggle(screen, QStringLiteral("Allow identity pushes"))->isChecked(),
            toggle(screen, QStringLiteral("Allow offer pushes"))->isChecked(),
            toggle(screen, QStringLiteral("Allow context pushes"))->isChecked()};
}

QComboBox *members(const QWidget &screen)
{
    return find::field<QComboBox>(&screen, QStringLiteral("Select teammate"));
}

// Chooses the drop-down entry as the user does.
void choose(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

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
    std::unique_ptr<LocalBackend> m_backend;

private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    // Without an organisation: both saves are refused by the service, the member save is not
    // offered before a member is chosen.
    void enablingRulesWithoutAnOrganisation()
    {
        const auto session = TestContext::withConfig(KestrinSupabaseConfig{});
        PolicyScreen screen(*session->context);
        QCOMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                 QStringLiteral("Identity cooldown: 168 h"));
        QCOMPARE(entryTitle(screen, QStringLiteral("Offers cooldown")),
                 QStringLiteral("Offers cooldown: 24 h"));
        QCOMPARE(switches(screen), (QList<bool>{true, true, true}));
        QVERIFY(enabled(screen, saveOrgLabel));
        QVERIFY(!enabled(screen, saveMemberLabel));
        QCOMPARE(members(screen)->count(), 0);

        find::button(&screen, saveOrgLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Bad state: Sign in and select an org first."));
        QVERIFY(!screen.isBusy() && enabled(screen, saveOrgLabel));
    }

    // A stored 1000 h shows as 1000 with the slider at its end and is saved back as it is;
    // one step of the slider makes it 719.
    void storedValueBeyondTheSlider()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        m_backend->insert(QStringLiteral("biz_org_publish_policy"),
                          Json{{"org_id", session->orgId.toStdString()},
                               {"identity_cooldown_hours", 1000},
                               {"offers_cooldown_hours", 12}});
        PolicyScreen screen(*session->context);
        screen.show();
        QTRY_COMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                     QStringLiteral("Identity cooldown: 1000 h"));
        QCOMPARE(slider(screen, QStringLiteral("Identity cooldown"))->value(), 720);
        QCOMPARE(entryTitle(screen, QStringLiteral("Offers cooldown")),
                 QStringLiteral("Offers cooldown: 12 h"));

        find::button(&screen, saveOrgLabel)->click();
        QCOMPARE(screen.status(), QStringLiteral("Saving…"));
        QVERIFY(!enabled(screen, saveOrgLabel));
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved org policy (identity 1000h, offers 12h)"));
        QVERIFY(enabled(screen, saveOrgLabel));

        QTest::keyClick(slider(screen, QStringLiteral("Identity cooldown")), Qt::Key_Left);
        QCOMPARE(entryTitle(screen, QStringLiteral("Identity cooldown")),
                 QStringLiteral("Identity cooldown: 719 h"));
        find::button(&screen, saveOrgLabel)->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved org policy (identity 719h, offers 12h)"));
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
        m_backend->addMember(session->orgId, withoutRow, QStringLiteral("employee"),
                             QStringLiteral("disabled"));
        m_backend->insert(QStringLiteral("biz_member_push_policy"),
                          Json{{"org_id", session->orgId.toStdString()},
                               {"user_id", withRow.toStdString()},
                               {"allow_identity", true},
                               {"allow_offers", false},
                               {"allow_context", false}});
        QVERIFY(session->signIn());

        PolicyScreen screen(*session->context);
        screen.show();
        QStringList entries;
        for (int index = 0; index < members(screen)->count(); ++index)
            entries.append(members(screen)->itemText(index));
        QCOMPARE(entries,
                 (QStringList{session->email + QStringLiteral(" (owner)"),
                              withRowEmail + QStringLiteral(" (admin)"),
                              withoutRowEmail + QStringLiteral(" (employee)")}));

        choose(members(screen), withRowEmail + QStringLiteral(" (admin)"));
        QCOMPARE(screen.selectedMember(), withRow);
        QVERIFY(enabled(screen, saveMemberLabel));
        QTRY_COMPARE(switches(screen), (QList<bool>{true, false, false}));

        choose(members(screen), withoutRowEmail + QStringLiteral(" (employee)"));
        QTRY_COMPARE(switches(screen), (QList<bool>{true, true, true}));
        QTest::keyClick(toggle(screen, QStringLiteral("Allow context pushes")), Qt::Key_Space);
        QCOMPARE(switches(screen), (QList<bool>{true, true, false}));

        find::button(&screen, saveMemberLabel)->click();
        QCOMPARE(screen.status(), QStringLiteral("Saving member…"));
        QVERIFY(!enabled(screen, saveMemberLabel) && !enabled(screen, saveOrgLabel));
        QTRY_COMPARE(screen.status(), QStringLiteral("Saved member push policy for ") + withoutRow);
        QVERIFY(enabled(screen, saveMemberLabel) && enabled(screen, saveOrgLabel));
        const Json saved = pushPolicyRow(*m_backend, session->orgId, withoutRow);
        QCOMPARE(saved.value("allow_identity", false), true);
        QCOMPARE(saved.value("allow_offers", false), true);
        QCOMPARE(saved.value("allow_context", true), false);

        // The drop-down follows the roster; the chosen member stays chosen.
        const QString laterEmail = LocalBackend::uniqueEmail(QStringLiteral("later"));
        m_backend->addMember(session->orgId, m_backend->createUser(laterEmail), QStringLiteral("employee"));
        waitForTask(session->context->org->refreshRoster());
        QCOMPARE(members(screen)->count(), 4);
        QCOMPARE(members(screen)->currentText(), withoutRowEmail + QStringLiteral(" (employee)"));
    }

    // After a switch of organisation the chosen member stays selected (the drop-down shows its
    // hint); saving for them is refused by the backend and its text is shown.
    void memberOfTheOrganisationBeforeASwitch()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const QString teammateEmail = LocalBackend::uniqueEmail(QStringLiteral("first-only"));
        const QString teammate = m_backend->createUser(teammateEmail);
        m_backend->addMember(session->orgId, teammate, QStringLiteral("employee"));
        QVERIFY(session->signIn());
        const QString secondOrg = m_backend->createOrg(QStringLiteral("Second org"));
        m_backend->addMember(secondOrg, session->userId, QStringLiteral("admin"));
        waitForTask(session->context->org->refresh());

        PolicyScreen screen(*session->context);
        choose(members(screen), teammateEmail + QStringLiteral(" (employee)"));
        session->context->org->setActiveOrg(secondOrg);
        waitForTask(session->context->org->refreshRoster());
        QCOMPARE(members(screen)->currentIndex(), -1);
        QCOMPARE(screen.selectedMember(), teammate);

        find::button(&screen, saveMemberLabel)->click();
        QTRY_VERIFY(!screen.isBusy());
        QVERIFY2(screen.status().contains(QStringLiteral("foreign key")), qPrintable(screen.status()));
        QVERIFY(pushPolicyRow(*m_backend, secondOrg, teammate).is_null());
    }
};

QTEST_MAIN(PolicyScreenTest)
#include "PolicyScreenTest.moc"
