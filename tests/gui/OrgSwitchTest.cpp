/*
 * Checks that switching the active organisation clears the open tab of everything belonging to the
 * previous one. One-time setup fills a local backend with a user in two organisations and gives
 * the first, Alpha, a set of recognisable texts. The data function then yields two rows per tab,
 * one switching after Alpha is on screen and one while the tab's answers are held back. Each row
 * signs in through its own proxy, opens the tab, switches, and scans the readable widget texts for
 * any Alpha marker.
 */
#include "core/config/KestrinSupabaseConfig.h"
#include "core/services/OrgService.h"
#include "gui/screens/ShellScreen.h"
#include "gui/screens/TabScreens.h"
#include "gui/startup/KestrinApp.h"
#include "gui/widgets/NavigationRail.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/MemberPickerInput.h"
#include "testlib/TestContext.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;
using supabase::Json;

Q_DECLARE_METATYPE(KestrinTab)

// One organisation on screen at a time: whichever tab is open when the active organisation
// changes, nothing of the previous one stays on show — not even when its answers arrive after
// the switch.
class OrgSwitchTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;
    QString m_userEmail;
    QString m_alphaOrgId;
    QString m_betaOrgId;
    // What only the first organisation ("Alpha") has; none of it may show under the second.
    QString m_alphaName;
    QString m_alphaMemberEmail;
    QString m_alphaMemberId;
    QString m_alphaKiosk;
    QString m_alphaTemplate;
    QString m_alphaContact;
    // The 3 must match the number of outbox rows that initTestCase inserts for Alpha.
    QString m_alphaOutbox = u"CRM outbox pending: 3"_s;

    // Each marker must be non-empty by the time the tests run: QString::contains is true for an
    // empty string, so a blank one would match any text. initTestCase fills those without an
    // initial value.
    QStringList alphaMarkers() const
    {
        return {m_alphaName,     m_alphaMemberEmail, m_alphaMemberId, m_alphaKiosk,
                m_alphaTemplate, m_alphaContact,     m_alphaOutbox};
    }

    // Every text a person can read in `root`: labels, buttons, inputs, every drop-down entry and
    // the cells of lists and tables.
    static QStringList shownTexts(const QWidget *root)
    {
        QStringList texts;
        const auto widgets = root->findChildren<QWidget *>();
        for (const QWidget *widget : widgets) {
            // isVisibleTo asks whether the widget would be visible if `root` were shown, so
            // explicitly hidden pages and panels are left out.
            if (!widget->isVisibleTo(root))
                continue;
            if (const auto *label = qobject_cast<const QLabel *>(widget))
                texts.append(label->text());
            else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
                texts.append(button->text());
            else if (const auto *input = qobject_cast<const QLineEdit *>(widget))
                texts.append(input->text());
            else if (const auto *picker = qobject_cast<const MemberPicker *>(widget))
                texts.append(picking::entries(picker));
            else if (const auto *box = qobject_cast<const QComboBox *>(widget)) {
                // All entries count, not just the current one, so an Alpha name left in a closed
                // drop-down is found too.
                for (int i = 0; i < box->count(); ++i)
                    texts.append(box->itemText(i));
            } else if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(widget)) {
                texts.append(spin->text());
            } else if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
                const QAbstractItemModel *model = view->model();
                // Reads the display text of top-level rows only; a view without a model adds
                // nothing.
                for (int row = 0; model && row < model->rowCount(); ++row) {
                    for (int column = 0; column < model->columnCount(); ++column)
                        texts.append(model->index(row, column).data().toString());
                }
            }
        }
        return texts;
    }

    // The first marker of the first organisation that `root` shows; empty when none.
    QString alphaShownIn(const QWidget *root) const
    {
        const QStringList texts = shownTexts(root);
        // "First" follows the order of alphaMarkers(), not the position on screen. A marker may be
        // part of a longer text.
        for (const QString &marker : alphaMarkers()) {
            for (const QString &text : texts) {
                if (text.contains(marker))
                    return marker;
            }
        }
        return {};
    }

    // A failed QVERIFY in this helper records the failure but returns only from the helper, so the
    // caller runs on.
    static void choose(ShellScreen &shell, const QString &orgId)
    {
        auto *switcher = shell.findChild<QComboBox *>(u"orgSwitcher"_s);
        QVERIFY(switcher);
        const int index = switcher->findData(orgId);
        QVERIFY(index >= 0);
        switcher->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so it is emitted by hand to imitate one.
        Q_EMIT switcher->activated(index);
    }

    static void open(ShellScreen &shell, KestrinTab tab)
    {
        auto *rail = shell.findChild<NavigationRail *>();
        QTest::mouseClick(rail->destination(static_cast<int>(tab)), Qt::LeftButton);
        // Compared without waiting, so the click has to change the tab synchronously.
        QCOMPARE(shell.selectedTab(), tab);
    }

