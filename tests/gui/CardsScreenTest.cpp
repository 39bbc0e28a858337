/*
 * Operates the cards screen with clicks, keys and row menus against a local backend and compares
 * what it shows with the rows in the database. The first slots need no backend: they pass JSON
 * rows to the screen's static text functions. Every later slot signs in a new member with an
 * organisation of their own, so heading counts start from what that slot inserts. Loading is
 * asynchronous, so slots wait with the QTRY_ macros until the headings show the expected counts,
 * and touch rows after that. Free functions find lists and headings by object name and open a
 * row's menu as the keyboard would.
 */
#include "gui/screens/CardsScreen.h"
#include "core/services/AuditService.h"
#include "core/services/AuthService.h"
#include "core/services/CardsService.h"
#include "core/services/OrgService.h"
#include "gui/widgets/TileList.h"
#include "testlib/LocalBackend.h"
#include "testlib/MemberPickerInput.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidgetAction>

#include <memory>

using supabase::Json;

namespace {

// The name is the label's object name. The result of the lookup is used without a null check, so
// the label has to exist on the screen.
QString headingText(const QWidget &screen, const char *name)
{
    return screen.findChild<QLabel *>(QString::fromLatin1(name))->text();
}

// Puts the three headings in one value, in a fixed order, so that a single QTRY_COMPARE waits
// until all three lists have reached their expected counts.
QStringList headings(const QWidget &screen)
{
    return {headingText(screen, "templatesHeading"), headingText(screen, "eventCardsHeading"),
            headingText(screen, "assignmentsHeading")};
}

// Gives null when the screen has no list of that name. lines() allows for that, while
// openRowMenu() expects the list to exist.
TileList *list(const QWidget &screen, const char *name)
{
    return screen.findChild<TileList *>(QString::fromLatin1(name));
}

// The rows a list shows; none while it is hidden.
QList<TileRow> lines(const QWidget &screen, const char *name)
{
    const TileList *found = list(screen, name);
    QList<TileRow> shown;
    // Visibility is asked relative to the screen, so a list counts as shown even if the screen's
    // own window is not.
    if (!found || !found->isVisibleTo(&screen))
        return shown;
    // Walks the rows read so far, which for a long list is fewer than its heading counts. A row
    // hidden in the view, as during a rename, is left out.
    for (int index = 0; index < found->tiles()->rowCount(); ++index) {
        if (!found->isRowHidden(index))
            shown.append(found->tiles()->row(index));
    }
    return shown;
}

// Opens the menu of a list's first row with the menu key, and gives its entries' texts.
QStringList openRowMenu(const QWidget &screen, const char *name, QMenu **opened = nullptr)
{
    TileList *view = list(screen, name);
    view->setFocus();
    // The menu belongs to the selected row, so the first row is selected before the key is sent.
    // The list must hold at least one row, which is why callers wait for the load first.
    view->selectKey(view->tiles()->row(0).key);
    QTest::keyClick(view, Qt::Key_Menu);
    QMenu *menu = nullptr;
    // A menu closed earlier may still be a child of the screen under the same object name, so the
    // visible one is taken.
    for (QMenu *candidate : screen.findChildren<QMenu *>(QStringLiteral("rowMenu"))) {
        if (candidate->isVisible())
            menu = candidate;
    }
    QStringList texts;
    // Without a menu the result is empty and `opened` is left untouched, so callers that pass a
    // pointer set it to null beforehand.
    if (!menu)
        return texts;
    // The assign entries are those of the member picker the menu holds.
    for (QAction *entry : menu->actions()) {
        // The member picker sits in the menu as a widget and not as a set of actions, so its
        // entries are read from the picker and join the list at the place where it stands.
        auto *widgetEntry = qobject_cast<QWidgetAction *>(entry);
        if (auto *picker = widgetEntry ? qobject_cast<MemberPicker *>(widgetEntry->defaultWidget()) : nullptr)
            texts.append(picking::entries(picker));
        else if (!entry->isSeparator())
            texts.append(entry->text());
    }
    // A caller that asks for the menu gets it still open and has to close it. Otherwise it is
    // closed here, so that it does not stay in the way of the next one.
    if (opened)
        *opened = menu;
    else
        menu->close();
    return texts;
}

// Chooses the entry `label` of the menu of a list's first row.
void choose(const QWidget &screen, const char *name, const QString &label)
{
    QMenu *menu = nullptr;
    openRowMenu(screen, name, &menu);
    // A failed QVERIFY2 or QFAIL leaves this function but not the slot that called it: the failure
    // is recorded and the slot goes on with its next line.
    QVERIFY2(menu, name);
    for (QAction *entry : menu->actions()) {
        // Compares the whole text of the menu's own actions. The "Assign → " entries live inside
        // the picker and are chosen with picking::choose() instead.
        if (entry->text() == label) {
            entry->trigger();
            menu->close();
            return;
        }
    }
    menu->close();
    QFAIL(qPrintable(QStringLiteral("no menu entry ") + label));
}

// Takes the first row the backend returns and throws if there is none. Callers have exactly one
// template in the organisation, so the order of rows does not matter.
QString templateId(LocalBackend &backend, const QString &orgId)
{
    return memberText(
        backend.select(QStringLiteral("biz_card_templates"), QStringLiteral("org_id=eq.") + orgId).at(0),
        "id");
}

// Loads that a failed query ended, as the debug console reports them.
int loadFailures = 0;
// The handler that was in force before countLoadFailures() took over. Messages are passed on to
// it, and failedQueriesDuringALoad() puts it back at the end.
QtMessageHandler previousHandler = nullptr;

// Qt takes a plain function as message handler, without room for captured state, so the count and
// the previous handler are kept in variables of this file.
void countLoadFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Matches the start of the logged text, so this prefix has to change together with the message
    // the application writes.
    if (message.startsWith(QStringLiteral("[Cards] load: ")))
        ++loadFailures;
    // Passing every message on keeps the test's normal output complete while the count is running.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// The slots share one backend but do not build on each other's rows: each one that needs data
// creates its own member and organisation. They can therefore be reordered or run singly.
class CardsScreenTest : public QObject
{
    Q_OBJECT

private:
    // Set in initTestCase() and used by the slots that need a backend, except
    // failedQueriesDuringALoad(), which starts one of its own.
    std::unique_ptr<LocalBackend> m_backend;

private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    // The id stands in for a title that is missing or null. An empty title is still a title and is
    // shown as it is.
    void lineTexts_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("title");
        QTest::newRow("titled") << R"({"id":"t1","title":"Badge"})"
                                << "Badge";
        QTest::newRow("no title") << R"({"id":"t1"})"
                                  << "t1";
        QTest::newRow("null title") << R"({"id":"t1","title":null})"
                                    << "t1";
        QTest::newRow("empty title") << R"({"id":"t1","title":""})"
                                     << "";
    }

    void lineTexts()
    {
        QFETCH(QString, row);
        QFETCH(QString, title);
        QCOMPARE(CardsScreen::templateTitle(Json::parse(row.toStdString())), title);
    }

    // The names known to the test are t1, u1 and k1; the rows differ in how many of their ids can
    // be found among them.
    void assignmentTexts_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("toolTip");
        // Each id is replaced by its name in the title and subtitle, while the tool tip keeps the
        // ids themselves.
        QTest::newRow("all known") << R"({"template_id":"t1","assignee_user_id":"u1","kiosk_id":"k1"})"
                                   << "Badge"
                                   << "ana@example.com · kiosk Bar"
                                   << "Template id: t1\nMember id: u1\nKiosk id: k1";
        // None of the three ids has a name. The title then shows the template id in full, while
        // member and kiosk are cut to their first eight characters: d0000000-0000-... becomes
        // "former member d0000000". The tool tip still has every id in full.
        QTest::newRow("member who left, kiosk and template unknown")
            << R"({"template_id":"c1000000-0000-4000-8000-000000000001",
                   "assignee_user_id":"d0000000-0000-4000-8000-000000000002",
                   "kiosk_id":"e2000000-0000-4000-8000-000000000003"})"
            << "template c1000000-0000-4000-8000-000000000001"
            << "former member d0000000 · kiosk e2000000"
            << "Template id: c1000000-0000-4000-8000-000000000001\n"
               "Member id: d0000000-0000-4000-8000-000000000002\n"
               "Kiosk id: e2000000-0000-4000-8000-000000000003";
        // A null member gives a dash, which differs from a member whose id is set but unknown. Ids
        // that are null or missing get no line in the tool tip.
        QTest::newRow("no member, no kiosk") << R"({"template_id":"t1","assignee_user_id":null})"
                                             << "Badge"
                                             << "—"
                                             << "Template id: t1";
    }

    void assignmentTexts()
    {
        QFETCH(QString, row);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, toolTip);
        // Filled by hand in place of what a screen would load, so this slot runs without a
        // backend.
        CardsScreen::Names names;
        names.templates.insert(QStringLiteral("t1"), QStringLiteral("Badge"));
        names.members.insert(QStringLiteral("u1"), QStringLiteral("ana@example.com"));
        names.kiosks.insert(QStringLiteral("k1"), QStringLiteral("Bar"));
        const RowMap parsed = Json::parse(row.toStdString());
        QCOMPARE(CardsScreen::assignmentTitle(parsed, names), title);
        QCOMPARE(CardsScreen::assignmentSubtitle(parsed, names), subtitle);
        // Takes no names, because the tool tip consists of ids alone.
        QCOMPARE(CardsScreen::assignmentToolTip(parsed), toolTip);
    }

    // The choice goes from label to claim code to the start of the id.
    void kioskNames_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("name");
        QTest::newRow("label") << R"({"id":"k1000000-x","label":"Bar","claim_code":"BAR-1"})"
                               << "Bar";
        // An empty label counts as missing here, unlike an empty template title in
        // lineTexts_data().
        QTest::newRow("empty label") << R"({"id":"k1000000-x","label":"","claim_code":"BAR-1"})"
                                     << "BAR-1";
        // With neither label nor claim code the first eight characters of the id remain:
        // "k1000000-x" gives "k1000000".
        QTest::newRow("neither") << R"({"id":"k1000000-x","label":null})"
                                 << "k1000000";
    }

    void kioskNames()
    {
        QFETCH(QString, row);
        QFETCH(QString, name);
        QCOMPARE(CardsScreen::kioskName(Json::parse(row.toStdString())), name);
    }

    // Three counts cover the three wordings: no mention of assignments for 0, the singular for 1
    // and the plural for 3.
    void deleteQuestionNamesWhatGoesWithIt_data()
    {
        QTest::addColumn<int>("assignments");
        QTest::addColumn<QString>("question");
        QTest::newRow("none") << 0 << QStringLiteral("Delete “Coffee Fest 2026”?");
        QTest::newRow("one") << 1 << QStringLiteral("Delete “Coffee Fest 2026” and its 1 assignment?");
        QTest::newRow("three") << 3 << QStringLiteral("Delete “Coffee Fest 2026” and its 3 assignments?");
    }

    void deleteQuestionNamesWhatGoesWithIt()
    {
        QFETCH(int, assignments);
        QFETCH(QString, question);
        QCOMPARE(CardsScreen::deleteQuestion(QStringLiteral("Coffee Fest 2026"), assignments), question);
    }

    // Rename in place, remove an assignment, delete after the confirmation (and not without it).
    void renameRemoveAndDelete()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const QString teammate = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("teammate")));
        // The teammate joins before the sign-in, because the roster is read then; somebody added
        // later would be unknown to the screen.
        m_backend->addMember(session->orgId, teammate, QStringLiteral("employee"));
        QVERIFY(session->signIn());
        const std::string org = session->orgId.toStdString();
        m_backend->insert(QStringLiteral("biz_card_templates"),
                          Json{{"org_id", org}, {"title", "Coffee Fest"}});
        const QString id = templateId(*m_backend, session->orgId);
        const Json assignment{
            {"org_id", org}, {"template_id", id.toStdString()}, {"assignee_user_id", teammate.toStdString()}};
        // The same assignment three times over. The rows look alike, so it does not matter which
        // one is removed later, and the count goes from 3 to 2 before the template is deleted.
        m_backend->insert(QStringLiteral("biz_card_assignments"),
                          Json::array({assignment, assignment, assignment}));
        m_backend->insert(QStringLiteral("biz_event_cards"), Json{{"org_id", org}, {"title", "Fair"}});

        CardsScreen screen(*session->context);
        screen.show();
        // The menus below act on the first row of a list, so the first load has to be complete
        // before any of them is opened.
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (1)"), QStringLiteral("Event cards (1)"),
                                  QStringLiteral("Assignments (3)")}));

        // Rename: the editor holds the title; Enter saves it, trimmed.
        choose(screen, "templateList", QStringLiteral("Rename"));
        // The editor exists only while a title is being edited, so it is looked up after the menu
        // entry has been chosen, and again for the second rename.
        auto *field = screen.findChild<QLineEdit *>(QStringLiteral("renameField"));
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("Coffee Fest"));
        field->setText(QStringLiteral(" Coffee Fest 2026 "));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(screen.status(), QStringLiteral("Renamed"));
        // The row shows again once the reloaded list holds the new title.
        const auto templateTitles = [&screen] {
            // Wrapped in a function because QTRY_COMPARE evaluates its expression again on each
            // attempt; a list taken once would stay as it was.
            QStringList titles;
            for (const TileRow &row : lines(screen, "templateList"))
                titles.append(row.title);
            return titles;
        };
        QTRY_COMPARE(templateTitles(), QStringList{QStringLiteral("Coffee Fest 2026")});
        // The editor must be gone by the time the new title shows, or the next lookup by the same
        // name could find the old one.
        QVERIFY(!screen.findChild<QLineEdit *>(QStringLiteral("renameField")));

        // Escape backs out of a rename.
        choose(screen, "eventCardList", QStringLiteral("Rename"));
        field = screen.findChild<QLineEdit *>(QStringLiteral("renameField"));
        // The only event card is hidden while its title is being edited, so the list shows no
        // lines.
        QVERIFY(field && lines(screen, "eventCardList").isEmpty());
        field->setText(QStringLiteral("Not saved"));
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_COMPARE(lines(screen, "eventCardList").size(), 1);
        // The text typed before Escape is dropped and the row comes back with its old title.
        QCOMPARE(lines(screen, "eventCardList").first().title, QStringLiteral("Fair"));

        // Dismissing the question deletes nothing.
        choose(screen, "eventCardList", QStringLiteral("Delete"));
        // No answer has been queued for the dialog at this point, so the question counts as
        // dismissed.
        QTRY_COMPARE(session->confirmDialogs->requests.size(), 1);
        QCOMPARE(session->confirmDialogs->requests.last().text, QStringLiteral("Delete “Fair”?"));
        QCOMPARE(session->confirmDialogs->requests.last().confirmLabel, QStringLiteral("Delete"));
        // When nothing is supposed to happen there is no change to wait for. The pause gives a
        // delete sent by mistake time to reach the backend before the rows are counted.
        QTest::qWait(200);
        QCOMPARE(
            m_backend
                ->select(QStringLiteral("biz_event_cards"), QStringLiteral("org_id=eq.") + session->orgId)
                .size(),
            size_t(1));

        // The screen's count falls by one after its reload; the template and the other two
        // assignments stay.
        choose(screen, "assignmentList", QStringLiteral("Remove"));
        QTRY_COMPARE(headingText(screen, "assignmentsHeading"), QStringLiteral("Assignments (2)"));
        QCOMPARE(screen.status(), QStringLiteral("Removed"));

        // The question counts what goes with the template; the backend removes it too.
        session->confirmDialogs->nextAnswers = {true};
        // Uses the answer queued on the line before, so this question is confirmed, unlike the one
        // for the event card.
        choose(screen, "templateList", QStringLiteral("Delete"));
        // Two lists change through one delete, while the event card, which has nothing to do with
        // the template, stays.
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (0)"), QStringLiteral("Event cards (1)"),
                                  QStringLiteral("Assignments (0)")}));
        // Two and not three, since one assignment was removed earlier: the question uses the count
        // at the time of asking.
        QCOMPARE(session->confirmDialogs->requests.last().text,
                 QStringLiteral("Delete “Coffee Fest 2026” and its 2 assignments?"));
        QCOMPARE(screen.status(), QStringLiteral("Deleted"));
        // Read from the database as well, because an empty list on the screen would not prove that
        // the rows are gone.
        QVERIFY(m_backend
                    ->select(QStringLiteral("biz_card_assignments"),
                             QStringLiteral("org_id=eq.") + session->orgId)
                    .empty());
        // The delete was the last action and its entry comes first. The comparison covers the end
        // of the line and leaves out whatever precedes the separator.
        QVERIFY(session->context->audit->lines().first().endsWith(
            QStringLiteral(" · Deleted card template \"Coffee Fest 2026\"")));
    }

    // An employee sees the lists without any means to change them, and the backend refuses
    // the changes all the same.
    void anEmployeeChangesNothing()
    {
        const auto session = TestContext::forNewMember(*m_backend, QStringLiteral("employee"));
        QVERIFY(session->signIn());
        const std::string org = session->orgId.toStdString();
        // Written through the backend directly, as the employee could not create a template
        // through the screen.
        m_backend->insert(QStringLiteral("biz_card_templates"), Json{{"org_id", org}, {"title", "Theirs"}});
        // Assigned to the employee, so they read it and the refusal is the write's.
        const QString templateRef = templateId(*m_backend, session->orgId);
        m_backend->insert(QStringLiteral("biz_card_assignments"),
                          Json{{"org_id", org},
                               {"template_id", templateRef.toStdString()},
                               {"assignee_user_id", session->userId.toStdString()}});
        CardsScreen screen(*session->context);
        screen.show();
        // An employee reads the templates and their own assignments only.
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (1)"), QStringLiteral("Event cards (0)"),
                                  QStringLiteral("Assignments (1)")}));
        // Their own assignment is named, though an employee reads no roster.
        QCOMPARE(lines(screen, "assignmentList").first().subtitle, session->email);

        // The controls still exist on the screen and are found by name, so the check is on their
        // visibility and not on their absence.
        for (const QString &control : {QStringLiteral("Template title"), QStringLiteral("Event card title")})
            QVERIFY(!find::field<QLineEdit>(&screen, control)->isVisibleTo(&screen));
        for (const QString &control :
             {QStringLiteral("Create template"), QStringLiteral("Create event card")})
            QVERIFY(!find::button(&screen, control)->isVisibleTo(&screen));
        // The event card list is left out because it is empty here, and first() needs a row.
        for (const char *kind : {"templateList", "assignmentList"}) {
            QVERIFY2(!lines(screen, kind).first().hasMenu, kind);
            // The menu key must do nothing as well: with no menu open, openRowMenu() returns an
            // empty list.
            QCOMPARE(openRowMenu(screen, kind), QStringList());
        }

        // Goes past the screen to the service it uses, since hidden controls alone do not show
        // that the backend would refuse.
        CardsService &cards = *session->context->cards;
        // One message covers both a missing right and an unknown id. The ids used here exist and
        // the employee can read them, so the right is what is missing.
        const QString refused = QStringLiteral("Template not changed: not permitted or no such template");
        QCOMPARE(waitForTask(cards.deleteTemplate(templateRef, QStringLiteral("Theirs"))).message(), refused);
        QCOMPARE(waitForTask(cards.renameTemplate(templateRef, QStringLiteral("Mine"))).message(), refused);
        const QString assignment = memberText(m_backend
                                                  ->select(QStringLiteral("biz_card_assignments"),
                                                           QStringLiteral("org_id=eq.") + session->orgId)
                                                  .at(0),
                                              "id");
        QCOMPARE(waitForTask(cards.removeAssignment(assignment)).message(),
                 QStringLiteral("Assignment not changed: not permitted or no such assignment"));
        // After the three refused calls the template must have its old title and the assignment
        // must still be there.
        const Json kept = m_backend->select(QStringLiteral("biz_card_templates"),
                                            QStringLiteral("org_id=eq.") + session->orgId);
        QCOMPARE(memberText(kept.at(0), "title"), QStringLiteral("Theirs"));
        QCOMPARE(m_backend
                     ->select(QStringLiteral("biz_card_assignments"),
                              QStringLiteral("org_id=eq.") + session->orgId)
                     .size(),
                 size_t(1));
        // A refused change must not appear in the audit log as if it had been made.
        QVERIFY(session->context->audit->lines().isEmpty());
    }

    // Create, create, assign: each shows its outcome and reloads all three lists.
    void actionsReloadTheLists()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const QString teammateEmail = LocalBackend::uniqueEmail(QStringLiteral("teammate"));
        const QString teammate = m_backend->createUser(teammateEmail);
        // Disabled on purpose, and added before the sign-in so that the roster includes them; the
        // menu below is expected to offer them all the same.
        m_backend->addMember(session->orgId, teammate, QStringLiteral("employee"),
                             QStringLiteral("disabled"));
        QVERIFY(session->signIn());

        CardsScreen screen(*session->context);
        screen.show();
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (0)"), QStringLiteral("Event cards (0)"),
                                  QStringLiteral("Assignments (0)")}));
        // The status belongs to actions: a load on its own leaves it unset, so any text seen later
        // comes from a button or a menu entry.
        QCOMPARE(screen.status(), std::nullopt);

        // The spaces show that the stored title is trimmed, while the field further down still
        // holds the text as typed.
        find::field<QLineEdit>(&screen, QStringLiteral("Template title"))->setText(QStringLiteral(" Badge "));
        find::field<QComboBox>(&screen, QStringLiteral("Kind"))->setCurrentText(QStringLiteral("event"));
        find::button(&screen, QStringLiteral("Create template"))->click();
        // The heading changes with the reload that follows the create, so once it reads 1 the
        // status and the row can be compared without further waiting.
        QTRY_COMPARE(headingText(screen, "templatesHeading"), QStringLiteral("Templates (1)"));
        QCOMPARE(screen.status(), QStringLiteral("Created"));
        QCOMPARE(lines(screen, "templateList").first().title, QStringLiteral("Badge"));
        // The kind chosen in the combo box becomes the subtitle, which shows that it was sent
        // along with the title.
        QCOMPARE(lines(screen, "templateList").first().subtitle, QStringLiteral("event"));
        // The field keeps what was typed.
        QCOMPARE(find::field<QLineEdit>(&screen, QStringLiteral("Template title"))->text(),
                 QStringLiteral(" Badge "));

        // Rows written elsewhere show up with the next reload, whichever action starts it.
        m_backend->insert(
            QStringLiteral("biz_event_cards"),
            Json{{"org_id", session->orgId.toStdString()}, {"title", "Elsewhere"}, {"booth", "C3"}});
        find::field<QLineEdit>(&screen, QStringLiteral("Event card title"))->setText(QStringLiteral("Expo"));
        find::button(&screen, QStringLiteral("Create event card"))->click();
        // One event card was inserted directly and one through the form. A screen that merely
        // added its own card to the list would show 1.
        QTRY_COMPARE(headingText(screen, "eventCardsHeading"), QStringLiteral("Event cards (2)"));
        QCOMPARE(screen.status(), QStringLiteral("Event created"));

        // Every roster member is offered, disabled ones too; the teammate is found by typing.
        QMenu *menu = nullptr;
        // Passing `menu` keeps the menu open, so the picker inside it can be used after its
        // entries have been compared.
        const QStringList entries = openRowMenu(screen, "templateList", &menu);
        QCOMPARE(entries,
                 (QStringList{QStringLiteral("Assign → ") + session->email,
                              QStringLiteral("Assign → ") + teammateEmail, QStringLiteral("Rename"),
                              QStringLiteral("Delete")}));
        // The menu may be deleted once it closes. A QPointer turns null in that case, so the wait
        // below can ask for "gone or hidden" without touching a deleted object.
        const QPointer<QMenu> openMenu(menu);
        // Types the part of the address before the @ in capitals, so the search has to ignore
        // case, and then takes the entry with the full address.
        QVERIFY(picking::choose(menu->findChild<MemberPicker *>(),
                                teammateEmail.section(u'@', 0, 0).toUpper(),
                                QStringLiteral("Assign → ") + teammateEmail));
        QTRY_VERIFY(!openMenu || !openMenu->isVisible());
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (1)"), QStringLiteral("Event cards (2)"),
                                  QStringLiteral("Assignments (1)")}));
        QCOMPARE(screen.status(), QStringLiteral("Assigned"));
        // This variable hides the function templateId() from its own initialiser onwards, so the
        // query is written out here.
        const QString templateId = memberText(
            m_backend
                ->select(QStringLiteral("biz_card_templates"), QStringLiteral("org_id=eq.") + session->orgId)
                .at(0),
            "id");
        const TileRow assignment = lines(screen, "assignmentList").first();
        QCOMPARE(assignment.title, QStringLiteral("Badge"));
        QCOMPARE(assignment.subtitle, teammateEmail);
        // The assignment was made without a kiosk, so the tool tip ends with the member's id.
        QCOMPARE(assignment.toolTip,
                 QStringLiteral("Template id: ") + templateId + QStringLiteral("\nMember id: ") + teammate);
    }

    // Assignments name their template, member and kiosk; a member the roster does not know (one
    // who left) shows as such.
    // Lists of several pages: each is read a page at a time as it scrolls and its heading counts
    // the whole list; an assignment names a template no page read so far holds, and the delete
    // question counts assignments no page read so far holds.
    void largeListsPageAndCount()
    {
        // Creates 250 templates, one minute apart, and 150 assignments that all point to "Card
        // 001". That card is the oldest and, as the newest come first, the last of the list. The
        // waits below fit a page size between 84 and 125: the templates are complete with the
        // third page at the latest, and the assignments with the second.
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        m_backend->sql(
            QStringLiteral("insert into public.biz_card_templates (org_id, title, card_kind, created_at) "
                           "select '%1', 'Card ' || lpad(n::text, 3, '0'), 'company', "
                           "timestamptz '2025-01-01Z' + n * interval '1 minute' "
                           "from generate_series(1, 250) n; "
                           "insert into public.biz_card_assignments (org_id, template_id, assignee_user_id) "
                           "select '%1', t.id, '%2' from public.biz_card_templates t, "
                           "generate_series(1, 150) n where t.org_id = '%1' and t.title = 'Card 001'")
                .arg(session->orgId, session->userId));
        CardsScreen screen(*session->context);
        screen.resize(900, 700);
        screen.show();
        TileList *templates = list(screen, "templateList");
        TileList *assignments = list(screen, "assignmentList");
        // The headings give the full counts while the two checks that follow find one page of rows
        // in each list, so a heading cannot be counting the rows read.
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (250)"), QStringLiteral("Event cards (0)"),
                                  QStringLiteral("Assignments (150)")}));
        QTRY_COMPARE(templates->tiles()->rowCount(), CardsScreen::pageRows);
        QTRY_COMPARE(assignments->tiles()->rowCount(), CardsScreen::pageRows);
        QCOMPARE(lines(screen, "templateList").first().title, QStringLiteral("Card 250"));
        // The template of this assignment is on the last page of the other list, which has not
        // been read yet, so its title cannot come from the rows shown there.
        QCOMPARE(lines(screen, "assignmentList").first().title, QStringLiteral("Card 001"));
        QCOMPARE(lines(screen, "assignmentList").first().subtitle, session->email);

        // Scrolling goes to the end of the rows read so far and brings in the next page. Each wait
        // has to finish before the next scroll, or both would stop at the same end.
        templates->scrollToBottom();
        QTRY_COMPARE(templates->tiles()->rowCount(), 2 * CardsScreen::pageRows);
        templates->scrollToBottom();
        QTRY_COMPARE(templates->tiles()->rowCount(), 250);
        // With every row read there must be nothing more to ask for, or scrolling at the end would
        // keep sending queries.
        QVERIFY(!templates->tiles()->hasMore());
        assignments->scrollToBottom();
        QTRY_COMPARE(assignments->tiles()->rowCount(), 150);
        QVERIFY(!assignments->tiles()->hasMore());

        templates->scrollToTop();
        // Rows count from 0 and run from newest to oldest, so row 0 is "Card 250" and row 249 is
        // "Card 001".
        templates->selectKey(templates->tiles()->row(249).key);
        QCOMPARE(templates->tiles()->row(249).title, QStringLiteral("Card 001"));
        // The steps of openRowMenu() are repeated here because that function always selects the
        // first row.
        QTest::keyClick(templates, Qt::Key_Menu);
        QMenu *menu = nullptr;
        for (QMenu *candidate : screen.findChildren<QMenu *>(QStringLiteral("rowMenu"))) {
            if (candidate->isVisible())
                menu = candidate;
        }
        QVERIFY(menu);
        for (QAction *entry : menu->actions()) {
            if (entry->text() == QStringLiteral("Delete"))
                entry->trigger();
        }
        menu->close();
        // No answer is queued, so nothing is deleted; the slot is about the wording of the
        // question.
        QTRY_COMPARE(session->confirmDialogs->requests.size(), 1);
        // All 150 are counted although this slot does not rely on which of them the screen has
        // read, so the number has to cover the whole list.
        QCOMPARE(session->confirmDialogs->requests.last().text,
                 QStringLiteral("Delete “Card 001” and its 150 assignments?"));
    }

    // Three assignments cover three cases: a known member with a labelled kiosk, a member the
    // roster lacks with a kiosk whose label is empty, and the signed-in member without a kiosk.
    void assignmentsShowNames()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const QString teammateEmail = LocalBackend::uniqueEmail(QStringLiteral("teammate"));
        const QString teammate = m_backend->createUser(teammateEmail);
        m_backend->addMember(session->orgId, teammate, QStringLiteral("employee"));
        QVERIFY(session->signIn());
        // Joined after the roster was read: the console cannot resolve this one.
        const QString gone = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("gone")));
        m_backend->addMember(session->orgId, gone, QStringLiteral("employee"));

        const std::string org = session->orgId.toStdString();
        // The backend is shared, so a fixed claim code could meet one from an earlier run. The
        // part of a unique address before the @ serves as the code, and "BAR-" in front of it
        // makes the second one.
        const QString code
            = LocalBackend::uniqueEmail(QStringLiteral("CODE")).section(QLatin1Char('@'), 0, 0);
        m_backend->insert(
            QStringLiteral("biz_kiosks"),
            Json::array({Json{{"org_id", org}, {"claim_code", "BAR-" + code.toStdString()}, {"label", "Bar"}},
                         Json{{"org_id", org}, {"claim_code", code.toStdString()}, {"label", ""}}}));
        // The backend assigns the ids, so each kiosk is looked up by its claim code after the
        // insert. at(0) throws if the kiosk is not there.
        const auto kiosk = [&](const QString &claimCode) {
            return memberText(
                m_backend->select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + claimCode)
                    .at(0),
                "id");
        };
        m_backend->insert(QStringLiteral("biz_card_templates"), Json{{"org_id", org}, {"title", "Badge"}});
        const std::string templateRef = templateId(*m_backend, session->orgId).toStdString();
        m_backend->insert(QStringLiteral("biz_card_assignments"),
                          Json::array({Json{{"org_id", org},
                                            {"template_id", templateRef},
                                            {"assignee_user_id", teammate.toStdString()},
                                            {"kiosk_id", kiosk(QStringLiteral("BAR-") + code).toStdString()}},
                                       Json{{"org_id", org},
                                            {"template_id", templateRef},
                                            {"assignee_user_id", gone.toStdString()},
                                            {"kiosk_id", kiosk(code).toStdString()}},
                                       Json{{"org_id", org},
                                            {"template_id", templateRef},
                                            {"assignee_user_id", session->userId.toStdString()},
                                            {"kiosk_id", nullptr}}}));

        CardsScreen screen(*session->context);
        screen.show();
        // Reduces each row to one line of text and sorts the lines, because three assignments
        // inserted together have no order the test could rely on. The expected list is sorted in
        // the same way before the comparison.
        const auto shown = [&screen] {
            QStringList texts;
            for (const TileRow &line : lines(screen, "assignmentList"))
                texts.append(line.title + QStringLiteral(" / ") + line.subtitle);
            texts.sort();
            return texts;
        };
        // The second kiosk has an empty label, so its claim code appears, and the member missing
        // from the roster is shown by the first eight characters of their id.
        QStringList expected{QStringLiteral("Badge / ") + teammateEmail + QStringLiteral(" · kiosk Bar"),
                             QStringLiteral("Badge / former member ") + gone.left(8)
                                 + QStringLiteral(" · kiosk ") + code,
                             QStringLiteral("Badge / ") + session->email};
        expected.sort();
        QTRY_COMPARE(shown(), expected);
        // The line shows a shortened id for the member who is not in the roster; the complete one
        // has to be available in the tool tip.
        bool goneInToolTip = false;
        for (const TileRow &line : lines(screen, "assignmentList"))
            goneInToolTip = goneInToolTip || line.toolTip.contains(QStringLiteral("Member id: ") + gone);
        QVERIFY(goneInToolTip);
    }

    // A create holds the screen until it ends: a double click, or Enter pressed again meanwhile,
    // makes one card, and the buttons are free again afterwards.
    void aCreateIsSentOnce_data()
    {
        // Each row names the title field, its button and the table the button writes to, so the
        // same steps run for both forms.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("table");
        QTest::newRow("template") << "Template title"
                                  << "Create template"
                                  << "biz_card_templates";
        QTest::newRow("event card") << "Event card title"
                                    << "Create event card"
                                    << "biz_event_cards";
    }

    void aCreateIsSentOnce()
    {
        QFETCH(QString, field);
        QFETCH(QString, button);
        QFETCH(QString, table);
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        CardsScreen screen(*session->context);
        screen.show();
        auto *title = find::field<QLineEdit>(&screen, field);
        title->setText(QStringLiteral("Once"));
        QAbstractButton *create = find::button(&screen, button);
        // Three attempts in a row with no wait between them. The second click meets a button that
        // is already disabled; Enter in the title field takes another route to the same action and
        // has to be held back as well.
        create->click();
        create->click();
        QTest::keyClick(title, Qt::Key_Return);
        // Checked at once, while the create is still under way; the next line waits for the button
        // to be released when it ends.
        QVERIFY(!create->isEnabled());
        QTRY_VERIFY(create->isEnabled());
        QTRY_COMPARE(screen.status(),
                     std::optional<QString>(table == u"biz_card_templates"
                                                ? QStringLiteral("Created")
                                                : QStringLiteral("Event created")));
        QTest::qWait(300); // a second insert, had one been sent, lands meanwhile
        // Counted in the table and not on the screen, so a second row would be noticed even if the
        // list had not been reloaded since.
        QCOMPARE(m_backend->select(table, QStringLiteral("org_id=eq.") + session->orgId).size(), size_t(1));
    }

    // The menu is built when it opens, from the roster as it is then; without the right to
    // change cards there is none.
    void rowMenuFollowsTheRosterAndTheRole()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        m_backend->insert(QStringLiteral("biz_card_templates"),
                          Json{{"org_id", session->orgId.toStdString()}, {"title", "Kept"}});
        CardsScreen screen(*session->context);
        screen.show();
        QTRY_COMPARE(lines(screen, "templateList").size(), 1);
        // The roster holds just the new member, so there is one assign entry, followed by the two
        // that do not depend on the roster.
        QCOMPARE(openRowMenu(screen, "templateList"),
                 (QStringList{QStringLiteral("Assign → ") + session->email, QStringLiteral("Rename"),
                              QStringLiteral("Delete")}));

        // Signed out, the organisation data is emptied: the screen keeps its lists, but nothing
        // on them can be changed any more.
        waitForTask(session->context->auth->signOut());
        waitForTask(session->context->org->refresh());
        QVERIFY(session->context->org->roster().isEmpty());
        // The row itself must still be there, as first() needs one; what goes away is its menu.
        QTRY_VERIFY(!lines(screen, "templateList").first().hasMenu);
        QCOMPARE(openRowMenu(screen, "templateList"), QStringList());
        QVERIFY(!find::button(&screen, QStringLiteral("Create template"))->isVisibleTo(&screen));

        // The next load, without an organisation, empties the lists.
        screen.reload();
        QTRY_COMPARE(headingText(screen, "templatesHeading"), QStringLiteral("Templates (0)"));
    }

    // A failed template or assignment query keeps that list as it was, and the other lists load;
    // a failed event-card query empties that list only.
    void failedQueriesDuringALoad()
    {
        // Rights on whole tables are withdrawn below, which would disturb every other user of the
        // shared backend, so this slot has one to itself.
        std::unique_ptr<LocalBackend> backend = LocalBackend::startPrivate();
        const auto session = TestContext::forNewMember(*backend);
        QVERIFY(session->signIn());
        const std::string org = session->orgId.toStdString();
        backend->insert(QStringLiteral("biz_card_templates"), Json{{"org_id", org}, {"title", "First"}});
        backend->insert(QStringLiteral("biz_event_cards"), Json{{"org_id", org}, {"title", "Fair"}});
        loadFailures = 0;
        // Installed before the screen is built, so that the messages of its first load are seen
        // too.
        previousHandler = qInstallMessageHandler(countLoadFailures);
        CardsScreen screen(*session->context);
        // The screen is not shown in this slot; the headings carry their text regardless. This
        // first load has to succeed, so that later counts can be told apart from an empty start.
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (1)"), QStringLiteral("Event cards (1)"),
                                  QStringLiteral("Assignments (0)")}));

        // Signed-in users query as the database role "authenticated", so this makes the screen's
        // event card query fail while the test's own SQL access goes on working.
        backend->sql(QStringLiteral("revoke select on public.biz_event_cards from authenticated"));
        find::field<QLineEdit>(&screen, QStringLiteral("Template title"))->setText(QStringLiteral("Second"));
        // Creating a template starts the reload under test, and the new row proves that it took
        // place: templates go from 1 to 2 while event cards fall from 1 to 0.
        find::button(&screen, QStringLiteral("Create template"))->click();
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (2)"), QStringLiteral("Event cards (0)"),
                                  QStringLiteral("Assignments (0)")}));

        // Gives the event cards back in the same step that takes the assignments away, so the next
        // load has a single failing query again.
        backend->sql(QStringLiteral("grant select on public.biz_event_cards to authenticated; "
                                    "revoke select on public.biz_card_assignments from authenticated"));
        find::field<QLineEdit>(&screen, QStringLiteral("Template title"))->setText(QStringLiteral("Third"));
        find::button(&screen, QStringLiteral("Create template"))->click();
        QTRY_COMPARE(screen.status(), QStringLiteral("Created"));
        // The assignments fail to load and keep what they showed; the other lists load.
        QTRY_VERIFY(loadFailures > 0);
        // The third template has arrived and the event card is back, so an earlier failure does
        // not stick. The assignments stay at the 0 they showed before.
        QTRY_COMPARE(headings(screen),
                     (QStringList{QStringLiteral("Templates (3)"), QStringLiteral("Event cards (1)"),
                                  QStringLiteral("Assignments (0)")}));
        qInstallMessageHandler(previousHandler);
    }

    // The screen is destroyed straight after it was built, while its first queries may still be
    // waiting for an answer. There is no screen left to examine, so the slot passes by getting to
    // its end: an answer delivered to the deleted screen could bring the test program down.
    void aLoadAfterTheScreenIsGoneIsDropped()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        QVERIFY(session->signIn());
        m_backend->insert(QStringLiteral("biz_card_templates"),
                          Json{{"org_id", session->orgId.toStdString()}, {"title", "Late"}});
        auto screen = std::make_unique<CardsScreen>(*session->context);
        screen.reset();
        // The screen's queries were sent before it went; these follow them to the backend.
        CardsService &cards = *session->context->cards;
        // The same three lists are asked for again through the service, which outlives the screen.
        // Waiting for these answers gives the earlier ones time to arrive. The single row shows
        // that the service still works.
        QCOMPARE(waitForTask(cards.listPage(CardList::Templates, Json(), 10)).rows.size(), 1);
        waitForTask(cards.listPage(CardList::EventCards, Json(), 10));
        waitForTask(cards.listPage(CardList::Assignments, Json(), 10));
        // Lets the event loop run a little longer for anything still queued after the last answer.
        QTest::qWait(50);
    }
};

// Creates a QApplication, which widgets need, before the slots run. The .moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(CardsScreenTest)
#include "CardsScreenTest.moc"