private Q_SLOTS:
    void initTestCase()
    {
        KestrinApp::applySettings(*qApp);
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
        // Only the part before the @ is kept, as a unique suffix for the names below.
        const QString tag = LocalBackend::uniqueEmail(u"t"_s).section(u'@', 0, 0);

        m_userEmail = LocalBackend::uniqueEmail(u"switcher"_s);
        const QString userId = m_backend->createUser(m_userEmail);
        m_alphaName = u"Alpha "_s + tag;
        m_alphaOrgId = m_backend->createOrg(m_alphaName, Json{{"plan_tier", "pro"}, {"seat_limit", 10}});
        m_betaOrgId = m_backend->createOrg(u"Beta "_s + tag, Json{{"seat_limit", 10}});
        m_backend->addMember(m_alphaOrgId, userId, u"owner"_s);
        m_backend->addMember(m_betaOrgId, userId, u"admin"_s);

        m_alphaMemberEmail = LocalBackend::uniqueEmail(u"alpha-member"_s);
        m_alphaMemberId = m_backend->createUser(m_alphaMemberEmail);
        // This second member brings Alpha's roster to 2 while Beta's stays at 1; the test tells
        // the two rosters apart by those sizes.
        m_backend->addMember(m_alphaOrgId, m_alphaMemberId, u"employee"_s);

        m_alphaKiosk = u"Alpha kiosk "_s + tag;
        m_backend->insert(u"biz_kiosks"_s,
                          Json{{"org_id", m_alphaOrgId.toStdString()},
                               {"claim_code", QString(u"ALPHA-"_s + tag).toStdString()},
                               {"label", m_alphaKiosk.toStdString()},
                               {"status", "claimed"}});
        m_alphaTemplate = u"Alpha template "_s + tag;
        m_backend->insert(
            u"biz_card_templates"_s,
            Json{{"org_id", m_alphaOrgId.toStdString()}, {"title", m_alphaTemplate.toStdString()}});
        m_alphaContact = u"Alpha contact "_s + tag;
        m_backend->insert(u"biz_contacts"_s,
                          Json{{"org_id", m_alphaOrgId.toStdString()},
                               {"display_name", m_alphaContact.toStdString()},
                               {"source", "kiosk"}});
        Json outbox = Json::array();
        for (int i = 0; i < 3; ++i)
            outbox.push_back(Json{{"org_id", m_alphaOrgId.toStdString()}, {"destination", "kestrin"}});
        m_backend->insert(u"biz_crm_outbox"_s, outbox);
        // The actor is Alpha's own member, whose id and e-mail are both markers.
        m_backend->insert(u"biz_share_audit"_s,
                          Json{{"org_id", m_alphaOrgId.toStdString()},
                               {"actor_user_id", m_alphaMemberId.toStdString()},
                               {"direction", "outbound"},
                               {"share_mode", "identity"}});
    }

    void nothingOfThePreviousOrganisationStays_data()
    {
        QTest::addColumn<KestrinTab>("tab");
        QTest::addColumn<bool>("lateAnswers");
        for (const TabInfo &info : kestrinTabs()) {
            QTest::addRow("%s", qPrintable(info.label)) << info.tab << false;
            QTest::addRow("%s, answers after the switch", qPrintable(info.label)) << info.tab << true;
        }
    }

    void nothingOfThePreviousOrganisationStays()
    {
        QFETCH(KestrinTab, tab);
        QFETCH(bool, lateAnswers);
        // The client gets the proxy's address instead of the backend's, so its answers can be
        // held. Declared first, the proxy outlives the context and the shell.
        GatewayProxy gateway(m_backend->url());
        auto test = TestContext::withConfig(KestrinSupabaseConfig::make(
            gateway.url().toString(), m_backend->anonKey(), TestContext::portalUrl));
        QVERIFY(test->signIn(m_userEmail));
        test->context->org->setActiveOrg(m_alphaOrgId);
        // Alpha's roster is waited for here, before any answers are held, so only later loads can
        // be late.
        QTRY_COMPARE(test->context->org->roster().size(), 2);

        ShellScreen shell(**test);
        shell.resize(1200, 800);
        shell.show();
        if (lateAnswers) {
            // The tab's loads of the first organisation are answered only after the switch.
            gateway.holdAnswers();
            // Opened after holding begins, so that the tab's own requests are caught.
            open(shell, tab);
        } else {
            open(shell, tab);
            // The first organisation is on show before the switch, so its absence after it means
            // something.
            QTRY_VERIFY_WITH_TIMEOUT(!alphaShownIn(shell.tabScreen()).isEmpty(), 10000);
        }

        choose(shell, m_betaOrgId);
        // Checked while late answers are still held: the switch itself must not wait for the
        // server.
        QCOMPARE(test->context->org->activeOrgId(), std::optional<QString>(m_betaOrgId));
        gateway.releaseAnswers();
        // Every load of both organisations has landed once the roster of the second has.
        QTRY_VERIFY_WITH_TIMEOUT(test->context->org->roster().size() == 1, 10000);
        // An absence cannot be polled for, since a retrying check would pass at once, before a
        // late answer had a chance to repaint the tab. Hence a fixed wait.
        QTest::qWait(500);
        QCOMPARE(shell.selectedTab(), tab);
        QVERIFY(shell.tabScreen());
        // Only the tab's screen is searched, not the whole shell, because the organisation
        // switcher may rightly go on listing Alpha. The screen is fetched anew rather than kept
        // from before the switch.
        const QString shown = alphaShownIn(shell.tabScreen());
        QVERIFY2(shown.isEmpty(), qPrintable(u"still shown after the switch: "_s + shown));
    }
};

// Supplies main() and the application object that initTestCase reaches through qApp.
QTEST_MAIN(OrgSwitchTest)
#include "OrgSwitchTest.moc"
